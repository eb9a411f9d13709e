/*
 * Checks the tables that turn SDL scancodes and Windows virtual keys into DirectInput key codes,
 * and the list of names for those codes. Some tests compare chosen keys with fixed values; others
 * walk the whole scancode or virtual key range and look for collisions, unreachable codes and
 * missing names. Throughout, code 0 means that there is no key, so the walks skip it. The scancode
 * table is the measure for the other two: a virtual key may only give a code that some scancode
 * gives, and the names must cover exactly those codes.
 */
#include "port/input/KeyCodes.h"
#include "port/input/DirectInputTypes.h"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace port::input {
namespace {

// Keys whose main-block and extended forms share a set-1 scan code must land 0x80 apart,
// because scripts tell them apart by that bit.
TEST(KeyCodes, ExtendedKeysSitAboveTheirMainBlockTwins) {
    struct Case {
        SDL_Scancode main;
        SDL_Scancode extended;
        uint8_t mainCode;
    };
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, 0x1C},
        {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, 0x1D},
        {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT, 0x38},
        {SDL_SCANCODE_SLASH, SDL_SCANCODE_KP_DIVIDE, 0x35},
        {SDL_SCANCODE_KP_8, SDL_SCANCODE_UP, 0x48},
        {SDL_SCANCODE_KP_2, SDL_SCANCODE_DOWN, 0x50},
        {SDL_SCANCODE_KP_4, SDL_SCANCODE_LEFT, 0x4B},
        {SDL_SCANCODE_KP_6, SDL_SCANCODE_RIGHT, 0x4D},
        {SDL_SCANCODE_KP_7, SDL_SCANCODE_HOME, 0x47},
        {SDL_SCANCODE_KP_1, SDL_SCANCODE_END, 0x4F},
        {SDL_SCANCODE_KP_9, SDL_SCANCODE_PAGEUP, 0x49},
        {SDL_SCANCODE_KP_3, SDL_SCANCODE_PAGEDOWN, 0x51},
        {SDL_SCANCODE_KP_0, SDL_SCANCODE_INSERT, 0x52},
        {SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_DELETE, 0x53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.extended));
        EXPECT_EQ(KeyCodeFromScancode(c.main), c.mainCode);
        // For the keypad's Enter this is 0x1C + 0x80 = 0x9C, or 156.
        EXPECT_EQ(KeyCodeFromScancode(c.extended), c.mainCode + 0x80);
    }
}

TEST(KeyCodes, KeysTheDefaultMappingsUse) {
    // Arrows and Z X C A S D are what the default keyboard assignment binds.
    const std::pair<SDL_Scancode, int> cases[] = {
        {SDL_SCANCODE_UP, 200},
        {SDL_SCANCODE_DOWN, 208},
        {SDL_SCANCODE_LEFT, 203},
        {SDL_SCANCODE_RIGHT, 205},
        {SDL_SCANCODE_Z, 44},
        {SDL_SCANCODE_X, 45},
        {SDL_SCANCODE_C, 46},
        {SDL_SCANCODE_A, 30},
        {SDL_SCANCODE_S, 31},
        {SDL_SCANCODE_D, 32},
        {SDL_SCANCODE_ESCAPE, 1},
        {SDL_SCANCODE_1, 2},
        {SDL_SCANCODE_0, 11},
        {SDL_SCANCODE_SPACE, 57},
        {SDL_SCANCODE_F1, 59},
        {SDL_SCANCODE_F10, 68},
        {SDL_SCANCODE_F11, 87},
        {SDL_SCANCODE_F12, 88},
        {SDL_SCANCODE_LSHIFT, 42},
        {SDL_SCANCODE_RSHIFT, 54},
        {SDL_SCANCODE_PAUSE, 197},
        {SDL_SCANCODE_PRINTSCREEN, 183},
        {SDL_SCANCODE_INTERNATIONAL3, 125},
    };
    for (const auto& [scancode, code] : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(scancode));
        EXPECT_EQ(KeyCodeFromScancode(scancode), code);
    }
}

TEST(KeyCodes, UnknownAndOutOfRangeScancodesHaveNoKey) {
    EXPECT_EQ(KeyCodeFromScancode(SDL_SCANCODE_UNKNOWN), 0);
    EXPECT_EQ(KeyCodeFromScancode(-1), 0);
    // SDL_NUM_SCANCODES is one past the last valid scancode, so it catches a bounds check that is
    // off by one.
    EXPECT_EQ(KeyCodeFromScancode(SDL_NUM_SCANCODES), 0);
    EXPECT_EQ(KeyCodeFromScancode(100000), 0);
    // F24 lies within the range but has no key code, so a valid scancode can also give 0.
    EXPECT_EQ(KeyCodeFromScancode(SDL_SCANCODE_F24), 0);
}

