#include "port/ime/TextEntry.h"

#include "port/os/CodePage.h"
#include "port/os/MessageQueue.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

namespace port::ime {

namespace {

struct HookState {
    Hook hook;
    bool compose = false;
    bool composing = false; // a composition is showing
    // The composition as SDL sent it (UTF-8), and, while its rest may still come in a piece of
    // its own, the number of characters it has so far; -1 otherwise.
    std::string editing;
    Sint32 piecesEnd = -1;
};

// The hooks by window. The lock is held while a hook runs, so RemoveHook waits for it.
std::mutex g_hooksMutex;
std::map<SDL_Window*, HookState>& Hooks() {
    static std::map<SDL_Window*, HookState> hooks;
    return hooks;
}

void SetTextInput(bool on) {
    // SDL's window calls belong to the main thread; without one serving calls nothing changes.
    port::os::RunOnMainThread([on] {
        if (on) {
            // A composition longer than an editing event holds comes whole, as
            // SDL_TEXTEDITING_EXT, rather than in pieces that say nothing of what is converted.
            SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
            SDL_StartTextInput();
        } else
            SDL_StopTextInput();
    });
}

std::uint32_t VirtualKey(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_BACKSPACE:
        return VK_BACK;
    case SDL_SCANCODE_TAB:
        return VK_TAB;
    case SDL_SCANCODE_RETURN:
        return VK_RETURN;
    case SDL_SCANCODE_KP_ENTER:
        return VK_SEPARATOR;
    case SDL_SCANCODE_ESCAPE:
        return VK_ESCAPE;
    case SDL_SCANCODE_LEFT:
        return VK_LEFT;
    case SDL_SCANCODE_RIGHT:
        return VK_RIGHT;
    case SDL_SCANCODE_DELETE:
        return VK_DELETE;
    default:
        return kOtherKey;
    }
}

// The control character a key types, or 0.
std::uint32_t ControlChar(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_BACKSPACE:
        return 8;
    case SDL_SCANCODE_TAB:
        return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

// The length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t Utf8Length(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// One character of UTF-8 text and its CP932 form, empty where CP932 cannot hold it.
struct Character {
    std::string_view utf8;
    std::string cp932;
};

// The characters of UTF-8 text; the text must outlive them.
std::vector<Character> Cp932Characters(std::string_view text) {
    std::vector<Character> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])),
                                       text.size() - i);
        Character c{text.substr(i, n), {}};
        if (!port::os::Utf8ToCp932(c.utf8, &c.cp932, port::os::BadText::Fail)) c.cp932.clear();
        out.push_back(std::move(c));
        i += n;
    }
    return out;
}

// The characters of UTF-8 text, as SDL counts them for an edit's start and length.
Sint32 CharacterCount(std::string_view text) {
    Sint32 count = 0;
    for (std::size_t i = 0; i < text.size(); i += Utf8Length(static_cast<unsigned char>(text[i])))
        ++count;
    return count;
}

// SDL cuts a long composition before the first character that does not fit in an editing
// event's 31 bytes, so a piece with more after it holds at least this many.
constexpr std::size_t kFullPiece = SDL_TEXTEDITINGEVENT_TEXT_SIZE - 4;

bool Deliver(HookState& state, const Message& message) {
    return state.hook && state.hook(message);
}

// The characters CP932 cannot hold are left out of what the hook is given; it hears of each.
void DeliverUntaken(HookState& state, const std::vector<Character>& characters) {
    for (const Character& c : characters) {
        if (!c.cp932.empty()) continue;
        Message untaken;
        untaken.kind = MessageKind::Untaken;
        untaken.key = port::os::Utf8CodePoint(c.utf8);
        untaken.text = c.utf8;
        Deliver(state, untaken);
    }
}

bool KeyDown(HookState& state, const SDL_KeyboardEvent& key) {
    // With Alt held a key is a system key the application handles (Alt+Enter switches the
    // window mode); with Ctrl it is a shortcut, not text.
    if ((key.keysym.mod & (KMOD_ALT | KMOD_CTRL)) != 0) return false;
    // The input method has the keys while it shows a composition.
    if (state.composing) return true;
    Message down;
    down.key = VirtualKey(key.keysym.scancode);
    bool consumed = Deliver(state, down);
    if (const std::uint32_t c = ControlChar(key.keysym.scancode)) {
        Message typed;
        typed.kind = MessageKind::Char;
        typed.key = c;
        typed.text.assign(1, static_cast<char>(c));
        consumed = Deliver(state, typed) || consumed;
    }
    return consumed;
}

