// SPDX-License-Identifier: MIT
// The arguments of a DOS program: its command tail, which DOS keeps in the
// program segment prefix as a length byte and the text after the program's
// name, ending in a carriage return. The start-up has it split in place.
#include "platform/dos/command_tail.hpp"

#include <cstddef>

namespace {

// A tail holds at most 127 characters, so at most 64 arguments.
constexpr std::size_t MOST_ARGUMENTS = 64;

char program_name[] = "IDGRAFT";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" {

char* command_arguments[MOST_ARGUMENTS + 2];

// At blanks and tabs. The array's own size bounds the split, so that no
// argument and no closing null pointer can land past it.
int split_command_tail(unsigned char* tail) {
    constexpr std::size_t CAPACITY = sizeof command_arguments / sizeof command_arguments[0];
    char* text = reinterpret_cast<char*>(tail + 1);
    text[tail[0]] = '\0';  // over the carriage return
    std::size_t count = 0;
    command_arguments[count++] = program_name;
    for (char* next = text; *next != '\0';) {
        if (is_blank(*next)) {
            *next++ = '\0';
            continue;
        }
        if (count + 1 < CAPACITY) command_arguments[count++] = next;
        while (*next != '\0' && !is_blank(*next)) ++next;
    }
    command_arguments[count] = nullptr;
    return static_cast<int>(count);
}

}  // extern "C"
