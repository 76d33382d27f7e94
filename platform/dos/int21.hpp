// SPDX-License-Identifier: MIT
// The one way into DOS: interrupt 21h, with the registers its functions
// read and set.
#pragma once

#include <cstdint>

namespace dos {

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
