// The operator's console: the standard streams, and one keystroke read from
// standard input. Each platform has its own implementation file; the build
// picks it.
#pragma once

namespace console {

// Sees to it that no driver file takes the number of a standard stream the
// caller left closed: the announcement would be written into it, or its bytes
// read as the answer. Where the system would hand the number on, the null
// device is opened in its place, before any file is opened.
void keep_standard_streams_open();

// What read_key() returns at the end of input or on a read error.
inline constexpr int NO_KEY = -1;

// Readies standard input for one key: on a keyboard, keys typed so far are
// discarded and the next one is read without echo and without Enter. Any
// other input (a pipe, a file) is left as it is; its first byte answers.
void begin_key_input();

// Waits for one keystroke and returns its first byte, or NO_KEY. The rest of
// a key that sends several bytes (function and arrow keys) is read and
// dropped, so none of it is left for the next program.
int read_key();

// Puts the terminal back as it was before begin_key_input(). The same happens
// when a terminating signal (the break key among them) ends the run while it
// waits for the key.
void restore_terminal();

}  // namespace console
