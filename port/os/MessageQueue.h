#pragma once

#include <SDL.h>
#include <functional>
#include <string>

// The main thread's message loop. SDL's window and event calls belong to the thread that
// started the desktop session (Init); this is that thread's queue of events, timers and calls
// sent from other threads, in the way a window thread serves its messages.
//
// Calls from other threads (RunOnMainThread) stand for messages sent to the window: the caller
// blocks until the main thread has run the call. The rule that keeps this free of deadlocks:
//
//   The main thread never blocks on a lock that another thread may hold while it waits in
//   RunOnMainThread. Where the main thread needs such a lock (the render mutex, the mode lock),
//   it takes it through ServeCallsUntil, which keeps serving calls while it waits.
//
// So a game thread that holds the render mutex and asks the main thread to reset the display
// gets its answer even while the main thread is waiting for that mutex. Once the message loop
// has ended (GetMessage returned false) or the session is shut down, calls are refused at once,
// so a thread that asks during shut-down is not left waiting for a loop that no longer runs.
namespace port::os {

// Starts SDL video and events on the calling thread, which becomes the main thread, and opens
// the queue to calls. False, with the reason in *whyNot, when no video driver can be started,
// and when the video library fell back on a driver without a display that nobody asked for
// (SDL_VIDEODRIVER offscreen or dummy): a display that is named but cannot be reached is never
// played around unseen.
bool Init(std::string* whyNot = nullptr);

// True for the video drivers that play without a display: offscreen and dummy.
bool IsHeadlessVideoDriver(const char* name);

// Refuses further calls, drops the timers and stops SDL video. Main thread, after the windows
// are gone.
void Shutdown();

// True on the thread that called Init.
bool IsMainThread();

// Main thread: waits for the next event (blocking, no spinning), serving calls from other
// threads and raising due timers meanwhile. Returns false when the quit message posted by
// PostQuitMessage is reached; from then on calls are refused. The text an event points to (a
// long composition's) lasts until the next call.
bool GetMessage(SDL_Event& event);

// Main thread: the next GetMessage returns false.
void PostQuitMessage();

// Main thread: raises an event of TimerEventType with user.code = id every periodMs
// milliseconds, starting periodMs from now; setting an id again restarts it. Ticks that fall
// due while the loop is busy are raised once, not queued up.
void SetTimer(int id, unsigned periodMs);
void KillTimer(int id);
Uint32 TimerEventType();

// Runs CALL on the main thread and waits for it to finish. On the main thread it runs at once.
// True when CALL ran; false, without running it, when the main thread no longer serves calls
// (before Init, after the loop ended, after Shutdown), or when it threw. See the rule above.
bool RunOnMainThread(const std::function<void()>& call);

// Main thread: serves calls from other threads until ACQUIRE answers true. ACQUIRE must not
// block: pass a try-lock, e.g. [&] { return mutex.try_lock(); }. On any other thread it
// simply retries ACQUIRE.
void ServeCallsUntil(const std::function<bool()>& acquire);

} // namespace port::os
