// SPDX-License-Identifier: MIT
// The console on Windows. For the key, a console on standard input is read
// with the C runtime's console functions: they read a keystroke without echo
// and without Enter, and leave the console's mode as they found it.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console.hpp"

namespace console {
namespace {

constexpr int STANDARD_INPUT = 0;

// _getch gives a key that has no character (a function or arrow key) as one
// of these, then the key's own code.
constexpr int EXTENDED_KEY_PREFIX = 0x00;
constexpr int OTHER_EXTENDED_KEY_PREFIX = 0xE0;

bool console_input = false;

bool is_extended_key_prefix(int key) { return key == EXTENDED_KEY_PREFIX || key == OTHER_EXTENDED_KEY_PREFIX; }

// Only a console has a console mode. _isatty would take the NUL device for
// one too, and _getch, which reads the console whatever standard input is,
// would then wait for a key.
bool input_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

void begin_key_input() {
    console_input = input_is_console();
    if (!console_input) {
        // The first byte as sent: text mode would hold back a carriage return
        // until the byte after it has come.
        _setmode(STANDARD_INPUT, _O_BINARY);
        return;
    }
    while (_kbhit() != 0) _getch();
}

int read_key() {
    if (!console_input) {
        unsigned char key = 0;
        return _read(STANDARD_INPUT, &key, 1) == 1 ? key : NO_KEY;
    }
    const int key = _getch();
    if (is_extended_key_prefix(key)) _getch();
    return key;
}

// _getch changes nothing that would need putting back.
void restore_terminal() {}

}  // namespace console
