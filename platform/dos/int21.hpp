// SPDX-License-Identifier: MIT
// The one way into DOS: interrupt 21h, with the registers its functions
// read and set.
#pragma once

#include <cstdint>

#include "platform/dos/functions.h"

namespace dos {

// The functions and values of functions.h, typed for the C++ layer.
inline constexpr std::uint8_t INPUT_WITHOUT_ECHO = DOS_INPUT_WITHOUT_ECHO;
inline constexpr std::uint8_t INPUT_STATUS = DOS_INPUT_STATUS;
inline constexpr std::uint8_t DISK_RESET = DOS_DISK_RESET;
inline constexpr std::uint8_t SET_VECTOR = DOS_SET_VECTOR;
inline constexpr std::uint8_t GET_VERSION = DOS_GET_VERSION;
inline constexpr std::uint8_t OPEN = DOS_OPEN;
inline constexpr std::uint8_t CLOSE = DOS_CLOSE;
inline constexpr std::uint8_t READ = DOS_READ;
inline constexpr std::uint8_t WRITE = DOS_WRITE;
inline constexpr std::uint8_t SEEK = DOS_SEEK;
inline constexpr std::uint8_t IOCTL = DOS_IOCTL;
inline constexpr std::uint8_t DUPLICATE = DOS_DUPLICATE;
inline constexpr std::uint8_t FORCE_DUPLICATE = DOS_FORCE_DUPLICATE;
inline constexpr std::uint8_t TERMINATE = DOS_TERMINATE;
inline constexpr std::uint8_t COMMIT = DOS_COMMIT;
inline constexpr std::uint8_t BREAK_VECTOR = DOS_BREAK_VECTOR;
inline constexpr std::uint8_t DEVICE_INFORMATION = DOS_DEVICE_INFORMATION;
inline constexpr std::uint16_t IS_DEVICE = DOS_IS_DEVICE;
inline constexpr std::uint16_t IS_CONSOLE_INPUT = DOS_IS_CONSOLE_INPUT;

// Set by the critical-error handler (interrupts.S) while DOS carries out a
// call: the DOS error code of a failing disk or device that it answered by
// failing or ignoring it, and how often it answered with a retry.
extern "C" volatile std::uint16_t dos_critical_error;
extern "C" volatile std::uint8_t dos_critical_retries;

struct registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// Calls the function in AH with `r`, and leaves in `r` what DOS gave back.
// False where DOS set the carry flag, or where a disk or device failed
// during the call, whatever DOS made of it: AX then holds the error code.
// The flag is stored to memory: the four registers that have a byte of
// their own all carry arguments.
// cppcheck-suppress constParameterReference ; the instruction writes it
inline bool call(registers& r) {
    dos_critical_error = 0;
    dos_critical_retries = 0;
    std::uint8_t failed = 0;
    asm volatile("int $0x21\n\tsetc %[failed]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), [failed] "=m"(failed)
                 :
                 : "memory", "cc");
    if (dos_critical_error != 0) {
        r.ax = dos_critical_error;
        return false;
    }
    // cppcheck-suppress knownConditionTrueFalse ; set by the instruction above
    return failed == 0;
}

// A near pointer into the program's one segment, as DOS takes it in DX.
inline std::uint16_t offset_of(const void* pointer) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

inline std::uint16_t with_function(std::uint8_t function, std::uint8_t al = 0) {
    return static_cast<std::uint16_t>((function << 8) | al);
}

}  // namespace dos
