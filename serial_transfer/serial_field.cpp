// SPDX-License-Identifier: MIT
#include "serial_transfer/serial_field.hpp"

#include <cstring>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "serial_transfer/exit_status.hpp"
#include "serial_transfer/shown_text.hpp"

namespace serial_transfer {

field_buffer source_field;
field_buffer target_field;

namespace {

constexpr char PRODUCT_TAG[] = "KELVOR";
constexpr char UNSERIALIZED_FIELD[] = "KELVORxxxxxxxx";
static_assert(sizeof PRODUCT_TAG - 1 == PRODUCT_TAG_LENGTH);
static_assert(sizeof UNSERIALIZED_FIELD - 1 == SERIAL_FIELD_LENGTH);
static_assert(SERIAL_FIELD_LENGTH < FIELD_BUFFER_SIZE);

[[noreturn]] void fail_with_system_error(const char* subject, file::error failure, int status) {
    write_system_error(subject, failure);
    process::end(status);
}

// The system error report with a path as its subject, shown safely, or the
// description alone for an empty path.
[[noreturn]] void fail_to_open(const char* path, file::error failure, int status) {
    message_line line;
    if (*path != '\0') {
        line.add_path(path, process::file_names_are_utf8());
        line.add(": ");
    }
    line.add_description(failure);
    line.write();
    process::end(status);
}

[[noreturn]] void fail_with_message(const char* message) {
    write_message(message);
    process::end(STATUS_FAILED);
}

[[noreturn]] void fail_short_read() { fail_with_message("short read \n"); }
[[noreturn]] void fail_format_changed() { fail_with_message("File format changed!\n"); }
[[noreturn]] void fail_write() { fail_with_message("Write of serial number failed! \n"); }

const char* seek_failure_subject(file_role role) {
    return role == file_role::source ? "Couldn't seek in source file" : "Couldn't seek in file";
}

void seek_to_field(file::handle driver_file, const char* failure_subject) {
    if (const file::error failure = file::seek_from_start(driver_file, SERIAL_FIELD_OFFSET); failure.occurred()) {
        fail_with_system_error(failure_subject, failure, STATUS_FAILED);
    }
}

// All 14 bytes were read or written: fewer, or a failure, is no field.
bool is_whole_field(const file::result<std::size_t>& moved) {
    return !moved.failed() && moved.value == SERIAL_FIELD_LENGTH;
}

// From the field's place, whatever position an earlier read or write left
// behind. False when fewer than 14 bytes came.
// cppcheck-suppress [constParameter,constParameterReference] ; file::read fills it
bool read_field(file::handle driver_file, const char* seek_failure, field_buffer& into) {
    seek_to_field(driver_file, seek_failure);
    return is_whole_field(file::read(driver_file, into, SERIAL_FIELD_LENGTH));
}

bool same_field(const char* a, const char* b) { return std::memcmp(a, b, SERIAL_FIELD_LENGTH) == 0; }

}  // namespace

file::handle open_driver_file(const char* path, file_role role) {
    const file::result<file::handle> opened = file::open_existing(path);
    if (opened.failed()) {
        fail_to_open(path, opened.failure, role == file_role::source ? STATUS_SOURCE_NOT_OPENED : STATUS_FAILED);
    }
    return opened.value;
}

void read_serial_field(file::handle driver_file, file_role role, field_buffer& field) {
    if (!read_field(driver_file, seek_failure_subject(role), field)) {
        fail_short_read();
    }
    if (std::memcmp(field, PRODUCT_TAG, PRODUCT_TAG_LENGTH) != 0) {
        fail_format_changed();
    }
}

bool is_unserialized(const field_buffer& field) { return same_field(field, UNSERIALIZED_FIELD); }

void check_field_unchanged(file::handle target_file, const field_buffer& field) {
    // The question can last long enough for another disk to be put in.
    file::drop_stale_copies(target_file);
    field_buffer now;
    if (!read_field(target_file, seek_failure_subject(file_role::target), now)) {
        fail_short_read();
    }
    if (!same_field(now, field)) {
        fail_format_changed();
    }
}

// A failed write, flush or read-back is reported by its message alone,
// without the system's description.
void write_serial_field(file::handle target_file, const field_buffer& field) {
    // The read left the position behind the field.
    seek_to_field(target_file, seek_failure_subject(file_role::target));
    if (!is_whole_field(file::write(target_file, field, SERIAL_FIELD_LENGTH))) {
        fail_write();
    }
    if (file::flush_to_medium(target_file).occurred()) {
        fail_write();
    }
    seek_to_field(target_file, seek_failure_subject(file_role::target));
    field_buffer on_the_medium;
    if (!is_whole_field(file::read_from_medium(target_file, SERIAL_FIELD_OFFSET, on_the_medium, SERIAL_FIELD_LENGTH)) ||
        !same_field(on_the_medium, field)) {
        fail_write();
    }
}

void close_target_file(file::handle target_file) {
    if (file::close(target_file).occurred()) {
        fail_write();
    }
}

}  // namespace serial_transfer
