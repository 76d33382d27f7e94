// SPDX-License-Identifier: MIT
// The console on Windows. For the key, a console on standard input is read
// with the C runtime's console functions: they read a keystroke without echo
// and without Enter, and leave the console's mode as they found it. A
// console on standard error is given messages as wide characters.
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.hpp"

namespace console {
namespace {

constexpr int STANDARD_INPUT = 0;

// _getch gives a key that has no character (a function or arrow key) as one
// of these, then the key's own code.
constexpr int EXTENDED_KEY_PREFIX = 0x00;
constexpr int OTHER_EXTENDED_KEY_PREFIX = 0xE0;

bool console_input = false;

// As wide characters converted from the active code page, which is UTF-8
// under idgraft's manifest and the legacy one on older Windows.
void write_wide(HANDLE console, const char* text, std::size_t length) {
    const int size = static_cast<int>(length);
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(wide_length)));
    if (wide == nullptr) return;
    MultiByteToWideChar(CP_ACP, 0, text, size, wide, wide_length);
    DWORD written = 0;
    WriteConsoleW(console, wide, static_cast<DWORD>(wide_length), &written, nullptr);
    std::free(wide);
}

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

void write_error(const char* text, std::size_t length) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) == 0) {
        std::fwrite(text, 1, length, stderr);
        return;
    }
    std::fflush(stderr);  // what the C runtime still holds goes first
    // Line by line, each line end as CR LF, as the C runtime's text mode
    // writes it.
    while (length > 0) {
        const auto* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
        const std::size_t line = line_end == nullptr ? length : static_cast<std::size_t>(line_end - text);
        if (line > 0) write_wide(error, text, line);
        if (line_end == nullptr) return;
        write_wide(error, "\r\n", 2);
        text += line + 1;
        length -= line + 1;
    }
}

}  // namespace console
