#pragma once

#include <SDL.h>
#include <memory>
#include <string_view>

namespace port::os {

// The game window: a fixed client size, a caption with system menu and minimise box, and no
// resizing frame. It is made for OpenGL, so the graphics device can make its context on it.
// Every member runs on the main thread (see MessageQueue.h for calls from other threads).
class Window {
public:
    // Opens and shows a window with the given client size at the desktop's default place.
    // The title is CP932 text. Empty on failure. Needs Init.
    static std::shared_ptr<Window> Create(std::string_view titleCp932, int clientWidth,
                                          int clientHeight);

    // Frees the window. Only once nothing draws into it any more.
    ~Window();

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    SDL_Window* Handle() const { return m_window; }
    Uint32 Id() const { return m_id; }

    void SetTitle(std::string_view titleCp932);

    bool IsFullScreen() const;
    bool IsMinimized() const;
    bool HasFocus() const;

    // Brings the window to the front and gives it the keyboard.
    void Activate();
    // Minimises the window (to the task bar, as the desktop does it).
    void Minimize();

    // Turns text input off, so keys arrive as keys, not as composed text.
    void CloseInputMethod();

    // The pointer's position relative to the client area, also when it lies outside.
    void PointerPosition(int& x, int& y) const;

    // Takes the window off the desktop for good. The window object itself stays until it is
    // released, since another thread may still be drawing into it.
    void Destroy();
    bool IsDestroyed() const { return m_destroyed; }

private:
    explicit Window(SDL_Window* window);

    SDL_Window* m_window = nullptr;
    Uint32 m_id = 0;
    bool m_destroyed = false;
};

} // namespace port::os
