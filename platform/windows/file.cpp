// SPDX-License-Identifier: MIT
// Driver files on Windows, through the C runtime's low-level file calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.hpp"

// The C runtime's split of the wide command line, by the same rules as the
// narrow one that the run's arguments come from (no wildcards expanded
// there either): each argument stands where its narrow copy does.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C runtime's own name
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expand_wildcards,
                              int* new_mode);

namespace file {
namespace {

int number(handle file) { return static_cast<int>(file); }

// The system's handle behind the C runtime's, which hands it over as an
// integer.
HANDLE system_handle(handle file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(number(file)));  // NOLINT(performance-no-int-to-ptr)
}

// Windows lets a seek on a serial port or a pipe succeed without moving
// anything, and a read there would wait on the device: only a file on a
// disk has positions.
bool is_disk_file(handle file) { return ::GetFileType(system_handle(file)) == FILE_TYPE_DISK; }

// The error of the C runtime call that has just failed.
error last_call_error() { return {errno}; }

error outcome(bool failed) { return failed ? last_call_error() : error{}; }

result<std::size_t> counted(int returned) {
    if (returned == -1) return {0, last_call_error()};
    return {static_cast<std::size_t>(returned), {}};
}

}  // namespace

// A device's seek as DOS and Linux word it; the C runtime says "Invalid
// seek".
const char* describe(error failure) { return failure.code == ESPIPE ? "Illegal seek" : std::strerror(failure.code); }

namespace {

// The argument that `path` is, as the system holds it: a narrow copy lost
// what its code page cannot show, and opened through it a path is bound to
// MAX_PATH. Null where `path` is not one of the run's arguments.
const wchar_t* wide_argument(const char* path) {
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    int new_mode = 0;
    if (::__wgetmainargs(&count, &arguments, &environment, 0, &new_mode) != 0 || count != __argc) return nullptr;
    for (int index = 0; index < count; ++index) {
        if (__argv[index] == path) return arguments[index];
    }
    return nullptr;
}

}  // namespace

// Binary: text mode would translate line ends and stop reading at a Ctrl-Z.
// The wide open shares and maps errors as the narrow one does.
result<handle> open_existing(const char* path) {
    const wchar_t* wide_path = wide_argument(path);
    const int opened =
        wide_path != nullptr ? ::_wopen(wide_path, _O_RDWR | _O_BINARY) : ::_open(path, _O_RDWR | _O_BINARY);
    if (opened == -1) return {handle{}, last_call_error()};
    return {handle{opened}, {}};
}

// A console, NUL, a port or a pipe is refused as DOS and Linux refuse a
// device.
error seek_from_start(handle file, long offset) {
    if (!is_disk_file(file)) return {ESPIPE};
    return outcome(::_lseek(number(file), offset, SEEK_SET) == -1);
}

// The C runtime counts the bytes in an unsigned int.
result<std::size_t> read(handle file, void* into, std::size_t count) {
    return counted(::_read(number(file), into, static_cast<unsigned>(count)));
}

result<std::size_t> write(handle file, const void* from, std::size_t count) {
    return counted(::_write(number(file), from, static_cast<unsigned>(count)));
}

// EINVAL: the file has no storage behind it, so there is nothing to wait for.
error flush_to_medium(handle file) { return outcome(::_commit(number(file)) == -1 && errno != EINVAL); }

namespace {

// A read without the system's cache takes a buffer and a size aligned to
// the volume's sectors, which are 512 or 4096 bytes.
constexpr DWORD UNCACHED_BLOCK = 4096;
alignas(UNCACHED_BLOCK) unsigned char first_block[UNCACHED_BLOCK];

// The uncached read failed, as a read fails, in the C runtime's terms.
constexpr error UNCACHED_READ_FAILED = {EIO};
// Where the handle cannot be had, or refuses an aligned read, as a file
// system without sectors may.
constexpr error NO_UNCACHED_READ = {EINVAL};

// The first block as the medium holds it, through a handle reopened from
// the one that wrote (a new open of the path may name another file by now),
// sharing what the C runtime's handle shares. The bytes read.
result<std::size_t> read_first_block_uncached(handle file) {
    HANDLE uncached =
        ::ReOpenFile(system_handle(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_NO_BUFFERING);
    if (uncached == INVALID_HANDLE_VALUE) return {0, NO_UNCACHED_READ};
    DWORD got = 0;
    const bool done = ::ReadFile(uncached, first_block, UNCACHED_BLOCK, &got, nullptr) != 0;
    const DWORD system_error = ::GetLastError();
    ::CloseHandle(uncached);
    if (done) return {static_cast<std::size_t>(got), {}};
    return {0, system_error == ERROR_INVALID_PARAMETER ? NO_UNCACHED_READ : UNCACHED_READ_FAILED};
}

}  // namespace

// Where no uncached read can be had, the read-back comes from the cache: a
// plain handle has no way to drop it.
result<std::size_t> read_from_medium(handle file, long offset, void* into, std::size_t count) {
    const result<std::size_t> got = read_first_block_uncached(file);
    if (got.failure.code == NO_UNCACHED_READ.code) return read(file, into, count);
    if (got.failed()) return got;
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t available = got.value > start ? std::min(got.value - start, count) : 0;
    std::memcpy(into, first_block + start, available);
    return {available, {}};
}

// Windows verifies a removable medium's volume once it learns the medium
// changed, and its cache follows every change made through it.
void drop_stale_copies(handle /*file*/) {}

error close(handle file) { return outcome(::_close(number(file)) == -1); }

}  // namespace file
