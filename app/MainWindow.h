#pragma once

#include <SDL.h>

#include <string>

// The game window and the main thread's message loop.

// Starts the desktop session on this thread, with no window yet; the class name becomes the
// application's name on the desktop. False, with the reason in *whyNot, when no video driver
// can be started, or no display reached where headless play was not asked for.
bool StartDesktopSession(const char* className, std::string* whyNot = nullptr);

// Starts the desktop session on this thread unless it already did, and opens the window with
// the given client size (recorded in AppState.windowWidth/windowHeight). The title is CP932
// text. False, with the reason in *whyNot, when either step fails.
bool CreateMainWindow(int width, int height, const char* className, const char* titleCp932,
                      std::string* whyNot = nullptr);

// The window procedure: what the window itself does with each event of the session.
void MainWndProc(const SDL_Event& event);

// Runs the main thread's message loop until the window is destroyed; returns 0.
int PumpMessages();

// Takes the window off the desktop and ends the message loop. Main thread only: another
// thread asks for it with port::os::RunOnMainThread.
void DestroyMainWindow();
