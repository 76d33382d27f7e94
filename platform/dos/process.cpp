// SPDX-License-Identifier: MIT
// The process on DOS: its standard handles, and its end through INT 21h.
#include <cstdint>

#include "platform/dos/int21.hpp"
#include "platform/dos/open_files.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace process {

const char NULL_DEVICE[] = "NUL";

namespace {

// Asking a closed handle for its device information fails.
bool is_closed(std::uint16_t handle) {
    dos::registers r;
    r.ax = dos::with_function(dos::IOCTL, dos::DEVICE_INFORMATION);
    r.bx = handle;
    return !dos::call(r);
}

// The null device, opened under the number `handle`.
file::error open_null_device_as(std::uint16_t handle) {
    const file::result<file::handle> opened = file::open_existing(NULL_DEVICE);
    if (opened.failed()) return opened.failure;
    const auto number = static_cast<std::uint16_t>(opened.value);
    if (number == handle) return {};
    dos::registers r;
    r.ax = dos::with_function(dos::FORCE_DUPLICATE);
    r.bx = number;
    r.cx = handle;
    const file::error failure = dos::call(r) ? file::error{} : file::error{r.ax};
    file::close(opened.value);
    return failure;
}

}  // namespace

file::error keep_standard_streams_open() {
    for (std::uint16_t handle = 0; handle <= 2; ++handle) {
        if (!is_closed(handle)) continue;
        if (const file::error failure = open_null_device_as(handle); failure.occurred()) return failure;
    }
    return {};
}

// DOS has no signals for refused writes: they fail as they are.
void let_refused_writes_fail() {}

// DOS names are bytes of the machine's code page: only the controls are
// shown escaped.
bool file_names_are_utf8() { return false; }

void end(int status) {
    dos::close_open_files();
    asm volatile("int $0x21" : : "a"(dos::with_function(dos::TERMINATE, static_cast<std::uint8_t>(status))));
    __builtin_unreachable();
}

}  // namespace process
