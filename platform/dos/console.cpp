// SPDX-License-Identifier: MIT
// The console on DOS, through INT 21h: the key from the console's own
// input functions, which read without echo and leave the break key to
// DOS; text written with each line end as CR LF. From the answer on (and
// from the announcement where there is no question) a break is held off.
#include <cstddef>
#include <cstdint>

#include "platform/console.hpp"
#include "platform/dos/int21.hpp"
#include "platform/file.hpp"

// The break handler (interrupts.S).
extern "C" void break_held_off();

namespace console {
namespace {

constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

constexpr std::uint8_t SET_VECTOR = 0x25;
constexpr std::uint8_t BREAK_VECTOR = 0x23;
constexpr std::uint8_t INPUT_STATUS = 0x0B;
constexpr std::uint8_t INPUT_WITHOUT_ECHO = 0x08;
constexpr std::uint8_t IOCTL = 0x44;
constexpr std::uint8_t DEVICE_INFORMATION = 0x00;
constexpr std::uint16_t IS_DEVICE = 0x80;
constexpr std::uint16_t IS_CONSOLE_INPUT = 0x01;
constexpr std::uint8_t KEY_WAITING = 0xFF;
// What 08h gives first for a key with a second code (a function key, Alt
// and a letter).
constexpr int EXTENDED_KEY = 0;

// Room for the longest line DOS can make a message of (a 64-byte path, each
// byte shown as four), with each line end as two bytes.
constexpr std::size_t WRITE_BUFFER_SIZE = 512;

bool console_input = false;
bool breaks_held_off = false;

std::uint8_t low_byte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool input_is_console() {
    dos::registers r;
    r.ax = dos::with_function(IOCTL, DEVICE_INFORMATION);
    r.bx = STANDARD_INPUT;
    return dos::call(r) && (r.dx & IS_DEVICE) != 0 && (r.dx & IS_CONSOLE_INPUT) != 0;
}

bool key_waiting() {
    dos::registers r;
    r.ax = dos::with_function(INPUT_STATUS);
    dos::call(r);
    return low_byte(r.ax) == KEY_WAITING;
}

int character_without_echo() {
    dos::registers r;
    r.ax = dos::with_function(INPUT_WITHOUT_ECHO);
    dos::call(r);
    return low_byte(r.ax);
}

// One key, both codes of it, so that none of it is left for the prompt.
int next_key() {
    const int key = character_without_echo();
    if (key == EXTENDED_KEY) character_without_echo();
    return key;
}

bool write_all(int handle, const char* bytes, std::size_t count) {
    return file::write(handle, bytes, count) == static_cast<long>(count);
}

// Each "\n" as CR LF, in as few writes as the buffer allows. The length of
// the text, or -1 where a write failed or was cut short.
long write_text(int handle, const char* text, std::size_t length) {
    char buffer[WRITE_BUFFER_SIZE]{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof buffer) {
            if (!write_all(handle, buffer, used)) return -1;
            used = 0;
        }
        if (text[i] == '\n') buffer[used++] = '\r';
        buffer[used++] = text[i];
    }
    return write_all(handle, buffer, used) ? static_cast<long>(length) : -1;
}

// DOS's break handler would end the run wherever DOS checks for Ctrl-C,
// between the announcement and the write too: a batch file would then see
// the announcement and nothing written. The run's own lets DOS carry on;
// DOS puts the previous one back as the run ends.
void hold_off_breaks() {
    if (breaks_held_off) return;
    breaks_held_off = true;
    dos::registers r;
    r.ax = dos::with_function(SET_VECTOR, BREAK_VECTOR);
    r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&break_held_off));
    dos::call(r);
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
    return file::read(STANDARD_INPUT, &key, 1) == 1 ? key : NO_KEY;
}

// The console's input functions change nothing that would need putting back.
void restore_terminal() { hold_off_breaks(); }

// Only the announcement goes to standard output.
long write_output(const char* text, std::size_t length) {
    hold_off_breaks();
    return write_text(STANDARD_OUTPUT, text, length);
}

void write_error(const char* text, std::size_t length) { write_text(STANDARD_ERROR, text, length); }

}  // namespace console
