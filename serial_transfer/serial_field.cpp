// SPDX-License-Identifier: MIT
#include "serial_transfer/serial_field.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial_transfer/exit_status.hpp"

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
#endif

namespace serial_transfer {

field_buffer source_field;
field_buffer target_field;

namespace {

constexpr char PRODUCT_TAG[] = "KELVOR";
constexpr char UNSERIALIZED_FIELD[] = "KELVORxxxxxxxx";
static_assert(sizeof PRODUCT_TAG - 1 == PRODUCT_TAG_LENGTH);
static_assert(sizeof UNSERIALIZED_FIELD - 1 == SERIAL_FIELD_LENGTH);
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
static_assert(SERIAL_FIELD_LENGTH < FIELD_BUFFER_SIZE);

// "subject: description", or the description alone for an empty subject.
[[noreturn]] void fail_with_system_error(const char* subject, int status) {
    std::perror(subject);
    std::exit(status);
}

[[noreturn]] void fail_with_message(const char* message) {
    std::fputs(message, stderr);
    std::exit(STATUS_FAILED);
}

[[noreturn]] void fail_write() { fail_with_message("Write of serial number failed! \n"); }

const char* seek_failure_subject(file_role role) {
    return role == file_role::source ? "Couldn't seek in source file" : "Couldn't seek in file";
}

void seek_to_field(int file, const char* failure_subject) {
    if (lseek(file, SERIAL_FIELD_OFFSET, SEEK_SET) == -1) {
        fail_with_system_error(failure_subject, STATUS_FAILED);
    }
}

}  // namespace

int open_driver_file(const char* path, file_role role) {
    const int file = open(path, O_RDWR | O_BINARY | O_NOCTTY);
    if (file == -1) {
        fail_with_system_error(path, role == file_role::source ? STATUS_SOURCE_NOT_OPENED : STATUS_FAILED);
    }
    return file;
}

void read_serial_field(int file, file_role role, field_buffer& field) {
    seek_to_field(file, seek_failure_subject(role));
    if (read(file, field, SERIAL_FIELD_LENGTH) != static_cast<ssize_t>(SERIAL_FIELD_LENGTH)) {
        fail_with_message("short read \n");
    }
    if (std::memcmp(field, PRODUCT_TAG, PRODUCT_TAG_LENGTH) != 0) {
        fail_with_message("File format changed!\n");
    }
}

bool is_unserialized(const field_buffer& field) {
    return std::memcmp(field, UNSERIALIZED_FIELD, SERIAL_FIELD_LENGTH) == 0;
}

shown_field field_as_text(field_buffer& field) {
    field[SERIAL_FIELD_LENGTH] = '\0';
    shown_field shown{};
    char* out = shown.text;
    for (const char* in = field; *in != '\0'; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        if (byte == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (byte >= ' ' && byte <= '~') {
            *out++ = *in;
        } else {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = HEX_DIGITS[byte >> 4];
            *out++ = HEX_DIGITS[byte & 0xF];
        }
    }
    *out = '\0';
    shown.length = static_cast<std::size_t>(out - shown.text);
    return shown;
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
}

void close_target_file(int target_file) {
    if (close(target_file) != 0) {
        fail_write();
    }
}

}  // namespace serial_transfer
