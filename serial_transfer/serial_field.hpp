// SPDX-License-Identifier: MIT
// The serial field of a driver file, and the operations through which the
// transfer reaches a driver file. Each operation reports its own failure and
// ends the run with its exit status, so a caller only ever sees success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.hpp"

namespace serial_transfer {

// The field: the product tag "KELVOR" and eight serial characters, at a fixed
// byte offset from the start of every copy of the driver file.
inline constexpr long SERIAL_FIELD_OFFSET = 43;
inline constexpr std::size_t SERIAL_FIELD_LENGTH = 14;
inline constexpr std::size_t PRODUCT_TAG_LENGTH = 6;

// Room for one field and the zero byte that ends it when it is shown as text.
inline constexpr std::size_t FIELD_BUFFER_SIZE = 64;
using field_buffer = char[FIELD_BUFFER_SIZE];

// Zero-filled at start; a read fills bytes 0 to 13 only.
extern field_buffer source_field;
extern field_buffer target_field;

// The source carries the serial number and is only read; the target is
// written. The role picks the wording of a positioning failure and the exit
// status of an open failure.
enum class file_role : std::uint8_t { source, target };

// Opens an existing driver file for reading and writing; never creates or
// truncates one. A source that cannot be opened for writing is refused too.
// A failure names the path as messages show one.
file::handle open_driver_file(const char* path, file_role role);

// Reads the 14 bytes at SERIAL_FIELD_OFFSET into the role's buffer and checks
// the product tag.
void read_serial_field(file::handle driver_file, file_role role, field_buffer& field);

// True when all 14 bytes hold the value of a copy never serialized.
bool is_unserialized(const field_buffer& field);

// Reads the target's field again after the question, which can last as long
// as the operator likes, and ends the run when the target is now too short
// to hold a field or its field is no longer the one the question showed.
void check_field_unchanged(file::handle target_file, const field_buffer& field);

// Writes the 14 bytes of the field over the target's field, and nothing else;
// waits until they are on the medium, since a file system may report a
// failed write only then, and a medium pulled out any sooner may lose them;
// and reads them back from the medium, since a file system or a stick may
// accept a write and put it elsewhere.
void write_serial_field(file::handle target_file, const field_buffer& field);

// Closes the target. Some file systems (network ones above all) report a
// failed write only here, so a failure is reported as a failed write.
void close_target_file(file::handle target_file);

}  // namespace serial_transfer
