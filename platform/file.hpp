// SPDX-License-Identifier: MIT
// Driver files as the run reaches them: opened by path, positioned from the
// start, read and written a counted number of bytes at a time. Each call
// that fails hands back the system's error with it, so that no later call
// can change what a message says of it. Each platform has its own
// implementation file; the build picks it.
#pragma once

#include <cstddef>

namespace file {

// A file the run has opened, as the system numbers it.
enum class handle : int {};

// Why a call failed, as the system numbers its errors (errno; DOS's error
// codes). Code 0: the call did not fail.
struct error {
    int code = 0;
    [[nodiscard]] bool occurred() const { return code != 0; }
};

// The system's description of an error, for a system error report.
const char* describe(error failure);

// What a call gave where it succeeded, or why it failed.
template <typename Value>
struct result {
    Value value{};
    error failure{};
    [[nodiscard]] bool failed() const { return failure.occurred(); }
};

// Opens the existing file at `path`, as the command line gives it, for
// reading and writing, with bytes passed as they are; never creates or
// truncates one, and never makes a terminal the controlling one.
result<handle> open_existing(const char* path);

// Fails where the file cannot be positioned (a pipe, a terminal).
error seek_from_start(handle file, long offset);

// The number of bytes read or written.
result<std::size_t> read(handle file, void* into, std::size_t count);
result<std::size_t> write(handle file, const void* from, std::size_t count);

// Waits until what was written is on the medium. Succeeds also where the
// file has no storage behind it, with nothing to wait for.
error flush_to_medium(handle file);

// Reads up to `count` bytes from where the file is positioned, `offset`
// bytes from its start and inside its first 4096, as the medium holds them
// rather than as the system's cache does: from below the cache where the
// file system allows it, or else once the system's cached copy of them is
// dropped, where it keeps one and can drop it. The number of bytes read.
result<std::size_t> read_from_medium(handle file, long offset, void* into, std::size_t count);

// Drops the copies of the disk's contents that the system keeps and would
// not know to be stale after a wait of any length (DOS's buffers, which
// learn nothing of a floppy swapped while a file is open), so that the next
// read of the file reads the disk. Where the system keeps none, or learns
// of every change itself, there is nothing to drop.
void drop_stale_copies(handle file);

// Fails where the system reports a failure, as some file systems (network
// ones above all) report a failed write only here.
error close(handle file);

}  // namespace file
