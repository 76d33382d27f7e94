// SPDX-License-Identifier: MIT
// Driver files on Linux; the read-back below the cache through O_DIRECT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.hpp"

namespace file {
namespace {

int number(handle file) { return static_cast<int>(file); }

// The error of the call that has just failed.
error last_call_error() { return {errno}; }

error outcome(bool failed) { return failed ? last_call_error() : error{}; }

result<std::size_t> counted(ssize_t returned) {
    if (returned == -1) return {0, last_call_error()};
    return {static_cast<std::size_t>(returned), {}};
}

}  // namespace

const char* describe(error failure) { return std::strerror(failure.code); }

result<handle> open_existing(const char* path) {
    // O_NOCTTY: a terminal given as a driver file must not become the
    // controlling terminal of a run that has none.
    const int opened = ::open(path, O_RDWR | O_NOCTTY);
    if (opened == -1) return {handle{}, last_call_error()};
    return {handle{opened}, {}};
}

error seek_from_start(handle file, long offset) { return outcome(::lseek(number(file), offset, SEEK_SET) == -1); }

result<std::size_t> read(handle file, void* into, std::size_t count) {
    return counted(::read(number(file), into, count));
}

result<std::size_t> write(handle file, const void* from, std::size_t count) {
    return counted(::write(number(file), from, count));
}

// EINVAL: the file has no storage behind it, so there is nothing to wait for.
error flush_to_medium(handle file) { return outcome(::fdatasync(number(file)) == -1 && errno != EINVAL); }

namespace {

// A read below the cache (O_DIRECT) takes a buffer, an offset and a size
// aligned to the device's logical blocks. 4096 bytes serves disks of 512-
// and 4096-byte sectors; a device of larger ones (a loop device can be given
// 8192 or 65536) refuses it, and the fallback below serves it.
constexpr std::size_t DIRECT_BLOCK = 4096;
alignas(DIRECT_BLOCK) unsigned char first_block[DIRECT_BLOCK];

// The bytes wanted of the first block, of which `got` bytes came.
std::size_t copy_from_first_block(std::size_t got, long offset, void* into, std::size_t count) {
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t available = got > start ? std::min(got - start, count) : 0;
    std::memcpy(into, first_block + start, available);
    return available;
}

// Drops the system's cached copy of the start of the file, which holds the
// field. Some file systems (btrfs, ext4 with data=journal) answer an
// O_DIRECT read from a page they hold, so this comes before it too. A range
// that covers only part of a cached block or folio drops nothing, so the
// range is the largest the page cache gives one folio, the span of one
// page-table page (2 MiB with 4 KiB pages; btrfs makes them up to 256 KiB
// from one write), or the file system's block where that is larger. Not the
// whole file, which could be gigabytes of someone's cache. getpagesize
// gives what sysconf(_SC_PAGESIZE) does; sysconf alone added 120 KiB of the
// C library to a run's peak memory. The system keeps a page that another
// process has mapped or locked, or that is under writeback.
void drop_cached_start(int file) {
    const off_t page = ::getpagesize();
    const off_t page_table_span = page / static_cast<off_t>(sizeof(void*)) * page;
    struct stat status = {};
    const off_t block = ::fstat(file, &status) == 0 ? status.st_blksize : 0;
    ::posix_fadvise(file, 0, std::max(page_table_span, block), POSIX_FADV_DONTNEED);
}

}  // namespace

// O_DIRECT is set on the descriptor that wrote: a new open of the path may
// name another file by now. It was opened with no other status flag to keep.
// A file system that refuses it does so at the fcntl or at the read
// (EINVAL); the flag is then cleared again, since the plain read would fail
// with it too, and the read goes through the cache, which no longer holds
// the block.
result<std::size_t> read_from_medium(handle file, long offset, void* into, std::size_t count) {
    drop_cached_start(number(file));
    if (::fcntl(number(file), F_SETFL, O_DIRECT) == 0) {
        const result<std::size_t> got = counted(::pread(number(file), first_block, DIRECT_BLOCK, 0));
        if (got.failure.code != EINVAL) {
            if (got.failed()) return got;
            return {copy_from_first_block(got.value, offset, into, count), {}};
        }
        ::fcntl(number(file), F_SETFL, 0);
    }
    return read(file, into, count);
}

// The page cache follows every change made through the kernel, and a
// removable medium taken out is a device gone, not a cache gone stale.
void drop_stale_copies(handle /*file*/) {}

error close(handle file) { return outcome(::close(number(file)) == -1); }

}  // namespace file
