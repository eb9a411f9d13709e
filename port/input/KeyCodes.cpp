#include "port/input/KeyCodes.h"

#include "port/input/DirectInputTypes.h"

#include <SDL2/SDL_scancode.h>

#include <array>

namespace port::input {
namespace {

struct ScancodePair {
    SDL_Scancode scancode;
    uint8_t code;
};

constexpr ScancodePair kPairs[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {SDL_SCANCODE_1, DIK_1},
    {SDL_SCANCODE_2, DIK_2},
    {SDL_SCANCODE_3, DIK_3},
    {SDL_SCANCODE_4, DIK_4},
    {SDL_SCANCODE_5, DIK_5},
    {SDL_SCANCODE_6, DIK_6},
    {SDL_SCANCODE_7, DIK_7},
    {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9},
    {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK},
    {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_Q, DIK_Q},
    {SDL_SCANCODE_W, DIK_W},
    {SDL_SCANCODE_E, DIK_E},
    {SDL_SCANCODE_R, DIK_R},
    {SDL_SCANCODE_T, DIK_T},
    {SDL_SCANCODE_Y, DIK_Y},
    {SDL_SCANCODE_U, DIK_U},
    {SDL_SCANCODE_I, DIK_I},
    {SDL_SCANCODE_O, DIK_O},
    {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
    {SDL_SCANCODE_RETURN, DIK_RETURN},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
    {SDL_SCANCODE_A, DIK_A},
    {SDL_SCANCODE_S, DIK_S},
    {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_F, DIK_F},
    {SDL_SCANCODE_G, DIK_G},
    {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_J, DIK_J},
    {SDL_SCANCODE_K, DIK_K},
    {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    // On Japanese keyboards this position is the half-width/full-width key, which sends
    // the same scan code.
    {SDL_SCANCODE_GRAVE, DIK_GRAVE},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    // The ISO key left of Enter shares the backslash position's scan code.
    {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH},
    {SDL_SCANCODE_Z, DIK_Z},
    {SDL_SCANCODE_X, DIK_X},
    {SDL_SCANCODE_C, DIK_C},
    {SDL_SCANCODE_V, DIK_V},
    {SDL_SCANCODE_B, DIK_B},
    {SDL_SCANCODE_N, DIK_N},
    {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_COMMA, DIK_COMMA},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD},
    {SDL_SCANCODE_SLASH, DIK_SLASH},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
    {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_SPACE, DIK_SPACE},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1},
    {SDL_SCANCODE_F2, DIK_F2},
    {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4},
    {SDL_SCANCODE_F5, DIK_F5},
    {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7},
    {SDL_SCANCODE_F8, DIK_F8},
    {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
    {SDL_SCANCODE_F11, DIK_F11},
    {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_F13, DIK_F13},
    {SDL_SCANCODE_F14, DIK_F14},
    {SDL_SCANCODE_F15, DIK_F15},
    {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
    {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1},
    {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
    {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN},
    {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
    {SDL_SCANCODE_AUDIOPREV, DIK_PREVTRACK},
    {SDL_SCANCODE_AUDIONEXT, DIK_NEXTTRACK},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_MUTE, DIK_MUTE},
    {SDL_SCANCODE_AUDIOMUTE, DIK_MUTE},
    {SDL_SCANCODE_CALCULATOR, DIK_CALCULATOR},
    {SDL_SCANCODE_AUDIOPLAY, DIK_PLAYPAUSE},
    {SDL_SCANCODE_AUDIOSTOP, DIK_MEDIASTOP},
    {SDL_SCANCODE_VOLUMEDOWN, DIK_VOLUMEDOWN},
    {SDL_SCANCODE_VOLUMEUP, DIK_VOLUMEUP},
    {SDL_SCANCODE_AC_HOME, DIK_WEBHOME},
    {SDL_SCANCODE_KP_COMMA, DIK_NUMPADCOMMA},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_RALT, DIK_RMENU},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_HOME, DIK_HOME},
    {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
    {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT},
    {SDL_SCANCODE_END, DIK_END},
    {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_INSERT, DIK_INSERT},
    {SDL_SCANCODE_DELETE, DIK_DELETE},
    {SDL_SCANCODE_LGUI, DIK_LWIN},
    {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_APPLICATION, DIK_APPS},
    {SDL_SCANCODE_POWER, DIK_POWER},
    {SDL_SCANCODE_SLEEP, DIK_SLEEP},
    {SDL_SCANCODE_AC_SEARCH, DIK_WEBSEARCH},
    {SDL_SCANCODE_AC_BOOKMARKS, DIK_WEBFAVORITES},
    {SDL_SCANCODE_AC_REFRESH, DIK_WEBREFRESH},
    {SDL_SCANCODE_AC_STOP, DIK_WEBSTOP},
    {SDL_SCANCODE_AC_FORWARD, DIK_WEBFORWARD},
    {SDL_SCANCODE_AC_BACK, DIK_WEBBACK},
    {SDL_SCANCODE_COMPUTER, DIK_MYCOMPUTER},
    {SDL_SCANCODE_MAIL, DIK_MAIL},
    {SDL_SCANCODE_MEDIASELECT, DIK_MEDIASELECT},
};

constexpr std::array<uint8_t, SDL_NUM_SCANCODES> BuildTable() {
    std::array<uint8_t, SDL_NUM_SCANCODES> table{};
    for (const ScancodePair& pair : kPairs)
        table[pair.scancode] = pair.code;
    return table;
}

constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kTable = BuildTable();

struct VirtualKeyPair {
    uint8_t virtualKey;
    uint8_t code;
};

constexpr VirtualKeyPair kVirtualKeys[] = {
    {0x08, DIK_BACK},     {0x09, DIK_TAB},      {0x0D, DIK_RETURN},   {0x10, DIK_LSHIFT},
    {0x11, DIK_LCONTROL}, {0x12, DIK_LMENU},    {0x13, DIK_PAUSE},    {0x14, DIK_CAPITAL},
    {0x1B, DIK_ESCAPE},   {0x20, DIK_SPACE},    {0x21, DIK_PRIOR},    {0x22, DIK_NEXT},
    {0x23, DIK_END},      {0x24, DIK_HOME},     {0x25, DIK_LEFT},     {0x26, DIK_UP},
    {0x27, DIK_RIGHT},    {0x28, DIK_DOWN},     {0x2C, DIK_SYSRQ},    {0x2D, DIK_INSERT},
    {0x2E, DIK_DELETE},   {0x30, DIK_0},        {0x31, DIK_1},        {0x32, DIK_2},
    {0x33, DIK_3},        {0x34, DIK_4},        {0x35, DIK_5},        {0x36, DIK_6},
    {0x37, DIK_7},        {0x38, DIK_8},        {0x39, DIK_9},        {0x41, DIK_A},
    {0x42, DIK_B},        {0x43, DIK_C},        {0x44, DIK_D},        {0x45, DIK_E},
    {0x46, DIK_F},        {0x47, DIK_G},        {0x48, DIK_H},        {0x49, DIK_I},
    {0x4A, DIK_J},        {0x4B, DIK_K},        {0x4C, DIK_L},        {0x4D, DIK_M},
    {0x4E, DIK_N},        {0x4F, DIK_O},        {0x50, DIK_P},        {0x51, DIK_Q},
    {0x52, DIK_R},        {0x53, DIK_S},        {0x54, DIK_T},        {0x55, DIK_U},
    {0x56, DIK_V},        {0x57, DIK_W},        {0x58, DIK_X},        {0x59, DIK_Y},
    {0x5A, DIK_Z},        {0x5B, DIK_LWIN},     {0x5C, DIK_RWIN},     {0x5D, DIK_APPS},
    {0x60, DIK_NUMPAD0},  {0x61, DIK_NUMPAD1},  {0x62, DIK_NUMPAD2},  {0x63, DIK_NUMPAD3},
    {0x64, DIK_NUMPAD4},  {0x65, DIK_NUMPAD5},  {0x66, DIK_NUMPAD6},  {0x67, DIK_NUMPAD7},
    {0x68, DIK_NUMPAD8},  {0x69, DIK_NUMPAD9},  {0x6A, DIK_MULTIPLY}, {0x6B, DIK_ADD},
    {0x6D, DIK_SUBTRACT}, {0x6E, DIK_DECIMAL},  {0x6F, DIK_DIVIDE},   {0x70, DIK_F1},
    {0x71, DIK_F2},       {0x72, DIK_F3},       {0x73, DIK_F4},       {0x74, DIK_F5},
    {0x75, DIK_F6},       {0x76, DIK_F7},       {0x77, DIK_F8},       {0x78, DIK_F9},
    {0x79, DIK_F10},      {0x7A, DIK_F11},      {0x7B, DIK_F12},      {0x7C, DIK_F13},
    {0x7D, DIK_F14},      {0x7E, DIK_F15},      {0x90, DIK_NUMLOCK},  {0x91, DIK_SCROLL},
    {0xA0, DIK_LSHIFT},   {0xA1, DIK_RSHIFT},   {0xA2, DIK_LCONTROL}, {0xA3, DIK_RCONTROL},
    {0xA4, DIK_LMENU},    {0xA5, DIK_RMENU},
};

constexpr std::array<uint8_t, 256> BuildVirtualKeyTable() {
    std::array<uint8_t, 256> table{};
    for (const VirtualKeyPair& pair : kVirtualKeys)
        table[pair.virtualKey] = pair.code;
    return table;
}

constexpr std::array<uint8_t, 256> kVirtualKeyTable = BuildVirtualKeyTable();

} // namespace

uint8_t KeyCodeFromVirtualKey(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    return kVirtualKeyTable[static_cast<size_t>(virtualKey)];
}

uint8_t KeyCodeFromScancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kTable[static_cast<size_t>(scancode)];
}

} // namespace port::input
