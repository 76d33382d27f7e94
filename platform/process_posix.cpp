// SPDX-License-Identifier: MIT
// The process on POSIX systems: its standard streams, and the signals that a
// refused write would raise.
#include <fcntl.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <iterator>

#include "platform/process.hpp"

namespace process {
namespace {

constexpr char NULL_DEVICE[] = "/dev/null";

}  // namespace

bool keep_standard_streams_open() {
    // One call for all three: poll marks a closed descriptor POLLNVAL.
    pollfd streams[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    poll(streams, std::size(streams), 0);
    for (const pollfd& stream : streams) {
        // open takes the lowest free number; lower ones are filled first. The
        // descriptor stays open for the whole run, so its number is not kept.
        // cppcheck-suppress leakReturnValNotUsed
        if ((stream.revents & POLLNVAL) != 0 && open(NULL_DEVICE, O_RDWR) == -1) {
            std::perror(NULL_DEVICE);
            return false;
        }
    }
    return true;
}

void let_refused_writes_fail() {
    // The write then fails with EPIPE or EFBIG.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace process
