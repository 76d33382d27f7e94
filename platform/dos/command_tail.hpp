// SPDX-License-Identifier: MIT
// The arguments of a DOS program, split from its command tail by the
// start-up before main.
#pragma once

extern "C" {

// The program's name, the arguments, and a null pointer, as main takes them.
extern char* command_arguments[];

// Splits the tail at `tail` (the program segment prefix's length byte, then
// the text) in place, and returns how many of command_arguments' entries
// were filled, the program's name among them.
int split_command_tail(unsigned char* tail);
}
