#pragma once
// The shell's side of the scripts: the functions and the flag the shell puts in the main VM's
// root table, and the script half of Alt+Enter.
#include "squirrel/include/squirrel.h"

#include <functional>
#include <mutex>
#include <shared_mutex>

struct AppState;

// ExitGame, SetWindowMode, SetWindowText, GetFPS, GetCount, Sleep, SkipRender, GetResolution,
// IsFullScreen, and the flag isActiveWindow (false).
void RegisterAppFunctions(HSQUIRRELVM vm);

// Calls the root-table function SaveSystemConfig with the root table as `this`, when there is
// one. A failing call is reported by the VM's own error handling and goes no further.
void CallSaveSystemConfig(HSQUIRRELVM vm);

// Records a display-mode switch for the scripts: `config_data.window_mode` becomes 1 (full
// screen) or 0, and SaveSystemConfig is called, only when the table and the slot exist and the
// slot is not null. Game thread (the VM's thread).
void StoreWindowMode(HSQUIRRELVM vm, bool fullScreen);

// Sets the root-table flag isActiveWindow. Game thread.
void StoreActiveWindow(HSQUIRRELVM vm, bool active);

// The mode lock taken shared, once per thread: the frame update holds it while scripts run, and
// SetWindowMode, called from those scripts, must not take it a second time.
class ModeLockShared {
public:
    explicit ModeLockShared(std::shared_mutex& lock);
    ~ModeLockShared();
    ModeLockShared(const ModeLockShared&) = delete;
    ModeLockShared& operator=(const ModeLockShared&) = delete;

private:
    std::shared_mutex* m_lock = nullptr;
};

// Main thread: takes a lock the game thread may hold while it waits for the main thread (a
// window call, or a device call such as a display reset), serving those calls meanwhile.
void LockServingCalls(std::mutex& mutex);
void LockSharedServingCalls(std::shared_mutex& mutex);

// Main thread: waits until `done` answers true, serving the game thread's window and device
// calls meanwhile.
void WaitServingCalls(const std::function<bool()>& done);
