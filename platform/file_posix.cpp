// SPDX-License-Identifier: MIT
// Driver files on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.hpp"

namespace file {

int open_existing(const char* path) {
    // O_NOCTTY: a terminal given as a driver file must not become the
    // controlling terminal of a run that has none.
    return ::open(path, O_RDWR | O_NOCTTY);
}

bool seek_from_start(int file, long offset) { return ::lseek(file, offset, SEEK_SET) != -1; }

long read(int file, void* into, std::size_t count) { return ::read(file, into, count); }

long write(int file, const void* from, std::size_t count) { return ::write(file, from, count); }

// EINVAL: the file has no storage behind it, so there is nothing to wait for.
bool flush_to_medium(int file) { return ::fdatasync(file) == 0 || errno == EINVAL; }

// Only the first page, which holds the field: a range inside a page drops
// nothing, and the whole file could be gigabytes of someone's cache.
// getpagesize gives what sysconf(_SC_PAGESIZE) does; sysconf alone added 120
// KiB of the C library to a run's peak memory.
void drop_cached_start(int file) { ::posix_fadvise(file, 0, ::getpagesize(), POSIX_FADV_DONTNEED); }

bool close(int file) { return ::close(file) == 0; }

const char* last_error() { return std::strerror(errno); }

}  // namespace file
