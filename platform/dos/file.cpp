// SPDX-License-Identifier: MIT
// Driver files on DOS, through the file-handle functions of INT 21h.
#include <cstddef>
#include <cstdint>

#include "platform/dos/error_descriptions.hpp"
#include "platform/dos/int21.hpp"
#include "platform/dos/open_files.hpp"
#include "platform/file.hpp"

namespace file {
namespace {

constexpr std::uint8_t READ_WRITE = 2;
constexpr std::uint8_t FROM_START = 0;

std::uint16_t number(handle file) { return static_cast<std::uint16_t>(file); }

// The handles the run has opened and not yet closed, a bit each: DOS gives
// a process no more than 20.
std::uint32_t open_handles = 0;

std::uint32_t bit_of(std::uint16_t handle) { return std::uint32_t{1} << (handle & 31U); }

// A failed call leaves its error code in AX.
error outcome(dos::registers& r) { return dos::call(r) ? error{} : error{r.ax}; }

// Reads or writes `count` bytes between the file and the buffer at
// `buffer`, as `function` says: the number moved.
result<std::size_t> move_bytes(std::uint8_t function, handle file, std::uint16_t buffer, std::size_t count) {
    dos::registers r;
    r.ax = dos::with_function(function);
    r.bx = number(file);
    r.cx = static_cast<std::uint16_t>(count);
    r.dx = buffer;
    const error failure = outcome(r);
    return {r.ax, failure};
}

// DOS opens CON, NUL, PRN or AUX as a file and "seeks" on it; only its
// device information tells. Where that cannot be had, the seek answers.
bool is_character_device(handle file) {
    dos::registers r;
    r.ax = dos::with_function(dos::IOCTL, dos::DEVICE_INFORMATION);
    r.bx = number(file);
    return dos::call(r) && (r.dx & dos::IS_DEVICE) != 0;
}

// Commit (68h) came with DOS 3.30; before it, closing a duplicate of the
// handle writes the file's buffers.
bool dos_can_commit() {
    dos::registers r;
    r.ax = dos::with_function(dos::GET_VERSION);
    dos::call(r);
    const auto major = static_cast<std::uint8_t>(r.ax & 0xFF);
    const auto minor = static_cast<std::uint8_t>(r.ax >> 8);
    return major > 3 || (major == 3 && minor >= 30);
}

// A disk reset writes DOS's buffers and drops them. A disk that fails here
// fails the next call on it too, which reports it.
void reset_disks() {
    dos::registers r;
    r.ax = dos::with_function(dos::DISK_RESET);
    dos::call(r);
}

}  // namespace

const char* describe(error failure) { return dos::describe_error(static_cast<std::uint16_t>(failure.code)); }

result<handle> open_existing(const char* path) {
    dos::registers r;
    r.ax = dos::with_function(dos::OPEN, READ_WRITE);
    r.dx = dos::offset_of(path);
    const error failure = outcome(r);
    if (!failure.occurred()) open_handles |= bit_of(r.ax);
    return {handle{r.ax}, failure};
}

// A character device has no positions, as a terminal has none on Linux:
// nothing is read from it or written to it.
error seek_from_start(handle file, long offset) {
    if (is_character_device(file)) return {dos::ILLEGAL_SEEK};
    dos::registers r;
    r.ax = dos::with_function(dos::SEEK, FROM_START);
    r.bx = number(file);
    r.cx = static_cast<std::uint16_t>(static_cast<unsigned long>(offset) >> 16);
    r.dx = static_cast<std::uint16_t>(offset & 0xFFFF);
    return outcome(r);
}

// cppcheck-suppress constParameterPointer ; DOS writes into it
result<std::size_t> read(handle file, void* into, std::size_t count) {
    return move_bytes(dos::READ, file, dos::offset_of(into), count);
}

// A write of no bytes would cut the file off at its position.
result<std::size_t> write(handle file, const void* from, std::size_t count) {
    if (count == 0) return {};
    return move_bytes(dos::WRITE, file, dos::offset_of(from), count);
}

error flush_to_medium(handle file) {
    dos::registers r;
    r.bx = number(file);
    if (dos_can_commit()) {
        r.ax = dos::with_function(dos::COMMIT);
        return outcome(r);
    }
    r.ax = dos::with_function(dos::DUPLICATE);
    if (const error failure = outcome(r); failure.occurred()) return failure;
    return close(handle{r.ax});
}

// DOS's buffers are for every drive at once: dropped, the read that follows
// comes from the disk, at the cost of a sector read.
void drop_stale_copies(handle /*file*/) { reset_disks(); }

// DOS offers no read past its buffers: with them dropped, the read reads
// the disk.
result<std::size_t> read_from_medium(handle file, long /*offset*/, void* into, std::size_t count) {
    drop_stale_copies(file);
    return read(file, into, count);
}

// Taken as closed even where the close fails: DOS has let the handle go by
// then, or never will.
error close(handle file) {
    open_handles &= ~bit_of(number(file));
    dos::registers r;
    r.ax = dos::with_function(dos::CLOSE);
    r.bx = number(file);
    return outcome(r);
}

}  // namespace file

namespace dos {

void close_open_files() {
    for (std::uint16_t handle = 0; file::open_handles != 0; ++handle) {
        if ((file::open_handles & file::bit_of(handle)) != 0) file::close(file::handle{handle});
    }
    file::reset_disks();
}

}  // namespace dos
