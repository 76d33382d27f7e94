// SPDX-License-Identifier: MIT
#include "serial_transfer/serial_field.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"
#include "serial_transfer/exit_status.hpp"
#include "serial_transfer/shown_text.hpp"

// Windows reads a file opened in text mode with line ends translated and
// stops at a Ctrl-Z; POSIX files are binary already.
#ifndef O_BINARY
#define O_BINARY 0
#endif
// Where there are controlling terminals, a terminal given as a driver file
// must not become one.
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifdef _WIN32
#include <io.h>
// The C runtime's name for it.
inline int fdatasync(int file) { return _commit(file); }
// A plain handle has no way to drop the system's cache: the read-back after
// _commit may come from it.
inline void drop_cached_field(int /*file*/) {}
#else
// The read-back then comes from the medium. Only the first page, which holds
// the field: a range inside a page drops nothing, and the whole file could
// be gigabytes of someone's cache. getpagesize gives what
// sysconf(_SC_PAGESIZE) does; sysconf alone added 120 KiB of the C library
// to a run's peak memory.
inline void drop_cached_field(int file) { posix_fadvise(file, 0, getpagesize(), POSIX_FADV_DONTNEED); }
#endif

namespace serial_transfer {

field_buffer source_field;
field_buffer target_field;

namespace {

constexpr char PRODUCT_TAG[] = "KELVOR";
constexpr char UNSERIALIZED_FIELD[] = "KELVORxxxxxxxx";
static_assert(sizeof PRODUCT_TAG - 1 == PRODUCT_TAG_LENGTH);
static_assert(sizeof UNSERIALIZED_FIELD - 1 == SERIAL_FIELD_LENGTH);
static_assert(SERIAL_FIELD_LENGTH < FIELD_BUFFER_SIZE);

// "subject: description", or the description alone for an empty subject.
[[noreturn]] void fail_with_system_error(const char* subject, int status) {
    std::perror(subject);
    std::exit(status);
}

// The system error report with a path as its subject, shown safely.
[[noreturn]] void fail_to_open(const char* path, int status) {
    const char* description = std::strerror(errno);
    message_line line;
    if (*path != '\0') {
        line.add_path(path, process::file_names_are_utf8());
        line.add(": ");
    }
    line.add(description);
    line.add("\n");
    line.write();
    std::exit(status);
}

[[noreturn]] void fail_with_message(const char* message) {
    std::fputs(message, stderr);
    std::exit(STATUS_FAILED);
}

[[noreturn]] void fail_short_read() { fail_with_message("short read \n"); }
[[noreturn]] void fail_format_changed() { fail_with_message("File format changed!\n"); }
[[noreturn]] void fail_write() { fail_with_message("Write of serial number failed! \n"); }

const char* seek_failure_subject(file_role role) {
    return role == file_role::source ? "Couldn't seek in source file" : "Couldn't seek in file";
}

void seek_to_field(int file, const char* failure_subject) {
    if (lseek(file, SERIAL_FIELD_OFFSET, SEEK_SET) == -1) {
        fail_with_system_error(failure_subject, STATUS_FAILED);
    }
}

// From the field's place, whatever position an earlier read or write left
// behind. False when fewer than 14 bytes came.
bool read_field(int file, const char* seek_failure, field_buffer& into) {
    seek_to_field(file, seek_failure);
    return read(file, into, SERIAL_FIELD_LENGTH) == static_cast<ssize_t>(SERIAL_FIELD_LENGTH);
}

bool same_field(const char* a, const char* b) { return std::memcmp(a, b, SERIAL_FIELD_LENGTH) == 0; }

}  // namespace

int open_driver_file(const char* path, file_role role) {
    const int file = open(path, O_RDWR | O_BINARY | O_NOCTTY);
    if (file == -1) {
        fail_to_open(path, role == file_role::source ? STATUS_SOURCE_NOT_OPENED : STATUS_FAILED);
    }
    return file;
}

void read_serial_field(int file, file_role role, field_buffer& field) {
    if (!read_field(file, seek_failure_subject(role), field)) {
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
    if (write(target_file, field, SERIAL_FIELD_LENGTH) != static_cast<ssize_t>(SERIAL_FIELD_LENGTH)) {
        fail_write();
    }
    // EINVAL: the target is no file with storage behind it, so there is
    // nothing to wait for.
    if (fdatasync(target_file) != 0 && errno != EINVAL) {
        fail_write();
    }
    drop_cached_field(target_file);
    field_buffer on_the_medium;
    if (!read_field(target_file, seek_failure_subject(file_role::target), on_the_medium) ||
        !same_field(on_the_medium, field)) {
        fail_write();
    }
}

void close_target_file(int target_file) {
    if (close(target_file) != 0) {
        fail_write();
    }
}

}  // namespace serial_transfer
