/*
 * Edits one text from the key, character and input-method messages of a window. Begin resets the
 * entry and installs a hook whose messages go to HandleMessage, which answers whether each one was
 * consumed; GetState copies the result out for the engine. mutex_ guards one object's state and
 * g_windowsMutex guards the table from windows to objects, and neither is taken while the other is
 * held. Attach comes before Begin, because Begin hooks whichever window is stored at that moment.
 */
#include "platform/input/IME.h"

#include "platform/files/FailureReport.h"
#include "port/os/CodePage.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace VL4 {

namespace {

// Separate from mutex_, because FromWindow searches the table before it has an object to lock.
std::mutex g_windowsMutex;
// Callers hold g_windowsMutex for as long as they use the returned reference or an iterator into
// it.
std::map<IME::WindowHandle, IME*>& Windows() {
    static std::map<IME::WindowHandle, IME*> windows;
    return windows;
}

bool IsLead(char c) {
    return port::os::IsLeadByte(static_cast<unsigned char>(c), port::os::LeadBytes::Through0xFF);
}

} // namespace

// The hook keeps a bare pointer to this object, so a running entry has to end before the object
// goes away.
IME::~IME() {
    Detach();
}

void IME::Attach(WindowHandle w) {
    if (!w) return;
    Detach();
    {
        std::lock_guard lock(g_windowsMutex);
        // This replaces another object's entry for the same window: the last one attached is the
        // one FromWindow finds.
        Windows()[w] = this;
    }
    std::lock_guard lock(mutex_);
    window_ = w;
}

void IME::Detach() {
    // End comes first because it reads window_ to know which hook to remove; clearing window_
    // earlier would leave it with null.
    End();
    WindowHandle w;
    {
        std::lock_guard lock(mutex_);
        w = window_;
        window_ = nullptr;
    }
    if (!w) return;
    std::lock_guard lock(g_windowsMutex);
    auto it = Windows().find(w);
    // The entry may belong to an object attached to the same window later, and that one has to
    // stay.
    if (it != Windows().end() && it->second == this) Windows().erase(it);
}

void IME::Begin(bool open, const char* allowed) {
    WindowHandle w;
    {
        std::lock_guard lock(mutex_);
        // A second Begin changes nothing, so the running entry keeps its open flag, allowed
        // characters and composition.
        if (running_) return;
        running_ = true;
        open_ = open;
        allowed_ = allowed ? allowed : "";
        composition_.clear();
        attributes_.clear();
        finished_ = false;
        untakenSaid_.clear();
        w = window_;
    }
    // Outside the lock: the hook takes it, and setting the hook waits for a running one.
    port::ime::SetHook(w, [this](const port::ime::Message& m) { return HandleMessage(m); }, open);
}

void IME::End() {
    WindowHandle w;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // The text, the caret and finished_ are left as they are, so the engine can still read the
        // outcome after End.
        running_ = false;
        w = window_;
    }
    // The lock is already released here, since a message being handled may still need it to
    // finish.
    port::ime::RemoveHook(w);
}

void IME::GetState(std::string* text, std::string* comp, std::vector<std::uint8_t>* attrs,
                   int* caretOut) {
    // One lock covers all four copies, so the caret and the attributes belong to the texts
    // returned with them. Null pointers are skipped.
    std::lock_guard lock(mutex_);
    if (text) *text = text_;
    if (comp) *comp = composition_;
    if (attrs) *attrs = attributes_;
    if (caretOut) *caretOut = caret_;
}

// Walks from the first byte, because in CP932 a second byte can have the value of a lead byte and
// cannot be recognised alone. For the bytes 82 A0 41, position 1 gives 0, as the first character
// ends at 2, and position 2 gives 2.
int IME::CharacterStart(int position) const {
    int start = 0;
    while (start < position) {
        const int end = CharacterEnd(start);
        if (end > position) break;
        start = end;
    }
    return start;
}

// The result never passes the end of the text: a lead byte that is the last byte counts as a
// character of one byte.
int IME::CharacterEnd(int position) const {
    const int size = static_cast<int>(text_.size());
    if (position >= size) return size;
    return IsLead(text_[static_cast<std::size_t>(position)]) && position + 1 < size ? position + 2
                                                                                  : position + 1;
}

void IME::SetText(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    // The old caret may lie past the new text, which the clamp settles, or inside a two-byte
    // character, which CharacterStart settles. A caret of 1 in a text that now begins with a
    // two-byte character goes to 0.
    caret_ = CharacterStart(std::clamp(caret_, 0, static_cast<int>(text_.size())));
}

