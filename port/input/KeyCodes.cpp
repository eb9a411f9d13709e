/*
 * Turns SDL scancodes and Windows virtual-key codes into DirectInput key codes, and lists those
 * codes with key names. Two hand-written pair lists are spread at compile time into arrays indexed
 * by the incoming code, so a lookup is a range check and one read, with 0 for no key. The scancode
 * list has a second use: KeyNames walks the same rows, so the codes it lists and the codes the
 * scancode lookup can return come from one place. The data is constant, so calls can come in any
 * order.
 */
#include "port/input/KeyCodes.h"

#include "port/input/DirectInputTypes.h"

#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <array>

namespace port::input {
namespace {

// A key by its position and its key code, with the name the script reference lists it under:
// null where an earlier entry already named that code.
struct ScancodePair {
    // Serves as the index into kTable. If a scancode were given two rows, the later one would
    // decide its code.
    SDL_Scancode scancode;
    // Must not be 0 in a row, because 0 is the lookups' answer for no key.
    uint8_t code;
    // Points to a string literal, which lives as long as the program, so KeyNames can hand out the
    // bare pointer and its caller has nothing to free.
    const char* name;
};

// Several scancodes may share a code, but just one of their rows may carry a name, or KeyNames
// would list the code twice. SDL_SCANCODE_MUTE and SDL_SCANCODE_AUDIOMUTE both give DIK_MUTE, so
// the second has a null name. The order of rows has no effect on the results: the table is filled
// by index and KeyNames sorts by code.
constexpr ScancodePair kPairs[] = {
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE, "Escape"},
    {SDL_SCANCODE_1, DIK_1, "1"},
    {SDL_SCANCODE_2, DIK_2, "2"},
    {SDL_SCANCODE_3, DIK_3, "3"},
    {SDL_SCANCODE_4, DIK_4, "4"},
    {SDL_SCANCODE_5, DIK_5, "5"},
    {SDL_SCANCODE_6, DIK_6, "6"},
    {SDL_SCANCODE_7, DIK_7, "7"},
    {SDL_SCANCODE_8, DIK_8, "8"},
    {SDL_SCANCODE_9, DIK_9, "9"},
    {SDL_SCANCODE_0, DIK_0, "0"},
    {SDL_SCANCODE_MINUS, DIK_MINUS, "- (minus)"},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS, "= (equals)"},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK, "Backspace"},
    {SDL_SCANCODE_TAB, DIK_TAB, "Tab"},
    {SDL_SCANCODE_Q, DIK_Q, "Q"},
    {SDL_SCANCODE_W, DIK_W, "W"},
    {SDL_SCANCODE_E, DIK_E, "E"},
    {SDL_SCANCODE_R, DIK_R, "R"},
    {SDL_SCANCODE_T, DIK_T, "T"},
    {SDL_SCANCODE_Y, DIK_Y, "Y"},
    {SDL_SCANCODE_U, DIK_U, "U"},
    {SDL_SCANCODE_I, DIK_I, "I"},
    {SDL_SCANCODE_O, DIK_O, "O"},
    {SDL_SCANCODE_P, DIK_P, "P"},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET, "["},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET, "]"},
    {SDL_SCANCODE_RETURN, DIK_RETURN, "Enter"},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL, "Left Ctrl"},
    {SDL_SCANCODE_A, DIK_A, "A"},
    {SDL_SCANCODE_S, DIK_S, "S"},
    {SDL_SCANCODE_D, DIK_D, "D"},
    {SDL_SCANCODE_F, DIK_F, "F"},
    {SDL_SCANCODE_G, DIK_G, "G"},
    {SDL_SCANCODE_H, DIK_H, "H"},
    {SDL_SCANCODE_J, DIK_J, "J"},
    {SDL_SCANCODE_K, DIK_K, "K"},
    {SDL_SCANCODE_L, DIK_L, "L"},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON, ";"},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE, "'"},
    // On Japanese keyboards this position is the half-width/full-width key, which sends
    // the same scan code.
    {SDL_SCANCODE_GRAVE, DIK_GRAVE, "Grave accent (half-width/full-width on Japanese keyboards)"},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT, "Left Shift"},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH, "\\ (and the ISO key left of Enter)"},
    // The ISO key left of Enter shares the backslash position's scan code.
    {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH, nullptr},
    {SDL_SCANCODE_Z, DIK_Z, "Z"},
    {SDL_SCANCODE_X, DIK_X, "X"},
    {SDL_SCANCODE_C, DIK_C, "C"},
    {SDL_SCANCODE_V, DIK_V, "V"},
    {SDL_SCANCODE_B, DIK_B, "B"},
    {SDL_SCANCODE_N, DIK_N, "N"},
    {SDL_SCANCODE_M, DIK_M, "M"},
    {SDL_SCANCODE_COMMA, DIK_COMMA, ","},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD, "."},
    {SDL_SCANCODE_SLASH, DIK_SLASH, "/"},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT, "Right Shift"},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY, "Keypad *"},
    {SDL_SCANCODE_LALT, DIK_LMENU, "Left Alt"},
    {SDL_SCANCODE_SPACE, DIK_SPACE, "Space"},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL, "Caps Lock"},
    {SDL_SCANCODE_F1, DIK_F1, "F1"},
    {SDL_SCANCODE_F2, DIK_F2, "F2"},
    {SDL_SCANCODE_F3, DIK_F3, "F3"},
    {SDL_SCANCODE_F4, DIK_F4, "F4"},
    {SDL_SCANCODE_F5, DIK_F5, "F5"},
    {SDL_SCANCODE_F6, DIK_F6, "F6"},
    {SDL_SCANCODE_F7, DIK_F7, "F7"},
    {SDL_SCANCODE_F8, DIK_F8, "F8"},
    {SDL_SCANCODE_F9, DIK_F9, "F9"},
    {SDL_SCANCODE_F10, DIK_F10, "F10"},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK, "Num Lock"},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL, "Scroll Lock"},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7, "Keypad 7"},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8, "Keypad 8"},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9, "Keypad 9"},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT, "Keypad -"},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4, "Keypad 4"},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5, "Keypad 5"},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6, "Keypad 6"},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD, "Keypad +"},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1, "Keypad 1"},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2, "Keypad 2"},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3, "Keypad 3"},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0, "Keypad 0"},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL, "Keypad ."},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102, "the ISO key left of Z"},
    {SDL_SCANCODE_F11, DIK_F11, "F11"},
    {SDL_SCANCODE_F12, DIK_F12, "F12"},
    {SDL_SCANCODE_F13, DIK_F13, "F13"},
    {SDL_SCANCODE_F14, DIK_F14, "F14"},
    {SDL_SCANCODE_F15, DIK_F15, "F15"},
    {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA, "Kana"},
    {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1,
     "Ro (the key left of Right Shift on Japanese keyboards)"},
    {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT, "Convert"},
    {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT, "No convert"},
    {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN, "Yen"},
    {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS, "Keypad ="},
    {SDL_SCANCODE_AUDIOPREV, DIK_PREVTRACK, "Previous track"},
    {SDL_SCANCODE_AUDIONEXT, DIK_NEXTTRACK, "Next track"},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER, "Keypad Enter"},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL, "Right Ctrl"},
    {SDL_SCANCODE_MUTE, DIK_MUTE, "Mute"},
    {SDL_SCANCODE_AUDIOMUTE, DIK_MUTE, nullptr},
    {SDL_SCANCODE_CALCULATOR, DIK_CALCULATOR, "Calculator"},
    {SDL_SCANCODE_AUDIOPLAY, DIK_PLAYPAUSE, "Play/pause"},
    {SDL_SCANCODE_AUDIOSTOP, DIK_MEDIASTOP, "Media stop"},
    {SDL_SCANCODE_VOLUMEDOWN, DIK_VOLUMEDOWN, "Volume down"},
    {SDL_SCANCODE_VOLUMEUP, DIK_VOLUMEUP, "Volume up"},
    {SDL_SCANCODE_AC_HOME, DIK_WEBHOME, "Web home"},
    {SDL_SCANCODE_KP_COMMA, DIK_NUMPADCOMMA, "Keypad ,"},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE, "Keypad /"},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ, "Print Screen"},
    {SDL_SCANCODE_RALT, DIK_RMENU, "Right Alt"},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE, "Pause"},
    {SDL_SCANCODE_HOME, DIK_HOME, "Home"},
    {SDL_SCANCODE_UP, DIK_UP, "Up"},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR, "Page Up"},
    {SDL_SCANCODE_LEFT, DIK_LEFT, "Left"},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT, "Right"},
    {SDL_SCANCODE_END, DIK_END, "End"},
    {SDL_SCANCODE_DOWN, DIK_DOWN, "Down"},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT, "Page Down"},
    {SDL_SCANCODE_INSERT, DIK_INSERT, "Insert"},
    {SDL_SCANCODE_DELETE, DIK_DELETE, "Delete"},
    {SDL_SCANCODE_LGUI, DIK_LWIN, "Left Windows"},
    {SDL_SCANCODE_RGUI, DIK_RWIN, "Right Windows"},
    {SDL_SCANCODE_APPLICATION, DIK_APPS, "Menu"},
    {SDL_SCANCODE_POWER, DIK_POWER, "Power"},
    {SDL_SCANCODE_SLEEP, DIK_SLEEP, "Sleep"},
    {SDL_SCANCODE_AC_SEARCH, DIK_WEBSEARCH, "Web search"},
    {SDL_SCANCODE_AC_BOOKMARKS, DIK_WEBFAVORITES, "Web favourites"},
    {SDL_SCANCODE_AC_REFRESH, DIK_WEBREFRESH, "Web refresh"},
    {SDL_SCANCODE_AC_STOP, DIK_WEBSTOP, "Web stop"},
    {SDL_SCANCODE_AC_FORWARD, DIK_WEBFORWARD, "Web forward"},
    {SDL_SCANCODE_AC_BACK, DIK_WEBBACK, "Web back"},
    {SDL_SCANCODE_COMPUTER, DIK_MYCOMPUTER, "My computer"},
    {SDL_SCANCODE_MAIL, DIK_MAIL, "Mail"},
    {SDL_SCANCODE_MEDIASELECT, DIK_MEDIASELECT, "Media select"},
};

