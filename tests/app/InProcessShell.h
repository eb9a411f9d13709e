// The whole shell booted in the test's own process, the way the program's entry runs it.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>

namespace AppTest {

// Boots the shell on folder/kst.pak with folder as the current directory, pumps the window's
// messages until the game ends itself (demo.ini's frames, for the demo) and shuts the shell down.
// `eachUpdate`, when set, runs on the game thread in every update after the scripts' own, with
// the update's number (1 for the first); `afterBootScript`, when set, runs once on the main
// thread between the boot script and the game thread's start. Failures are the test's; on every
// way out the process is left as it was found: current directory, current package set, window
// and desktop session, the game-thread hook, and the shell's quit request and flag.
void RunShellInProcess(const std::string& folder, std::function<void(int update)> eachUpdate,
                       std::function<void()> afterBootScript = {});

// A key going down or up, for the input hub, which reads its scan code.
SDL_Event KeyEvent(SDL_Scancode code, bool down);

// The PrintScreen key going down or up: held across one update it takes one screenshot into the
// game folder's ss/.
SDL_Event PrintScreenKey(bool down);

} // namespace AppTest
