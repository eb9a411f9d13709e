#include "port/os/Window.h"

#include "port/os/CodePage.h"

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

Window::Window(SDL_Window* window) : window_(window), id_(SDL_GetWindowID(window)) {}

Window::~Window() {
    if (window_) SDL_DestroyWindow(window_);
}

void Window::SetTitle(std::string_view titleCp932) {
    std::string title;
    Cp932ToUtf8(titleCp932, &title, BadText::Mark);
    SDL_SetWindowTitle(window_, title.c_str());
}

bool Window::IsFullScreen() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool Window::IsMinimized() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::HasFocus() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::Activate() {
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
}

void Window::CloseInputMethod() {
    SDL_StopTextInput();
}

void Window::PointerPosition(int& x, int& y) const {
    if (SDL_GetMouseFocus() == window_) {
        SDL_GetMouseState(&x, &y);
        return;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window_, &wx, &wy);
    x = gx - wx;
    y = gy - wy;
}

void Window::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    SDL_HideWindow(window_);
}

} // namespace port::os
