#pragma once

#include <cstdint>

namespace port::input {

// The keyboard key code (DIK_*) of an SDL scancode, or 0 for a key the keyboard state
// has no byte for. Keys are matched by position, so a layout switch never moves a code.
uint8_t KeyCodeFromScancode(int scancode);

} // namespace port::input
