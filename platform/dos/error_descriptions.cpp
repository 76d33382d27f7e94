// SPDX-License-Identifier: MIT
// DOS error codes as idgraft's messages name them.
#include "platform/dos/error_descriptions.hpp"

#include <cstddef>

namespace dos {
namespace {

struct error_description {
    std::uint16_t code;
    const char* text;
};

constexpr error_description DESCRIPTIONS[] = {
    {2, "No such file or directory"},
    {3, "No such file or directory"},
    {4, "Too many open files"},
    {5, "Permission denied"},
    {6, "Bad file descriptor"},
    {8, "Not enough memory"},
    {12, "Invalid argument"},
    {15, "No such device"},
    {19, "Read-only file system"},
    {21, "Device not ready"},
    {32, "Permission denied"},
    {33, "Permission denied"},
    {ILLEGAL_SEEK, "Illegal seek"},
};

// "DOS error N", for a code with no description of its own.
const char* numbered_error(std::uint16_t code) {
    static char text[] = "DOS error 00000";
    constexpr std::size_t DIGITS_START = sizeof "DOS error " - 1;
    char digits[6];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + (code % 10));
        code = static_cast<std::uint16_t>(code / 10);
    } while (code != 0);
    for (std::size_t i = 0; i < count; ++i) text[DIGITS_START + i] = digits[count - 1 - i];
    text[DIGITS_START + count] = '\0';
    return text;
}

}  // namespace

// Searched by hand: the DOS build has no <algorithm> to lean on.
const char* describe_error(std::uint16_t code) {
    constexpr std::size_t KNOWN = sizeof DESCRIPTIONS / sizeof DESCRIPTIONS[0];
    std::size_t i = 0;
    while (i < KNOWN && DESCRIPTIONS[i].code != code) ++i;
    return i < KNOWN ? DESCRIPTIONS[i].text : numbered_error(code);
}

}  // namespace dos