TEST(KeyCodes, NoTwoDistinctKeysCollide) {
    // Aliases (two SDL names for one physical key) are the only allowed sharing.
    const std::set<std::pair<int, int>> aliases = {
        {SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSHASH},
        {SDL_SCANCODE_MUTE, SDL_SCANCODE_AUDIOMUTE},
    };
    int seen[256];
    // Holds the first scancode seen for each code. It starts at -1, since 0 is itself a scancode.
    std::fill(std::begin(seen), std::end(seen), -1);
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        const uint8_t code = KeyCodeFromScancode(scancode);
        if (code == 0) continue;
        if (seen[code] >= 0)
            EXPECT_TRUE(aliases.count({seen[code], scancode}))
                << SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) << " and "
                << SDL_GetScancodeName(static_cast<SDL_Scancode>(seen[code])) << " share "
                << int(code);
        else
            seen[code] = scancode;
    }
}

TEST(KeyCodes, EveryKnownVirtualKeyIsAKeyTheKeyboardCanPress) {
    // The set also contains the 0 of scancodes without a key; that does no harm, as virtual keys
    // giving 0 are skipped before the lookup.
    std::set<int> pressable;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
        pressable.insert(KeyCodeFromScancode(scancode));
    // The side-less shift, control and alt stand for their left keys; nothing else shares.
    const std::set<std::pair<int, int>> sideless = {{0x10, 0xA0}, {0x11, 0xA2}, {0x12, 0xA4}};
    int seen[256];
    std::fill(std::begin(seen), std::end(seen), -1);
    int known = 0;
    for (int key = 0; key < 256; ++key) {
        const uint8_t code = KeyCodeFromVirtualKey(key);
        if (code == 0) continue;
        ++known;
        EXPECT_TRUE(pressable.count(code)) << key;
        if (seen[code] >= 0)
            EXPECT_TRUE(sideless.count({seen[code], key})) << seen[code] << " and " << key;
        else
            seen[code] = key;
    }
    // 26 letters and 10 digits. The lower bound keeps a table that is mostly empty from passing,
    // since the loop alone would accept it.
    EXPECT_GE(known, 36); // at least the letters and digits
    EXPECT_EQ(KeyCodeFromVirtualKey('Q'), DIK_Q);
    EXPECT_EQ(KeyCodeFromVirtualKey(0x26), DIK_UP);
    EXPECT_EQ(KeyCodeFromVirtualKey(-1), 0);
    EXPECT_EQ(KeyCodeFromVirtualKey(256), 0);
}

// The reference's table of key codes: each code a key gives, once, under a name of its own.
TEST(KeyCodes, EveryCodeAKeyGivesHasOneName) {
    std::set<int> given;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
        if (const uint8_t code = KeyCodeFromScancode(scancode)) given.insert(code);
    const std::vector<KeyName> names = KeyNames();
    std::set<int> listed;
    std::set<std::string> texts;
    // Codes must be strictly greater than the one before, which rules out duplicates and disorder
    // at once, and starting from 0 also rules out an entry for "no key".
    int previous = 0;
    for (const KeyName& key : names) {
        SCOPED_TRACE(int(key.code));
        EXPECT_GT(key.code, previous) << "in increasing order, once each";
        previous = key.code;
        listed.insert(key.code);
        // This has to stop the test, because building a std::string from a null pointer on the
        // next line is undefined.
        ASSERT_NE(key.name, nullptr);
        EXPECT_NE(std::string(key.name), "");
        EXPECT_TRUE(texts.insert(key.name).second) << key.name << " names two codes";
    }
    // Comparing the sets works both ways: a code without a name fails, and so does a name for a
    // code that no key gives.
    EXPECT_EQ(listed, given);
    const std::pair<int, std::string> some[] = {
        {1, "Escape"}, {28, "Enter"}, {57, "Space"},      {30, "A"},           {11, "0"},
        {59, "F1"},    {200, "Up"},   {42, "Left Shift"}, {157, "Right Ctrl"},
    };
    for (const auto& [code, name] : some) {
        const auto found = std::find_if(names.begin(), names.end(),
                                        [&](const KeyName& k) { return k.code == code; });
        // Ends the test before the next line would dereference the end iterator.
        ASSERT_NE(found, names.end()) << code;
        EXPECT_EQ(found->name, name);
    }
}

} // namespace
} // namespace port::input
