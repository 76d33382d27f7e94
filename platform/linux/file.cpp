// SPDX-License-Identifier: MIT
// Driver files on Linux; the read-back below the cache through O_DIRECT.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// A read below the cache (O_DIRECT) takes a buffer, an offset and a size
// aligned to the medium's sectors: a 512-byte read fails on a disk of
// 4096-byte sectors, the largest there are.
constexpr std::size_t DIRECT_BLOCK = 4096;
alignas(DIRECT_BLOCK) unsigned char first_block[DIRECT_BLOCK];

// The bytes wanted of the first block, of which `got` bytes came.
long copy_from_first_block(long got, long offset, void* into, std::size_t count) {
    if (got == -1) return -1;
    const long available = std::max(0L, std::min(got - offset, static_cast<long>(count)));
    std::memcpy(into, first_block + offset, static_cast<std::size_t>(available));
    return available;
}

// Only the first page, which holds the field: a range inside a page drops
// nothing, and the whole file could be gigabytes of someone's cache.
// getpagesize gives what sysconf(_SC_PAGESIZE) does; sysconf alone added 120
// KiB of the C library to a run's peak memory. The system keeps a page that
// another process has mapped or locked, or that is under writeback.
void drop_cached_start(int file) { ::posix_fadvise(file, 0, ::getpagesize(), POSIX_FADV_DONTNEED); }

}  // namespace

// O_DIRECT is set on the descriptor that wrote: a new open of the path may
// name another file by now. It was opened with no other status flag to keep.
// A file system that refuses it does so at the fcntl or at the read
// (EINVAL); the flag is then cleared again, since the plain read would fail
// with it too.
long read_from_medium(int file, long offset, void* into, std::size_t count) {
    if (::fcntl(file, F_SETFL, O_DIRECT) == 0) {
        const ssize_t got = ::pread(file, first_block, DIRECT_BLOCK, 0);
        if (got != -1 || errno != EINVAL) return copy_from_first_block(got, offset, into, count);
        ::fcntl(file, F_SETFL, 0);
    }
    drop_cached_start(file);
    return ::read(file, into, count);
}

bool close(int file) { return ::close(file) == 0; }

const char* last_error() { return std::strerror(errno); }

}  // namespace file
