// SPDX-License-Identifier: MIT
// The keyboard on Windows. For the key, a console on standard input is read
// as input events: the next key pressed, whatever its character, and no
// echo or Enter. Processed input is on while the question waits, so that
// Ctrl-C and Ctrl-Break end the run as they end any console program, and
// virtual-terminal input off, so that an arrow or function key is one
// event rather than a sequence of characters; the caller's console mode is
// put back however the run ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/keyboard.hpp"

namespace keyboard {
namespace {

constexpr int STANDARD_INPUT = 0;

HANDLE input = INVALID_HANDLE_VALUE;
bool console_input = false;
// The caller's mode, where the question needed another; read by the break
// handler's thread.
DWORD callers_mode = 0;
volatile LONG mode_changed = 0;

void put_callers_mode_back() {
    if (InterlockedExchange(&mode_changed, 0) != 0) SetConsoleMode(input, callers_mode);
}

// Ctrl-C or Ctrl-Break at the question: the caller's mode goes back, and the
// next handler, the system's own, ends the process.
BOOL WINAPI put_mode_back_on_break(DWORD /*event*/) {
    put_callers_mode_back();
    return FALSE;
}

// Pressed alone, these make no key.
bool is_modifier_or_lock(WORD virtual_key) {
    switch (virtual_key) {
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

// A digit of the numeric keypad, as it comes with Num Lock on or off: with
// Alt held it is part of a character's code, not a key.
bool is_keypad_digit(const KEY_EVENT_RECORD& key) {
    const WORD virtual_key = key.wVirtualKeyCode;
    if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9) return true;
    // With Num Lock off the keypad sends the cursor keys, which the keys of
    // their own send as enhanced keys.
    if ((key.dwControlKeyState & ENHANCED_KEY) != 0) return false;
    switch (virtual_key) {
        case VK_INSERT:
        case VK_END:
        case VK_DOWN:
        case VK_NEXT:
        case VK_LEFT:
        case VK_CLEAR:
        case VK_RIGHT:
        case VK_HOME:
        case VK_UP:
        case VK_PRIOR: return true;
        default: return false;
    }
}

bool alt_held(const KEY_EVENT_RECORD& key) {
    return (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
}

// Whether the event makes a key. A character typed as Alt and its code on
// the keypad comes with the release of Alt, after key-downs of the digits
// that are no key.
bool is_key(const KEY_EVENT_RECORD& key) {
    if (key.bKeyDown == 0) return key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0;
    return !is_modifier_or_lock(key.wVirtualKeyCode) && !(alt_held(key) && is_keypad_digit(key));
}

// The next key pressed, or false when the console cannot be read.
bool next_key_down(KEY_EVENT_RECORD& key) {
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (ReadConsoleInputW(input, &record, 1, &count) == 0) return false;
        if (count != 1 || record.EventType != KEY_EVENT) continue;
        key = record.Event.KeyEvent;
        if (is_key(key)) return true;
    }
}

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Only a console has a console mode. _isatty would take the NUL device for
// one too.
bool is_console(HANDLE handle, DWORD& mode) { return GetConsoleMode(handle, &mode) != 0; }

}  // namespace

void begin_key_input() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    console_input = is_console(input, mode);
    if (!console_input) {
        // The first byte as sent: text mode would hold back a carriage return
        // until the byte after it has come.
        _setmode(STANDARD_INPUT, _O_BINARY);
        return;
    }
    const DWORD wanted = (mode | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (wanted != mode) {
        callers_mode = mode;
        SetConsoleCtrlHandler(put_mode_back_on_break, TRUE);
        if (SetConsoleMode(input, wanted) != 0) InterlockedExchange(&mode_changed, 1);
    }
    FlushConsoleInputBuffer(input);
}

int read_key() {
    if (!console_input) {
        unsigned char key = 0;
        return _read(STANDARD_INPUT, &key, 1) == 1 ? key : NO_KEY;
    }
    KEY_EVENT_RECORD key;
    if (!next_key_down(key)) return NO_KEY;
    const wchar_t character = key.uChar.UnicodeChar;
    // A character beyond U+FFFF comes as two key events, one for each half;
    // the second is taken too, so none of it is left for the next program.
    KEY_EVENT_RECORD second_half;
    if (is_high_surrogate(character)) next_key_down(second_half);
    return character;  // 0 for a key without one, such as F5 or an arrow
}

void restore_terminal() {
    if (!console_input) return;
    put_callers_mode_back();
    SetConsoleCtrlHandler(put_mode_back_on_break, FALSE);
}

}  // namespace keyboard
