// SPDX-License-Identifier: MIT
// Driver files on Windows, through the C runtime's low-level file calls.
#include <fcntl.h>
#include <io.h>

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

// A plain handle has no way to drop the system's cache: the read-back after
// the flush may come from it.
void drop_cached_start(int /*file*/) {}

bool close(int file) { return ::_close(file) == 0; }

const char* last_error() { return std::strerror(errno); }

}  // namespace file
