#pragma once

// What the game window asks of the desktop as a whole. Main thread.
namespace port::os {

// Shows the standard arrow pointer.
void ShowPointer();
void HidePointer();
bool IsPointerShown();

// While inhibited, neither the screen saver nor display power saving starts.
void InhibitScreenSaver(bool inhibit);

} // namespace port::os