// Spreads the rows over an array with one slot for each possible scancode: the A key, SDL scancode
// 4, puts DIK_A in slot 4. Because the call initialises a constexpr variable, a row whose scancode
// fell outside the array would stop the build instead of writing past the end.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> BuildTable() {
    // The braces zero the slots, and that is what makes a scancode without a row answer 0.
    std::array<uint8_t, SDL_NUM_SCANCODES> table{};
    for (const ScancodePair& pair : kPairs)
        table[pair.scancode] = pair.code;
    return table;
}

// Being constexpr, the array is ready before any code runs, so even a static initialiser in
// another source file can look keys up.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kTable = BuildTable();

// One row of the virtual-key list. It needs no name, since KeyNames takes its names from the
// scancode rows alone.
struct VirtualKeyPair {
    // A byte cannot exceed 255, so no row can index outside the 256-slot table.
    uint8_t virtualKey;
    // The same code space as ScancodePair::code, so the two lookups agree on a key: 0x1B and
    // SDL_SCANCODE_ESCAPE both give DIK_ESCAPE.
    uint8_t code;
};

// Digits and letters use their ASCII values, but only the capitals: 0x41 ('A') gives DIK_A, while
// 0x61 ('a') is the virtual key of keypad 1 and gives DIK_NUMPAD1. The modifiers appear twice,
// once without a side (0x10 to 0x12) and once for each side (0xA0 to 0xA5), so 0x10 and 0xA0 both
// give DIK_LSHIFT. Gaps such as 0x6C are left out on purpose of the table's zero default and
// answer 0.
constexpr VirtualKeyPair kVirtualKeys[] = {
    {0x08, DIK_BACK},     {0x09, DIK_TAB},     {0x0D, DIK_RETURN},   {0x10, DIK_LSHIFT},
    {0x11, DIK_LCONTROL}, {0x12, DIK_LMENU},   {0x13, DIK_PAUSE},    {0x14, DIK_CAPITAL},
    {0x1B, DIK_ESCAPE},   {0x20, DIK_SPACE},   {0x21, DIK_PRIOR},    {0x22, DIK_NEXT},
    {0x23, DIK_END},      {0x24, DIK_HOME},    {0x25, DIK_LEFT},     {0x26, DIK_UP},
    {0x27, DIK_RIGHT},    {0x28, DIK_DOWN},    {0x2C, DIK_SYSRQ},    {0x2D, DIK_INSERT},
    {0x2E, DIK_DELETE},   {0x30, DIK_0},       {0x31, DIK_1},        {0x32, DIK_2},
    {0x33, DIK_3},        {0x34, DIK_4},       {0x35, DIK_5},        {0x36, DIK_6},
    {0x37, DIK_7},        {0x38, DIK_8},       {0x39, DIK_9},        {0x41, DIK_A},
    {0x42, DIK_B},        {0x43, DIK_C},       {0x44, DIK_D},        {0x45, DIK_E},
    {0x46, DIK_F},        {0x47, DIK_G},       {0x48, DIK_H},        {0x49, DIK_I},
    {0x4A, DIK_J},        {0x4B, DIK_K},       {0x4C, DIK_L},        {0x4D, DIK_M},
    {0x4E, DIK_N},        {0x4F, DIK_O},       {0x50, DIK_P},        {0x51, DIK_Q},
    {0x52, DIK_R},        {0x53, DIK_S},       {0x54, DIK_T},        {0x55, DIK_U},
    {0x56, DIK_V},        {0x57, DIK_W},       {0x58, DIK_X},        {0x59, DIK_Y},
    {0x5A, DIK_Z},        {0x5B, DIK_LWIN},    {0x5C, DIK_RWIN},     {0x5D, DIK_APPS},
    {0x60, DIK_NUMPAD0},  {0x61, DIK_NUMPAD1}, {0x62, DIK_NUMPAD2},  {0x63, DIK_NUMPAD3},
    {0x64, DIK_NUMPAD4},  {0x65, DIK_NUMPAD5}, {0x66, DIK_NUMPAD6},  {0x67, DIK_NUMPAD7},
    {0x68, DIK_NUMPAD8},  {0x69, DIK_NUMPAD9}, {0x6A, DIK_MULTIPLY}, {0x6B, DIK_ADD},
    {0x6D, DIK_SUBTRACT}, {0x6E, DIK_DECIMAL}, {0x6F, DIK_DIVIDE},   {0x70, DIK_F1},
    {0x71, DIK_F2},       {0x72, DIK_F3},      {0x73, DIK_F4},       {0x74, DIK_F5},
    {0x75, DIK_F6},       {0x76, DIK_F7},      {0x77, DIK_F8},       {0x78, DIK_F9},
    {0x79, DIK_F10},      {0x7A, DIK_F11},     {0x7B, DIK_F12},      {0x7C, DIK_F13},
    {0x7D, DIK_F14},      {0x7E, DIK_F15},     {0x90, DIK_NUMLOCK},  {0x91, DIK_SCROLL},
    {0xA0, DIK_LSHIFT},   {0xA1, DIK_RSHIFT},  {0xA2, DIK_LCONTROL}, {0xA3, DIK_RCONTROL},
    {0xA4, DIK_LMENU},    {0xA5, DIK_RMENU},
};

