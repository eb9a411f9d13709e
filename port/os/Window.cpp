/*
 * Wraps one SDL window from creation to release. Titles arrive in code page 932 and go to SDL as
 * UTF-8, and the state queries read SDL's flags at each call instead of keeping copies. Destroy
 * only hides the window and marks it, while the destructor frees it, and both leave SDL alone once
 * the display is lost.
 */
#include "port/os/Window.h"

#include "port/os/CodePage.h"
#include "port/os/DisplayWatch.h"

#include <string>

namespace port::os {

std::shared_ptr<Window> Window::Create(std::string_view titleCp932, int clientWidth,
                                       int clientHeight) {
    if (clientWidth <= 0 || clientHeight <= 0) return nullptr;
    std::string title;
    Cp932ToUtf8(titleCp932, &title, BadText::Mark);
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                         clientWidth, clientHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) return nullptr;
    return std::shared_ptr<Window>(new Window(window));
}

Window::Window(SDL_Window* window) : m_window(window), m_id(SDL_GetWindowID(window)) {}

Window::~Window() {
    // A window on a display that went away went with it; SDL would wait for the display's answer.
    if (m_window && !IsDisplayLost()) SDL_DestroyWindow(m_window);
}

void Window::SetTitle(std::string_view titleCp932) {
    std::string title;
    Cp932ToUtf8(titleCp932, &title, BadText::Mark);
    SDL_SetWindowTitle(m_window, title.c_str());
}

bool Window::IsFullScreen() const {
    return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool Window::IsMinimized() const {
    return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::HasFocus() const {
    return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::Minimize() {
    SDL_MinimizeWindow(m_window);
}

void Window::Activate() {
    SDL_RaiseWindow(m_window);
    SDL_SetWindowInputFocus(m_window);
}

void Window::CloseInputMethod() {
    SDL_StopTextInput();
}

void Window::PointerPosition(int& x, int& y) const {
    // SDL_GetMouseState counts from the window that has the mouse, so it serves only while that is
    // this one.
    if (SDL_GetMouseFocus() == m_window) {
        SDL_GetMouseState(&x, &y);
        return;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(m_window, &wx, &wy);
    // With the pointer at 500 and the window at 620, x is -120: left of the client area.
    x = gx - wx;
    y = gy - wy;
}

void Window::Destroy() {
    if (m_destroyed) return;
    // Set even when the display is lost, so IsDestroyed answers the same either way.
    m_destroyed = true;
    if (!IsDisplayLost()) SDL_HideWindow(m_window);
}

} // namespace port::os
