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

// One write, waited for where the descriptor is non-blocking and full, as
// only a reader that has gone should lose what is written.
ssize_t write_waiting(int fd, const char* text, std::size_t length) {
    for (;;) {
        const ssize_t written = write(fd, text, length);
        if (written >= 0 || (errno != EINTR && !wait_until_writable(fd))) return written;
    }
}

}  // namespace

long write_output(const char* text, std::size_t length) { return write_waiting(STDOUT_FILENO, text, length); }

// With write(2) itself: a caller may have made stdio's standard error fully
// buffered, which would hold the question back until the run ends. The rest
// of a short write follows.
void write_error(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write_waiting(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace output_streams