// Works as BuildTable does, for virtual keys: the row for 0x70 puts DIK_F1 in slot 0x70.
constexpr std::array<uint8_t, 256> BuildVirtualKeyTable() {
    std::array<uint8_t, 256> table{};
    // Rows that share a code do not collide, because the slot is chosen by virtual key and not by
    // code.
    for (const VirtualKeyPair& pair : kVirtualKeys)
        table[pair.virtualKey] = pair.code;
    return table;
}

constexpr std::array<uint8_t, 256> kVirtualKeyTable = BuildVirtualKeyTable();

} // namespace

// Takes an int so that an out-of-range value can be refused here instead of being cut down to a
// byte: 0x141 gives 0, where its low byte 0x41 would have given DIK_A.
uint8_t KeyCodeFromVirtualKey(int virtualKey) {
    // The test must come before the cast, which would turn a negative value into a huge index.
    if (virtualKey < 0 || virtualKey > 255) return 0;
    return kVirtualKeyTable[static_cast<size_t>(virtualKey)];
}

uint8_t KeyCodeFromScancode(int scancode) {
    // SDL_NUM_SCANCODES is a count and so one past the last slot, hence >=. SDL_SCANCODE_UNKNOWN,
    // which is 0, passes this test and reads an empty slot, so it gives 0 as well.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kTable[static_cast<size_t>(scancode)];
}

// Builds a new list on each call, which the caller owns; only the name pointers refer to static
// data.
std::vector<KeyName> KeyNames() {
    std::vector<KeyName> names;
    // Skipping the rows without a name is what leaves each code in the list once: the
    // DIK_BACKSLASH of SDL_SCANCODE_NONUSHASH is dropped and the earlier named row stays.
    for (const ScancodePair& pair : kPairs)
        if (pair.name) names.push_back({pair.code, pair.name});
    // The rows stand in no strict code order, so the list has to be sorted. std::sort does not
    // keep the order of equal elements, which does not matter while the named rows have distinct
    // codes.
    std::sort(names.begin(), names.end(),
              [](const KeyName& a, const KeyName& b) { return a.code < b.code; });
    return names;
}

} // namespace port::input
