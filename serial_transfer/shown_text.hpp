// SPDX-License-Identifier: MIT
// Text that comes from a driver file or its medium, as messages show it:
// none of it reaches the operator's terminal as a control, so a crafted
// field or file name cannot clear the screen, move the cursor or make the
// terminal type an answer.
#pragma once

#include <cstddef>

#include "serial_transfer/serial_field.hpp"

namespace serial_transfer {

// Room for a field as messages show it: each byte as up to four characters,
// and the zero byte that ends the text.
inline constexpr std::size_t SHOWN_FIELD_SIZE = (4 * SERIAL_FIELD_LENGTH) + 1;

struct shown_field {
    char text[SHOWN_FIELD_SIZE];  // ends in a zero byte
    std::size_t length;
};

// The field as text for a message, up to its first zero byte. Printable ASCII
// stays as it is, a backslash becomes "\\" and every other byte "\xHH", so
// the text reads back unambiguously.
shown_field field_as_text(field_buffer& field);

// One line of a message on standard error, put together and written in as
// few writes as its length allows, so that it reaches a shared log in one
// piece.
class message_line {
public:
    message_line() = default;
    message_line(const message_line&) = delete;
    message_line& operator=(const message_line&) = delete;

    void add(const char* text);
    // Each byte below 0x20, 0x7F, each byte that is not part of well-formed
    // UTF-8 and each UTF-8-encoded C1 control (U+0080 to U+009F) as "\xHH";
    // printable UTF-8 and the backslash as they are, so a path reads as
    // typed. Where file names are not UTF-8 (a legacy Windows code page),
    // only the bytes below 0x20 and 0x7F are shown so.
    void add_path(const char* path, bool names_are_utf8);
    void write();

private:
    void add_byte(unsigned char byte);
    void add_escaped(unsigned char byte);

    char buffer_[512]{};
    std::size_t used_ = 0;
};

}  // namespace serial_transfer