void IME::SetCursor(int position) {
    std::lock_guard lock(mutex_);
    caret_ = CharacterStart(std::clamp(position, 0, static_cast<int>(text_.size())));
}

bool IME::IsRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool IME::IsFinished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool IME::IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
}

IME* IME::FromWindow(WindowHandle w) {
    std::lock_guard lock(g_windowsMutex);
    auto it = Windows().find(w);
    // The table lock is gone once the caller has the pointer, so the caller must know that the
    // object stays alive.
    return it == Windows().end() ? nullptr : it->second;
}

void IME::InsertTyped(const std::string& character) {
    // Typing goes into the composition while there is one.
    if (!composition_.empty() || character.empty()) return;
    // The test goes byte by byte, and one byte missing from allowed_ drops the whole character.
    // With "0123456789" allowed, "7" is inserted and "a" is ignored.
    const bool allowed =
        allowed_.empty() || std::all_of(character.begin(), character.end(), [&](char c) {
            return allowed_.find(c) != std::string::npos;
        });
    if (!allowed) return;
    text_.insert(static_cast<std::size_t>(caret_), character);
    caret_ += static_cast<int>(character.size());
}

void IME::CaretLeft() {
    // caret_ - 1 is the last byte of the previous character, and CharacterStart goes back to its
    // first. After one two-byte character, caret 2 becomes CharacterStart(1), which is 0.
    caret_ = caret_ > 0 ? CharacterStart(caret_ - 1) : 0;
}

void IME::CaretRight() {
    caret_ = CharacterEnd(caret_);
}

// At the end of the text CharacterEnd returns the caret itself, so nothing is erased.
void IME::DeleteAtCaret() {
    const int end = CharacterEnd(caret_);
    text_.erase(static_cast<std::size_t>(caret_), static_cast<std::size_t>(end - caret_));
}

void IME::SetComposition(const port::ime::Message& message) {
    composition_ = message.text;
    attributes_ = message.attributes;
}

void IME::TakeResult(const std::string& result) {
    text_.insert(static_cast<std::size_t>(caret_), result);
    caret_ += static_cast<int>(result.size());
    // InsertTyped ignores characters while a composition exists, so clearing it lets plain typing
    // in again.
    composition_.clear();
    attributes_.clear();
}

bool IME::HandleMessage(const port::ime::Message& message) {
    using port::ime::MessageKind;
    // Handled before the lock is taken, because SayUntaken takes the same mutex, which is not
    // recursive.
    if (message.kind == MessageKind::Untaken) {
        SayUntaken(message);
        return true;
    }
    std::lock_guard lock(mutex_);
    switch (message.kind) {
    case MessageKind::KeyDown:
        switch (message.key) {
        case port::ime::VK_BACK:
            // Backspace is a step left followed by a delete. At the start of the text it does
            // nothing but is still consumed.
            if (caret_ > 0) {
                CaretLeft();
                DeleteAtCaret();
            }
            return true;
        case port::ime::VK_DELETE:
            DeleteAtCaret();
            return true;
        case port::ime::VK_RETURN:
        case port::ime::VK_SEPARATOR:
            // This is only a flag: the hook stays and later messages can still edit the text until
            // the engine calls End.
            finished_ = true;
            return true;
        case port::ime::VK_LEFT:
            CaretLeft();
            return true;
        case port::ime::VK_RIGHT:
            CaretRight();
            return true;
        default:
            return false;
        }
    case MessageKind::Char:
        switch (message.key) {
        // Backspace (8) did its work as a key down, so its character, like the tab (9), is
        // swallowed and not inserted.
        case 8:
        case 9:
            return true;
        case 13:
            finished_ = true;
            return false;
        // Escape finishes the entry here and not as a key down, where it falls into the default
        // case.
        case 27:
            finished_ = true;
            return true;
        default:
            InsertTyped(message.text);
            return true;
        }
    case MessageKind::Composition:
        SetComposition(message);
        return true;
    case MessageKind::Result:
        TakeResult(message.text);
        return true;
    case MessageKind::Untaken:
        return true;
    }
    return false;
}

void IME::SayUntaken(const port::ime::Message& message) {
    {
        // A composition shows the same character again with every letter typed after it.
        std::lock_guard lock(mutex_);
        if (!untakenSaid_.insert(message.text).second) return;
    }
    // Sixteen bytes hold even eight hex digits: "U+", the digits and the final zero make 11. The
    // lock is released by now, so the report does not hold up the engine's calls.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(message.key));
    ReportFailure("text entry", "\"" + message.text + "\" (" + code +
                                    ") cannot be taken: the game's text (Shift-JIS) cannot "
                                    "hold it");
}

} // namespace VL4
