// SPDX-License-Identifier: MIT
// Which of a console's key events make a key, apart from the console that
// delivers them, so that the rule can be tried anywhere. The numbers are
// Windows' own; the Windows build checks them against its headers.
#pragma once

#include <cstdint>

namespace key_events {

// What decides, of a console key event.
struct key_event {
    bool key_down;
    std::uint16_t virtual_key;
    char16_t character;  // 0 for a key without one
    std::uint32_t control_keys;
};

// Virtual-key codes, as Windows numbers them (its VK_ names).
namespace virtual_key {
constexpr std::uint16_t CLEAR = 0x0C;
constexpr std::uint16_t SHIFT = 0x10;
constexpr std::uint16_t CONTROL = 0x11;
constexpr std::uint16_t MENU = 0x12;  // Alt
constexpr std::uint16_t CAPITAL = 0x14;
constexpr std::uint16_t PRIOR = 0x21;
constexpr std::uint16_t NEXT = 0x22;
constexpr std::uint16_t END = 0x23;
constexpr std::uint16_t HOME = 0x24;
constexpr std::uint16_t LEFT = 0x25;
constexpr std::uint16_t UP = 0x26;
constexpr std::uint16_t RIGHT = 0x27;
constexpr std::uint16_t DOWN = 0x28;
constexpr std::uint16_t INSERT = 0x2D;
constexpr std::uint16_t LWIN = 0x5B;
constexpr std::uint16_t RWIN = 0x5C;
constexpr std::uint16_t NUMPAD0 = 0x60;
constexpr std::uint16_t NUMPAD9 = 0x69;
constexpr std::uint16_t NUMLOCK = 0x90;
constexpr std::uint16_t SCROLL = 0x91;
constexpr std::uint16_t LSHIFT = 0xA0;
constexpr std::uint16_t RSHIFT = 0xA1;
constexpr std::uint16_t LCONTROL = 0xA2;
constexpr std::uint16_t RCONTROL = 0xA3;
constexpr std::uint16_t LMENU = 0xA4;
constexpr std::uint16_t RMENU = 0xA5;
}  // namespace virtual_key

// Control-key flags, as Windows numbers them (RIGHT_ALT_PRESSED and so on).
namespace control_key {
constexpr std::uint32_t RIGHT_ALT = 0x0001;
constexpr std::uint32_t LEFT_ALT = 0x0002;
constexpr std::uint32_t ENHANCED = 0x0100;
}  // namespace control_key

// Whether the event makes a key. A character typed as Alt and its code on
// the keypad comes with the release of Alt, after key-downs of the digits
// that are no key.
bool is_key(const key_event& event);

}  // namespace key_events