bool TextInput(HookState& state, const char* utf8) {
    const std::vector<Character> characters = Cp932Characters(utf8 ? utf8 : "");
    state.editing.clear();
    state.piecesEnd = -1;
    DeliverUntaken(state, characters);
    if (state.composing) {
        state.composing = false;
        Message result;
        result.kind = MessageKind::Result;
        for (const Character& c : characters)
            result.text += c.cp932;
        return Deliver(state, result);
    }
    for (const Character& c : characters) {
        if (c.cp932.empty()) continue;
        Message typed;
        typed.kind = MessageKind::Char;
        typed.key = static_cast<unsigned char>(c.cp932[0]);
        typed.text = c.cp932;
        Deliver(state, typed);
    }
    return true;
}

// The composition, whole as SDL sends it when asked to (a long one as SDL_TEXTEDITING_EXT):
// `start` and `length` are then the characters being converted (a length of -1: none, `start`
// is the cursor). Where it sends a long one in pieces instead, each piece has the characters
// before it as its start and its own as its length, and says nothing of what is converted. A
// piece that begins where a full one ended is the rest of that composition; a whole
// composition never looks so, since its converted part would reach past its end.
bool TextEditing(HookState& state, const char* utf8, Sint32 start, Sint32 length) {
    if (!state.compose) return true;
    const std::string_view text(utf8 ? utf8 : "");
    const Sint32 count = CharacterCount(text);
    const bool rest = count > 0 && start > 0 && start == state.piecesEnd && length == count;
    Sint32 convertedFrom = start;
    Sint32 convertedTo = length > 0 ? start + length : start;
    if (rest) {
        state.editing += text;
        convertedFrom = convertedTo = 0;
    } else {
        state.editing = text;
    }
    const bool piece = rest || (start == 0 && length == count);
    state.piecesEnd = piece && text.size() >= kFullPiece ? start + count : -1;

    const std::vector<Character> characters = Cp932Characters(state.editing);
    DeliverUntaken(state, characters);
    Message composition;
    composition.kind = MessageKind::Composition;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const Sint32 at = static_cast<Sint32>(i);
        const bool converted = at >= convertedFrom && at < convertedTo;
        composition.text += characters[i].cp932;
        composition.attributes.insert(composition.attributes.end(), characters[i].cp932.size(),
                                      converted ? ATTR_TARGET_CONVERTED : ATTR_INPUT);
    }
    state.composing = !composition.text.empty();
    return Deliver(state, composition);
}

Uint32 EventWindowId(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    case SDL_TEXTINPUT:
        return event.text.windowID;
    case SDL_TEXTEDITING:
        return event.edit.windowID;
    case SDL_TEXTEDITING_EXT:
        return event.editExt.windowID;
    default:
        return 0;
    }
}

} // namespace

void SetHook(SDL_Window* window, Hook hook, bool compose) {
    if (!window) return;
    {
        std::lock_guard lock(g_hooksMutex);
        HookState& state = Hooks()[window] = HookState{};
        state.hook = std::move(hook);
        state.compose = compose;
    }
    SetTextInput(true);
}

void RemoveHook(SDL_Window* window) {
    if (!window) return;
    bool removed = false;
    {
        std::lock_guard lock(g_hooksMutex);
        removed = Hooks().erase(window) != 0;
    }
    if (removed) SetTextInput(false);
}

bool FilterEvent(const SDL_Event& event) {
    const Uint32 id = EventWindowId(event);
    if (id == 0) return false;
    std::lock_guard lock(g_hooksMutex);
    if (Hooks().empty()) return false;
    auto it = Hooks().find(SDL_GetWindowFromID(id));
    if (it == Hooks().end()) return false;
    HookState& state = it->second;
    switch (event.type) {
    case SDL_KEYDOWN:
        return KeyDown(state, event.key);
    case SDL_TEXTINPUT:
        return TextInput(state, event.text.text);
    case SDL_TEXTEDITING:
        return TextEditing(state, event.edit.text, event.edit.start, event.edit.length);
    case SDL_TEXTEDITING_EXT:
        return TextEditing(state, event.editExt.text, event.editExt.start, event.editExt.length);
    default:
        return false;
    }
}

} // namespace port::ime
