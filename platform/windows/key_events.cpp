// SPDX-License-Identifier: MIT
// The console key events that make a key.
#include "platform/windows/key_events.hpp"

namespace key_events {

using namespace virtual_key;

namespace {

// Pressed alone, these make no key.
bool is_modifier_or_lock(std::uint16_t code) {
    switch (code) {
        case SHIFT:
        case LSHIFT:
        case RSHIFT:
        case CONTROL:
        case LCONTROL:
        case RCONTROL:
        case MENU:
        case LMENU:
        case RMENU:
        case LWIN:
        case RWIN:
        case CAPITAL:
        case NUMLOCK:
        case SCROLL: return true;
        default: return false;
    }
}

// A digit of the numeric keypad, as it comes with Num Lock on or off: with
// Alt held it is part of a character's code, not a key.
bool is_keypad_digit(const key_event& event) {
    const std::uint16_t code = event.virtual_key;
    if (code >= NUMPAD0 && code <= NUMPAD9) return true;
    // With Num Lock off the keypad sends the cursor keys, which the keys of
    // their own send as enhanced keys.
    if ((event.control_keys & control_key::ENHANCED) != 0) return false;
    switch (code) {
        case INSERT:
        case END:
        case DOWN:
        case NEXT:
        case LEFT:
        case CLEAR:
        case RIGHT:
        case HOME:
        case UP:
        case PRIOR: return true;
        default: return false;
    }
}

bool alt_held(const key_event& event) {
    return (event.control_keys & (control_key::LEFT_ALT | control_key::RIGHT_ALT)) != 0;
}

}  // namespace

bool is_key(const key_event& event) {
    if (!event.key_down) return event.virtual_key == MENU && event.character != 0;
    return !is_modifier_or_lock(event.virtual_key) && !(alt_held(event) && is_keypad_digit(event));
}

}  // namespace key_events
