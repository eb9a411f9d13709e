#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Text entry over SDL's text input and editing events, in the shape of a window's input method.
// While a hook is set for a window, the events meant for that window become text-entry messages
// (keys, typed characters, the composition and what it turns into; all text in CP932) that the
// hook sees before the window procedure; the window never sees an event the hook consumes.
namespace port::ime {

// Virtual key codes of the keys text entry acts on; every other key arrives as kOtherKey.
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
inline constexpr std::uint32_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint32_t kOtherKey = 0xFF;

// Composition attributes, one per byte: typed and not converted yet; part of the clause being
// converted.
inline constexpr std::uint8_t ATTR_INPUT = 0;
inline constexpr std::uint8_t ATTR_TARGET_CONVERTED = 1;

enum class MessageKind {
    KeyDown,     // key: the virtual key code. Keys that type a control character (backspace,
                 // tab, enter, escape) are followed by a Char message with that character.
    Char,        // text: one typed character, one or two bytes; key: its first byte
    Composition, // text: the composition (empty once it is gone); attributes: one per byte
    Result,      // text: what the composition was turned into
    Untaken,     // text: a character (UTF-8) typed or composed that CP932 cannot hold, left out
                 // of the text and the composition; key: its code point
};

struct Message {
    MessageKind kind = MessageKind::KeyDown;
    std::uint32_t key = 0;
    std::string text;
    std::vector<std::uint8_t> attributes;
};

// Answers whether the message is consumed.
using Hook = std::function<bool(const Message&)>;

// Sets the window's hook, replacing one set before, and turns text input on. With compose false
// the input method makes no composition: only typed characters arrive.
void SetHook(SDL_Window* window, Hook hook, bool compose);

// Removes the window's hook and turns text input off. Once it returns the hook is not running
// and never runs again, so its owner may go.
void RemoveHook(SDL_Window* window);

// The message pump's filter, before the window procedure: hands the event to the hook of the
// window it is meant for, as messages. True when the hook consumed it.
bool FilterEvent(const SDL_Event& event);

} // namespace port::ime
