#pragma once

// Prepares the engine once the window exists and starts the game thread; true on every path.
bool Boot();

// Undoes Boot after the message loop has ended.
void Shutdown();

// Switches between window and full screen (Alt+Enter, and leaving full screen when the window
// loses the focus). Main thread.
void ToggleWindowMode();
