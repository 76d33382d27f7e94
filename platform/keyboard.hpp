// SPDX-License-Identifier: MIT
// The operator's keyboard at the question: one keystroke read from standard
// input. Each platform has its own implementation file; the build picks it.
#pragma once

namespace keyboard {

// What read_key() returns at the end of input or on a read error.
inline constexpr int NO_KEY = -1;

// Readies standard input for one key: on a keyboard, keys typed so far are
// discarded and the next one is read without echo and without Enter, with
// the break key left to end the run as the platform ends it. Any other input
// (a pipe, a file) is left as it is; its first byte answers.
void begin_key_input();

// Waits for one keystroke and returns it, or NO_KEY: the first byte of what
// a terminal sends, the character of a key on a Windows console (0 for a key
// without one). The rest of a key that sends several bytes or events
// (function and arrow keys, a character beyond U+FFFF) is read and dropped,
// so none of it is left for the next program. Input that an earlier program
// left non-blocking is waited for all the same.
int read_key();

// Puts the terminal or console back as it was before begin_key_input(),
// unless someone else has set it since. The same happens when the break key
// or a terminating signal ends the run while it waits for the key, and while
// job control stops it there; continued in the foreground, it reads single
// keys again.
void restore_terminal();

}  // namespace keyboard
