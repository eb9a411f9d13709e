#pragma once

#include <cstdint>
#include <vector>

namespace port::input {

// The keyboard key code (DIK_*) of an SDL scancode, or 0 for a key the keyboard state
// has no byte for. Keys are matched by position, so a layout switch never moves a code.
uint8_t KeyCodeFromScancode(int scancode);

// The keyboard key code (DIK_*) of a Windows virtual-key code, or 0 for none. Only keys whose
// place does not depend on the keyboard layout are known; the side-less VK_SHIFT, VK_CONTROL
// and VK_MENU answer the left key (InputHub::IsVirtualKeyDown also asks the right one).
uint8_t KeyCodeFromVirtualKey(int virtualKey);

// A key code that a keyboard key gives, and the key's name.
struct KeyName {
    uint8_t code;
    const char* name;
};

// Every key code that KeyCodeFromScancode gives, once, in increasing order, with its key's name:
// the table of codes the script reference lists.
std::vector<KeyName> KeyNames();

} // namespace port::input
