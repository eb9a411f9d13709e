// Text entry of one window. Begin starts an entry: the window's keys, typed characters and
// input-method composition edit a CP932 text with a caret until Enter or Escape marks it
// finished; End stops it. The engine reads the state with GetState and may edit it. The hook
// runs on the window's thread, the engine on the game thread; one lock guards the state.
#pragma once

#include "port/ime/TextEntry.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct SDL_Window;

namespace VL4 {

class IME {
public:
    using WindowHandle = SDL_Window*;

    IME() = default;
    ~IME();
    IME(const IME&) = delete;
    IME& operator=(const IME&) = delete;

    // Binds the state to the window; one IME per window.
    void Attach(WindowHandle window);
    // Ends a running entry and unbinds the window.
    void Detach();
    // Starts an entry unless one is running: keeps the allowed characters (null or empty:
    // any), lets the input method compose only when open, drops the composition and clears the
    // finished flag. The text and the caret stay from the last entry.
    void Begin(bool open, const char* allowed);
    // Stops a running entry; the window's events reach the window again.
    void End();
    // One attribute a byte of the composition.
    void GetState(std::string* text, std::string* composition,
                  std::vector<std::uint8_t>* attributes, int* caret);
    // Replaces the text and keeps the caret inside it.
    void SetText(const std::string& text);
    // Puts the caret at the start of the character the position lies in, inside the text.
    void SetCursor(int position);

    bool IsRunning();
    bool IsFinished();
    bool IsOpen();
    // The IME bound to a window, or null.
    static IME* FromWindow(WindowHandle window);

    // What a running entry does with a message of its window: whether it is consumed.
    bool HandleMessage(const port::ime::Message& message);

private:
    // Editing steps; the lock is held.
    void InsertTyped(const std::string& character);
    void CaretLeft();
    void CaretRight();
    void DeleteAtCaret();
    void SetComposition(const port::ime::Message& message);
    void TakeResult(const std::string& result);
    // Says once an entry that a character typed or composed cannot be taken into the text.
    void SayUntaken(const port::ime::Message& message);
    // The start of the character that the byte at `position` belongs to.
    int CharacterStart(int position) const;
    // One past the character that starts at `position`.
    int CharacterEnd(int position) const;

    std::mutex mutex_;
    WindowHandle window_ = nullptr;
    bool running_ = false;
    std::string text_;
    std::string composition_;
    std::vector<std::uint8_t> attributes_;
    std::string allowed_;
    std::set<std::string> untakenSaid_; // the characters said so in this entry
    bool finished_ = false;
    bool open_ = false;
    int caret_ = 0;
};

} // namespace VL4
