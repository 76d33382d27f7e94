// SPDX-License-Identifier: MIT
// Driver files on Windows, through the C runtime's low-level file calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.hpp"

namespace file {

// Binary: text mode would translate line ends and stop reading at a Ctrl-Z.
int open_existing(const char* path) { return ::_open(path, _O_RDWR | _O_BINARY); }

bool seek_from_start(int file, long offset) { return ::_lseek(file, offset, SEEK_SET) != -1; }

// The C runtime counts the bytes in an unsigned int.
long read(int file, void* into, std::size_t count) { return ::_read(file, into, static_cast<unsigned>(count)); }

long write(int file, const void* from, std::size_t count) { return ::_write(file, from, static_cast<unsigned>(count)); }

// EINVAL: the file has no storage behind it, so there is nothing to wait for.
bool flush_to_medium(int file) { return ::_commit(file) == 0 || errno == EINVAL; }

namespace {

// A read without the system's cache takes a buffer and a size aligned to
// the volume's sectors, which are 512 or 4096 bytes.
constexpr DWORD UNCACHED_BLOCK = 4096;
alignas(UNCACHED_BLOCK) unsigned char first_block[UNCACHED_BLOCK];

// What read_first_block_uncached() returns where the handle cannot be had,
// or refuses an aligned read, as a file system without sectors may.
constexpr long NO_UNCACHED_READ = -2;

// The first block as the medium holds it, through a handle reopened from
// the one that wrote (a new open of the path may name another file by now),
// sharing what the C runtime's handle shares. The bytes read, or -1.
long read_first_block_uncached(int file) {
    // The C runtime hands its handle over as an integer.
    auto* const written = reinterpret_cast<HANDLE>(::_get_osfhandle(file));  // NOLINT(performance-no-int-to-ptr)
    HANDLE uncached = ::ReOpenFile(written, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_NO_BUFFERING);
    if (uncached == INVALID_HANDLE_VALUE) return NO_UNCACHED_READ;
    DWORD got = 0;
    const bool done = ::ReadFile(uncached, first_block, UNCACHED_BLOCK, &got, nullptr) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(uncached);
    if (done) return static_cast<long>(got);
    return error == ERROR_INVALID_PARAMETER ? NO_UNCACHED_READ : -1;
}

}  // namespace

// Where no uncached read can be had, the read-back comes from the cache: a
// plain handle has no way to drop it.
long read_from_medium(int file, long offset, void* into, std::size_t count) {
    const long got = read_first_block_uncached(file);
    if (got == NO_UNCACHED_READ) return read(file, into, count);
    if (got == -1) return -1;
    const long available = std::max(0L, std::min(got - offset, static_cast<long>(count)));
    std::memcpy(into, first_block + offset, static_cast<std::size_t>(available));
    return available;
}

bool close(int file) { return ::_close(file) == 0; }

const char* last_error() { return std::strerror(errno); }

}  // namespace file
