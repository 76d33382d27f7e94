// SPDX-License-Identifier: MIT
// The keyboard on DOS, through INT 21h: the key from the console's own
// input functions, which read without echo and leave the break key to DOS
// until the answer.
#include <cstdint>

#include "platform/dos/breaks.hpp"
#include "platform/dos/int21.hpp"
#include "platform/file.hpp"
#include "platform/keyboard.hpp"

namespace keyboard {
namespace {

constexpr file::handle STANDARD_INPUT{0};

constexpr std::uint8_t KEY_WAITING = 0xFF;
// What 08h gives first for a key with a second code (a function key, Alt
// and a letter).
constexpr int EXTENDED_KEY = 0;

bool console_input = false;

std::uint8_t low_byte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool input_is_console() {
    dos::registers r;
    r.ax = dos::with_function(dos::IOCTL, dos::DEVICE_INFORMATION);
    r.bx = static_cast<std::uint16_t>(STANDARD_INPUT);
    return dos::call(r) && (r.dx & dos::IS_DEVICE) != 0 && (r.dx & dos::IS_CONSOLE_INPUT) != 0;
}

bool key_waiting() {
    dos::registers r;
    r.ax = dos::with_function(dos::INPUT_STATUS);
    dos::call(r);
    return low_byte(r.ax) == KEY_WAITING;
}

int character_without_echo() {
    dos::registers r;
    r.ax = dos::with_function(dos::INPUT_WITHOUT_ECHO);
    dos::call(r);
    return low_byte(r.ax);
}

// One key, both codes of it, so that none of it is left for the prompt.
int next_key() {
    const int key = character_without_echo();
    if (key == EXTENDED_KEY) character_without_echo();
    return key;
}

}  // namespace

void begin_key_input() {
    console_input = input_is_console();
    if (!console_input) return;  // a file or a device: its first byte answers
    while (key_waiting()) next_key();
}

int read_key() {
    if (console_input) return next_key();
    unsigned char key = 0;
    const file::result<std::size_t> read = file::read(STANDARD_INPUT, &key, 1);
    return !read.failed() && read.value == 1 ? key : NO_KEY;
}

// The console's input functions change nothing that would need putting back.
void restore_terminal() { dos::hold_off_breaks(); }

}  // namespace keyboard
