#pragma once

#include "app/WindowModeSwitch.h"

#include <functional>
#include <string>
#include <vector>

// The package archives the program mounts from its folder, in mounting order: the first must
// mount, the others may be missing.
const std::vector<std::string>& PackageArchiveNames();

// Prepares the engine once the window exists, runs the boot script and starts the game thread.
// False, having said why on stderr, when the graphics device or a thread the game needs could
// not be made, or the boot script cannot be opened (nothing would run); Shutdown lets go of what
// was made.
bool Boot();

// The two halves of Boot: everything up to and including the boot script, on the main thread;
// then the game thread. A benchmark drives frames on the main thread after the first half.
bool BootEngine();
bool StartGameThread();

// The two steps of BootEngine: the devices, the VM with every binding and the engine System
// (false when no graphics device or none of the System's threads could be made); then the boot
// script (false, said on stderr, when it cannot be opened).
bool BootSystem();
bool RunBootScript();

// Gives libmise's window and process functions what they ask of the shell: ending the program
// through its normal shut-down, interruptible sleeps, minimising the window, key states and the
// pointer. Part of BootEngine; the window calls are handed to the main thread.
void InstallScriptShellHooks();

// Undoes Boot after the message loop has ended.
void Shutdown();

// Switches between window and full screen (Alt+Enter, and leaving full screen when the window
// loses the focus). Main thread; the scripts learn of it in the next update.
void ToggleWindowMode();
// The same on the given display.
void ToggleWindowMode(WindowModeSwitch::Display& display);

// The window gained or lost the focus: the scripts' isActiveWindow follows in the next update.
// Main thread.
void NoteWindowFocus(bool active);

// For tests that drive the whole program: runs on the main thread after the boot script, just
// before the game thread starts.
void SetBeforeGameThreadHook(std::function<void()> hook);
