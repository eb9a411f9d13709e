#pragma once
// The game window's display going away under the game. The X display library's own answer to a
// lost connection (the server ended, the client killed) or to a request about a window that is
// no longer there (destroyed by another client) is to exit() the process on whichever thread
// noticed, under the threads still drawing. Here the game is asked to end instead, in order, as
// when its window is closed; a refused request about anything else (a screen change the window
// outlived) is survived. A Wayland compositor that ends is said the same way. Once the display
// is lost, nothing may go through its connection again (a swap, a context made current, a
// window call): the window system's drivers act on what the dead connection leaves behind.

namespace port::os {

class Window;

// Before the video library opens its connection to a display: a request the display refuses
// is the program's to judge (and survive) until that connection is closed. The video library
// gives back, as it closes the connection, the handler it found in place as it opened it: the
// display library's own would end the process for a refusal that arrives only then.
void JudgeRefusedRequests();

// Main thread, once the window exists: from here on a lost display says so on stderr in one
// line and calls onLost (once, on any thread, inside the display library: it must not call into
// the window system). Nothing where the window is on neither an X nor a Wayland display.
void WatchDisplay(const Window& window, void (*onLost)());

// Whether the display was lost. Any thread.
bool IsDisplayLost();

} // namespace port::os
