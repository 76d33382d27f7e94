// SPDX-License-Identifier: MIT
// What a DOS error code is called in idgraft's messages: as POSIX systems
// describe the error it stands for, or by its number.
#pragma once

#include <cstdint>

namespace dos {

// The DOS layer's own code for a seek on a character device, which no DOS
// error code stands for; described as POSIX systems describe ESPIPE.
constexpr std::uint16_t ILLEGAL_SEEK = 0xFFFF;

// The text stays valid until the next call.
const char* describe_error(std::uint16_t code);

}  // namespace dos
