// SPDX-License-Identifier: MIT
// The process on Linux, in plain POSIX: its standard streams, and the
// signals that a refused write would raise.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "platform/process.hpp"

namespace process {

const char NULL_DEVICE[] = "/dev/null";

namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

file::error keep_standard_streams_open() {
    // One call for all three: poll marks a closed descriptor POLLNVAL. Where
    // it fails, each is asked on its own.
    pollfd streams[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled = poll(streams, std::size(streams), 0) != -1;
    for (const pollfd& stream : streams) {
        const bool closed = polled ? (stream.revents & POLLNVAL) != 0 : is_closed(stream.fd);
        // open takes the lowest free number; lower ones are filled first. The
        // descriptor stays open for the whole run, so its number is not kept.
        // cppcheck-suppress leakReturnValNotUsed
        if (closed && open(NULL_DEVICE, O_RDWR) == -1) return {errno};
    }
    return {};
}

void let_refused_writes_fail() {
    // The write then fails with EPIPE or EFBIG.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// A file name is bytes; today's systems write them in UTF-8, and one that
// is not well-formed UTF-8 is shown escaped.
bool file_names_are_utf8() { return true; }

void end(int status) { std::exit(status); }

}  // namespace process
