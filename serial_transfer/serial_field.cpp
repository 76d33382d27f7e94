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

// Ends a system error report whose subject, if any, is in `line`: the
// description, taken before the line was put together (a long line may be
// written in part already, and a failed write would change the last error),
// and the line end.
[[noreturn]] void end_system_error_report(message_line& line, const char* description, int status) {
    line.add(description);
    line.add("\n");
    line.write();
    process::end(status);
}

// The system error report for a fixed subject: "subject: description".
[[noreturn]] void fail_with_system_error(const char* subject, int status) {
    const char* description = file::last_error();
    message_line line;
    line.add(subject);
    line.add(": ");
    end_system_error_report(line, description, status);
}

// The system error report with a path as its subject, shown safely, or the
// description alone for an empty path.
[[noreturn]] void fail_to_open(const char* path, int status) {
    const char* description = file::last_error();
    message_line line;
    if (*path != '\0') {
        line.add_path(path, process::file_names_are_utf8());
        line.add(": ");
    }
    end_system_error_report(line, description, status);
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

void seek_to_field(int handle, const char* failure_subject) {
    if (!file::seek_from_start(handle, SERIAL_FIELD_OFFSET)) {
        fail_with_system_error(failure_subject, STATUS_FAILED);
    }
}

// From the field's place, whatever position an earlier read or write left
// behind. False when fewer than 14 bytes came.
// cppcheck-suppress constParameterReference ; file::read fills it
bool read_field(int handle, const char* seek_failure, field_buffer& into) {
    seek_to_field(handle, seek_failure);
    return file::read(handle, into, SERIAL_FIELD_LENGTH) == static_cast<long>(SERIAL_FIELD_LENGTH);
}

bool same_field(const char* a, const char* b) { return std::memcmp(a, b, SERIAL_FIELD_LENGTH) == 0; }

}  // namespace

int open_driver_file(const char* path, file_role role) {
    const int opened = file::open_existing(path);
    if (opened == file::NOT_OPENED) {
        fail_to_open(path, role == file_role::source ? STATUS_SOURCE_NOT_OPENED : STATUS_FAILED);
    }
    return opened;
}

void read_serial_field(int handle, file_role role, field_buffer& field) {
    if (!read_field(handle, seek_failure_subject(role), field)) {
        fail_short_read();
    }
    if (std::memcmp(field, PRODUCT_TAG, PRODUCT_TAG_LENGTH) != 0) {
        fail_format_changed();
    }
}

bool is_unserialized(const field_buffer& field) { return same_field(field, UNSERIALIZED_FIELD); }

void check_field_unchanged(int target_file, const field_buffer& field) {
    field_buffer now;
    if (!read_field(target_file, seek_failure_subject(file_role::target), now)) {
        fail_short_read();
    }
    if (!same_field(now, field)) {
        fail_format_changed();
    }
}

void write_serial_field(int target_file, const field_buffer& field) {
    // The read left the position behind the field.
    seek_to_field(target_file, seek_failure_subject(file_role::target));
    if (file::write(target_file, field, SERIAL_FIELD_LENGTH) != static_cast<long>(SERIAL_FIELD_LENGTH)) {
        fail_write();
    }
    if (!file::flush_to_medium(target_file)) {
        fail_write();
    }
    seek_to_field(target_file, seek_failure_subject(file_role::target));
    field_buffer on_the_medium;
    if (file::read_from_medium(target_file, SERIAL_FIELD_OFFSET, on_the_medium, SERIAL_FIELD_LENGTH) !=
            static_cast<long>(SERIAL_FIELD_LENGTH) ||
        !same_field(on_the_medium, field)) {
        fail_write();
    }
}

void close_target_file(int target_file) {
    if (!file::close(target_file)) {
        fail_write();
    }
}

}  // namespace serial_transfer
