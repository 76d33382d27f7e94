// SPDX-License-Identifier: MIT
// The process on DOS: its standard handles, and its end through INT 21h.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/console.hpp"
#include "platform/dos/int21.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace process {
namespace {

constexpr char NULL_DEVICE[] = "NUL";
constexpr std::uint8_t IOCTL = 0x44;
constexpr std::uint8_t DEVICE_INFORMATION = 0x00;
constexpr std::uint8_t FORCE_DUPLICATE = 0x46;
constexpr std::uint8_t TERMINATE = 0x4C;

// Asking a closed handle for its device information fails.
bool is_closed(std::uint16_t handle) {
    dos::registers r;
    r.ax = dos::with_function(IOCTL, DEVICE_INFORMATION);
    r.bx = handle;
    return !dos::call(r);
}

// The null device, opened under the number `handle`.
bool open_null_device_as(std::uint16_t handle) {
    const int opened = file::open_existing(NULL_DEVICE);
    if (opened == file::NOT_OPENED) return false;
    if (opened == handle) return true;
    dos::registers r;
    r.ax = dos::with_function(FORCE_DUPLICATE);
    r.bx = static_cast<std::uint16_t>(opened);
    r.cx = handle;
    const bool duplicated = dos::call(r);
    file::close(opened);
    return duplicated;
}

// "NUL: description", in one write.
void report_null_device_error() {
    const char* description = file::last_error();
    char line[64];
    std::size_t used = 0;
    for (const char* part : {NULL_DEVICE, ": ", description, "\n"}) {
        for (; *part != '\0' && used < sizeof line; ++part) line[used++] = *part;
    }
    console::write_error(line, used);
}

}  // namespace

bool keep_standard_streams_open() {
    for (std::uint16_t handle = 0; handle <= 2; ++handle) {
        if (is_closed(handle) && !open_null_device_as(handle)) {
            report_null_device_error();
            return false;
        }
    }
    return true;
}

// DOS has no signals for refused writes: they fail as they are.
void let_refused_writes_fail() {}

// DOS names are bytes of the machine's code page: only the controls are
// shown escaped.
bool file_names_are_utf8() { return false; }

void end(int status) {
    asm volatile("int $0x21" : : "a"(dos::with_function(TERMINATE, static_cast<std::uint8_t>(status))));
    __builtin_unreachable();
}

}  // namespace process
