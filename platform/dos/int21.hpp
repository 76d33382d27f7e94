// SPDX-License-Identifier: MIT
// The one way into DOS: interrupt 21h, with the registers its functions
// read and set.
#pragma once

#include <cstdint>

namespace dos {

struct registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// Calls the function in AH with `r`, and leaves in `r` what DOS gave back.
// False where DOS set the carry flag: AX then holds its error code. The
// flag is stored to memory: the four registers that have a byte of their
// own all carry arguments.
// cppcheck-suppress constParameterReference ; the instruction writes it
inline bool call(registers& r) {
    std::uint8_t failed = 0;
    asm volatile("int $0x21\n\tsetc %[failed]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), [failed] "=m"(failed)
                 :
                 : "memory", "cc");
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
