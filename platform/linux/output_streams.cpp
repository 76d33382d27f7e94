// SPDX-License-Identifier: MIT
// Standard output and standard error on Linux.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_streams.hpp"

namespace output_streams {
namespace {

// After EAGAIN from a descriptor that an earlier program left non-blocking.
// False for any other error, which the next write would only repeat.
bool wait_until_writable(int fd) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd output = {fd, POLLOUT, 0};
    while (poll(&output, 1, /* no timeout */ -1) == -1) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

long write_output(const char* text, std::size_t length) { return write(STDOUT_FILENO, text, length); }

// With write(2) itself: a caller may have made stdio's standard error fully
// buffered, which would hold the question back until the run ends. The rest
// of a short write follows, and a non-blocking descriptor is waited on.
void write_error(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
        } else if (written == 0 || (errno != EINTR && !wait_until_writable(STDERR_FILENO))) {
            return;
        }
    }
}

}  // namespace output_streams
