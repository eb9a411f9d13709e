#pragma once

#include <SDL.h>

// The game window and the main thread's message loop.

// Starts the desktop session on this thread, with no window yet; the class name becomes the
// application's name on the desktop. False when no video driver can be started.
bool StartDesktopSession(const char* className);

// Starts the desktop session on this thread unless it already did, and opens the window with
// the given client size (recorded in AppState.windowWidth/windowHeight). The title is CP932
// text. False when either step fails.
bool CreateMainWindow(int width, int height, const char* className, const char* titleCp932);

// The window procedure: what the window itself does with each event of the session.
void MainWndProc(const SDL_Event& event);

// Runs the main thread's message loop until the window is destroyed; returns 0.
int PumpMessages();

// Takes the window off the desktop and ends the message loop. Main thread only: another
// thread asks for it with port::os::RunOnMainThread.
void DestroyMainWindow();
