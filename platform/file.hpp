// SPDX-License-Identifier: MIT
// Driver files as the run reaches them: opened by path, positioned from the
// start, read and written a counted number of bytes at a time. Each platform
// has its own implementation file; the build picks it.
#pragma once

#include <cstddef>

namespace file {

// What open_existing() returns for a file it could not open.
inline constexpr int NOT_OPENED = -1;

// Opens the existing file at `path`, as the command line gives it, for
// reading and writing, with bytes passed as they are; never creates or
// truncates one, and never makes a terminal the controlling one.
int open_existing(const char* path);

// False when the file cannot be positioned (a pipe, a terminal).
bool seek_from_start(int file, long offset);

// The number of bytes read or written, or -1.
long read(int file, void* into, std::size_t count);
long write(int file, const void* from, std::size_t count);

// Waits until what was written is on the medium. True also where the file
// has no storage behind it, with nothing to wait for.
bool flush_to_medium(int file);

// Reads up to `count` bytes from where the file is positioned, `offset`
// bytes from its start and inside its first 4096, as the medium holds them
// rather than as the system's cache does: from below the cache where the
// file system allows it, or else once the system's cached copy of them is
// dropped, where it keeps one and can drop it. The number of bytes read, or
// -1.
long read_from_medium(int file, long offset, void* into, std::size_t count);

// False where the system reports a failure, as some file systems (network
// ones above all) report a failed write only here.
bool close(int file);

// The system's description of the error of the last call that failed.
const char* last_error();

}  // namespace file
