// SPDX-License-Identifier: MIT
#include "platform/dos/breaks.hpp"

#include <cstdint>

#include "platform/dos/int21.hpp"

// The break handler (interrupts.S).
extern "C" void break_held_off();

namespace dos {
namespace {

bool breaks_held_off = false;

}  // namespace

void hold_off_breaks() {
    if (breaks_held_off) return;
    breaks_held_off = true;
    registers r;
    r.ax = with_function(SET_VECTOR, BREAK_VECTOR);
    r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&break_held_off));
    call(r);
}

}  // namespace dos
