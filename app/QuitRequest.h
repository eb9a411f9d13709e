#pragma once
// How the program ends when it is asked to from outside (a termination signal, the window
// closed): the request reaches the frame loop and a script's Sleep at once, and when the program
// has not ended within kGrace (a script or plug-in call that never returns, while the game runs
// or while the program lets go of what the game used), the process ends anyway, with one line on
// stderr and exit code 0. The end the scripts ask for (ExitGame, ExitApp) makes the same request
// once the frame that asked has finished, so it is bounded too. The grace time covers the whole
// end, up to the process's last instant: the exit handlers, the loader unloading plug-ins and the
// flush of an output nobody reads included. Every file the engine writes is replaced whole, so
// ending this way leaves no half-written file behind.
//
// The grace time counts the game's own time: time the threads the end waits for spent ready to
// run while other work held the CPUs moves the deadline on, so a game on a busy machine ends in
// order instead of being cut short. Those are the thread running the scripts (the main thread
// during the boot script, then the game thread), and, while the engine is still being set up and
// once the game thread has left its loop, every thread of the process, as the main thread then
// waits on the others in turn; of several, the one kept waiting longest counts, never their sum.
// A script that spins or is blocked in a call still runs out of its grace time, and on a machine
// too busy to let the game run, the program ends kWallLimit after the request by the clock. A
// second SIGTERM or SIGINT ends it at once, when it comes more than kTogether after the first
// signal: those that arrive together are one request, delivered twice (a launcher passing its
// SIGTERM on while the session signals its whole group). A SIGHUP never does (a terminal that
// closes sends two, its shell's and the kernel's, for one request). Once asked to end, the
// program is not stopped by what it writes to a terminal that stops its background jobs' output.
#include <chrono>
#include <functional>
#include <string>

namespace QuitRequest {

inline constexpr std::chrono::seconds kGrace{3};
inline constexpr std::chrono::seconds kWallLimit{30};
// Termination signals that arrive within this time of the first are the one request it began:
// closer together than anyone asks twice.
inline constexpr std::chrono::milliseconds kTogether{500};
// The reason a forced end names when the program itself started its end: the scripts asked
// (ExitGame, ExitApp), or main is on its way out.
inline constexpr char kAskedToEnd[] = "the program was asked to end";

// The program's own process only (the first thing main does, on the thread that then sets the
// engine up): termination signals become requests from here on, and a request ends the process
// once the grace time has run out; a write to an output whose reader has gone fails instead of
// ending the process. Without it (the shell driven in-process by tests) requests only set the
// flags. False, with the system's reason in *whyNot, when the thread that watches over the end
// could not be started: nothing is installed then.
bool InstallForProcess(std::string* whyNot = nullptr);

// Before anything else of the process runs (libraries' and statics' set-up come before main):
// termination signals wait until InstallForProcess takes them, so one that comes that early
// ends the program in order, with exit code 0 and no script run. Async-signal-safe.
void HoldSignalsUntilInstalled();

// Main thread, once the window exists: the window closed and the session's quit event are
// requests as soon as they are queued, even while the main thread is busy running scripts, and
// so is the display lost (its connection closed, the window taken off it by another client).
void WatchWindow();

// Asks the program to end: AppState.quit is set, every Sleep wakes, and the grace time and the
// wall-clock bound start (for the first request only, whose reason a forced end names). Any
// thread.
void Request(const char* reason);
// Whether the program was asked to end, by a request or by a signal not yet turned into one.
bool IsRequested();

// Runs work with the grace time and the clock's bound moved on by as long as it takes: work that
// belongs to the build rather than to the game (a sanitizer build's leak check), which must not
// use up the game's grace time.
void OutsideTheGrace(const std::function<void()>& work);

// The game thread once its loop has ended (the frame under way finished), or the main thread
// after the boot script: when the scripts asked the program to end (ExitGame, ExitApp), the grace
// time starts now, so what follows (letting go of the device, closing the window) cannot keep
// the program.
void GameAsked();

// Main thread, just before the boot script runs: the thread that runs it is counted.
void ScriptsStart();

// Main thread, as it starts the game thread (true) and once it has joined it (false). Meanwhile
// an exit() on some other path (a library's handler, a plug-in) ends the process at once, with
// one line and exit code 0, instead of running the exit handlers and destructors, which would
// free what the game thread still uses.
void GameThreadRuns(bool runs);

// The game thread, as it starts and once it has left its loop: the grace time counts its time,
// then that of every thread of the process, as the main thread ends the game from there.
void GameThreadStarts();
void GameThreadLeaves();

// Forgets the request once it has been honoured (after Shutdown) and clears AppState.quit: the
// shell can then boot again in this process, as its in-process tests do, with nothing asked yet.
void Reset();

// Waits that long, or until a request comes. The calling thread only.
void Sleep(std::chrono::milliseconds time);

} // namespace QuitRequest
