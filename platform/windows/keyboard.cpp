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
#include "platform/windows/key_events.hpp"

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

// The rule's numbers are the console's.
namespace vk = key_events::virtual_key;
namespace ck = key_events::control_key;
static_assert(vk::CLEAR == VK_CLEAR && vk::SHIFT == VK_SHIFT && vk::CONTROL == VK_CONTROL && vk::MENU == VK_MENU &&
              vk::CAPITAL == VK_CAPITAL && vk::PRIOR == VK_PRIOR && vk::NEXT == VK_NEXT && vk::END == VK_END &&
              vk::HOME == VK_HOME && vk::LEFT == VK_LEFT && vk::UP == VK_UP && vk::RIGHT == VK_RIGHT &&
              vk::DOWN == VK_DOWN && vk::INSERT == VK_INSERT && vk::LWIN == VK_LWIN && vk::RWIN == VK_RWIN &&
              vk::NUMPAD0 == VK_NUMPAD0 && vk::NUMPAD9 == VK_NUMPAD9 && vk::NUMLOCK == VK_NUMLOCK &&
              vk::SCROLL == VK_SCROLL && vk::LSHIFT == VK_LSHIFT && vk::RSHIFT == VK_RSHIFT &&
              vk::LCONTROL == VK_LCONTROL && vk::RCONTROL == VK_RCONTROL && vk::LMENU == VK_LMENU &&
              vk::RMENU == VK_RMENU);
static_assert(ck::RIGHT_ALT == RIGHT_ALT_PRESSED && ck::LEFT_ALT == LEFT_ALT_PRESSED && ck::ENHANCED == ENHANCED_KEY);

bool is_key(const KEY_EVENT_RECORD& key) {
    return key_events::is_key(
        {key.bKeyDown != 0, key.wVirtualKeyCode, static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState});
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
