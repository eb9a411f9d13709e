// Text entry state of one window. Begin starts an entry; the window's text events fill the
// result and composition; the engine reads them with GetState and may edit them.
#pragma once

#include <cstdint>
#include <mutex>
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
    // Starts an entry unless one is running: keeps the allowed characters (null: any), closes
    // the conversion when open is false, clears the result and the finished flag.
    void Begin(bool open, const char* allowed);
    void GetState(std::string* text, std::string* composition,
                  std::vector<std::uint8_t>* attributes, int* caret);
    // Replaces the result and keeps the caret inside it.
    void SetText(const std::string& text);
    // Keeps the caret inside the result and off the second byte of a double-byte character.
    void SetCursor(int position);

    bool IsRunning();
    bool IsFinished();
    bool IsOpen();
    // The IME bound to a window, or null.
    static IME* FromWindow(WindowHandle window);

    // Fields the engine touches.
    WindowHandle window = nullptr;
    void* inputContext = nullptr;
    void* hook = nullptr; // non-null while an entry is running
    std::string result;
    std::string composition;
    std::vector<std::uint8_t> attributes;
    int caret = 0;
    bool finished = false;

private:
    int ClampCaret(int position) const;

    std::mutex mutex_;
    std::string allowed_;
    bool anyAllowed_ = true;
    bool open_ = false;
};

} // namespace VL4
