// SPDX-License-Identifier: MIT
// Which console key events make the key that answers the question: a key
// pressed, not a modifier alone, not a release, and a character typed as
// Alt and its code on the keypad only once, as Alt is let go.
#include <gtest/gtest.h>

#include <string>

#include "case_names.hpp"
#include "platform/windows/key_events.hpp"

namespace unit_test {
namespace {

using case_tables::by_case_name;
using key_events::key_event;
namespace vk = key_events::virtual_key;
namespace ck = key_events::control_key;

// Keys that make a key on their own, by Windows' numbers.
constexpr std::uint16_t KEY_Y = 0x59;
constexpr std::uint16_t RETURN = 0x0D;
constexpr std::uint16_t F5 = 0x74;
constexpr std::uint16_t NUMPAD6 = vk::NUMPAD0 + 6;

constexpr bool DOWN = true;
constexpr bool UP = false;

struct event_case {
    std::string name;
    key_event event;
    bool is_key;
};

void PrintTo(const event_case& c, std::ostream* os) { *os << c.name; }

class console_event : public ::testing::TestWithParam<event_case> {};

TEST_P(console_event, makes_a_key_or_not) {
    const event_case& c = GetParam();
    EXPECT_EQ(key_events::is_key(c.event), c.is_key);
}

const event_case EVENTS[] = {
    {"y_pressed", {DOWN, KEY_Y, u'y', 0}, true},
    {"y_released", {UP, KEY_Y, u'y', 0}, false},
    {"enter_pressed", {DOWN, RETURN, u'\r', 0}, true},
    {"f5_without_a_character", {DOWN, F5, 0, 0}, true},
    {"the_end_key_itself", {DOWN, vk::END, 0, ck::ENHANCED}, true},
    // Modifiers and locks, pressed alone.
    {"shift", {DOWN, vk::SHIFT, 0, 0}, false},
    {"left_shift", {DOWN, vk::LSHIFT, 0, 0}, false},
    {"right_control", {DOWN, vk::RCONTROL, 0, ck::ENHANCED}, false},
    {"alt_pressed", {DOWN, vk::MENU, 0, ck::LEFT_ALT}, false},
    {"right_alt", {DOWN, vk::RMENU, 0, ck::RIGHT_ALT | ck::ENHANCED}, false},
    {"windows_key", {DOWN, vk::LWIN, 0, ck::ENHANCED}, false},
    {"caps_lock", {DOWN, vk::CAPITAL, 0, 0}, false},
    {"num_lock", {DOWN, vk::NUMLOCK, 0, ck::ENHANCED}, false},
    {"scroll_lock", {DOWN, vk::SCROLL, 0, 0}, false},
    // Alt and a code on the keypad: the digits are no key, with Num Lock
    // on (the digits) or off (the cursor keys, not enhanced), nor is the
    // release of Alt without a character; its release with one is.
    {"keypad_0_under_alt", {DOWN, vk::NUMPAD0, 0, ck::LEFT_ALT}, false},
    {"keypad_9_under_right_alt", {DOWN, vk::NUMPAD9, 0, ck::RIGHT_ALT}, false},
    {"keypad_1_num_lock_off_under_alt", {DOWN, vk::END, 0, ck::LEFT_ALT}, false},
    {"keypad_5_num_lock_off_under_alt", {DOWN, vk::CLEAR, 0, ck::LEFT_ALT}, false},
    {"keypad_8_num_lock_off_under_alt", {DOWN, vk::UP, 0, ck::LEFT_ALT}, false},
    {"keypad_0_num_lock_off_under_alt", {DOWN, vk::INSERT, 0, ck::LEFT_ALT}, false},
    {"keypad_9_num_lock_off_under_alt", {DOWN, vk::PRIOR, 0, ck::LEFT_ALT}, false},
    {"alt_released_with_its_code_typed", {UP, vk::MENU, u'y', 0}, true},
    {"alt_released_with_nothing_typed", {UP, vk::MENU, 0, 0}, false},
    {"left_alt_released_with_a_character", {UP, vk::LMENU, u'y', 0}, false},
    // Under Alt, keys that are no keypad digit are keys.
    {"alt_y", {DOWN, KEY_Y, 0, ck::LEFT_ALT}, true},
    {"the_end_key_itself_under_alt", {DOWN, vk::END, 0, ck::LEFT_ALT | ck::ENHANCED}, true},
    {"the_up_key_itself_under_alt", {DOWN, vk::UP, 0, ck::LEFT_ALT | ck::ENHANCED}, true},
    {"f5_under_alt", {DOWN, F5, 0, ck::LEFT_ALT}, true},
    // The keypad without Alt types as any key does.
    {"keypad_6", {DOWN, NUMPAD6, u'6', 0}, true},
    {"keypad_1_num_lock_off", {DOWN, vk::END, 0, 0}, true},
};

INSTANTIATE_TEST_SUITE_P(events, console_event, ::testing::ValuesIn(EVENTS), by_case_name);

}  // namespace
}  // namespace unit_test
