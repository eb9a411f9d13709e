#include "app/QuitRequest.h"

#include "app/AppState.h"
#include "port/os/DisplayWatch.h"
#include "port/os/RunDelay.h"
#include "port/os/ThreadStart.h"
#include "port/os/WriteWithoutWaiting.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuitRequest {
namespace {

using Clock = std::chrono::steady_clock;

struct CountedThread {
    port::os::WatchedThread thread;
    std::optional<port::os::ThreadLook> last; // when the deadline last took it in
    bool born = false; // started since then: everything it waited lies since then
};

// Lives until the process ends: the guard thread and signal handler may outlast main.
struct State {
    std::mutex lock;
    std::condition_variable wake;
    bool requested = false;
    int outside = 0; // calls under way that OutsideTheGrace keeps out of the count
    std::string reason;
    Clock::time_point deadline; // moved on by the time the game was kept from a CPU
    Clock::time_point latest;   // kWallLimit after the request, by the clock
    Clock::time_point lookedAt; // when the deadline last took the counted threads in
    // The threads the end waits for; time they spend waiting for a CPU moves the deadline on.
    std::vector<CountedThread> counted;
    // The end waits for the whole process: while the engine is set up and once the game thread
    // has left its loop, the main thread waits on other threads in turn (loading, joining,
    // stopping the engine's workers), and those wait for a CPU on a busy machine.
    bool everyThread = false;
    pid_t guardThread = 0;  // looks at the others: its own waits hold nothing up
    // InstallForProcess ran: an expired grace time ends the process. The guard thread counts
    // until the process has ended: what runs after main (static destructors, the loader
    // unloading plug-ins, the flush of stdout into a pipe nobody reads) is part of the end.
    bool installed = false;
    sem_t post;             // posted by the signal handler and by every change above
    std::atomic<int> signals{0};
};

State& TheState() {
    static State* state = [] {
        auto* s = new State;
        sem_init(&s->post, 0, 0);
        return s;
    }();
    return *state;
}

// The program's last words: stderr may be a pipe nobody reads, and waiting for it would keep the
// program that the line says is ending.
void SayLastLine(const char* line, std::size_t size) {
    port::os::WriteWithoutWaiting(2, line, size);
}

// When the first termination signal arrived (CLOCK_MONOTONIC, in nanoseconds); 0 before.
std::atomic<std::int64_t> g_firstSignalAt{0};

std::int64_t SignalClockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Async-signal-safe: counts and posts. A second interrupt or termination signal is somebody who
// will not wait for the grace time: it ends the process here, whatever the other threads are
// doing. Only one that comes later than kTogether after the first is that: one request often
// arrives as several signals at once (a launcher that passes its SIGTERM on to the game while
// the session signals its whole group, `timeout` signalling the game and then its own group).
// A hangup is never that either: a terminal that closes sends one through its shell and another
// from the kernel as the shell exits, and both are the one request the first began.
void OnTerminationSignal(int sig) {
    State& s = TheState();
    const std::int64_t now = SignalClockNow();
    std::int64_t first = 0;
    const bool isFirst = g_firstSignalAt.compare_exchange_strong(first, now);
    s.signals.fetch_add(1);
    const bool later = !isFirst && now - first > std::chrono::nanoseconds(kTogether).count();
    if (later && sig != SIGHUP) {
        static const char line[] =
            "kst: a second termination signal arrived; ending the program at once\n";
        SayLastLine(line, sizeof line - 1);
        std::_Exit(0);
    }
    sem_post(&s.post);
}

// A write to an output whose reader has gone fails instead of ending the program: the game
// plays on and ends as asked, saving what it saves. A handler rather than ignoring the signal,
// so that programs started from here (xdg-open, a script's system call) get the default again.
void OnBrokenPipe(int) {}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals)
        sigaddset(&set, sig);
    return set;
}

// The process's threads as they are now, each with what the last look saw of it. Under s.lock.
void FindEveryThread(State& s) {
    std::vector<CountedThread> found;
    for (const port::os::WatchedThread& thread : port::os::ThreadsOfThisProcess()) {
        if (thread.id == s.guardThread) continue;
        const auto known =
            std::find_if(s.counted.begin(), s.counted.end(),
                         [&](const CountedThread& c) { return c.thread.id == thread.id; });
        found.push_back(known != s.counted.end() ? *known
                                                 : CountedThread{thread, std::nullopt, true});
    }
    s.counted = std::move(found);
}

// While a request waits, the guard looks at the counted threads this often, so that a thread
// that comes and goes in between (a worker the end waits for) is seen waiting.
constexpr std::chrono::milliseconds kLookEvery{100};

// The longest time one counted thread was kept from a CPU since the deadline last took them in
// moves the deadline on by as much: the grace time counts only the time the game could run. The
// threads wait on one another, so their waits are not added up, which would move the deadline
// on faster than the clock. Where the kernel keeps no scheduler counts (or a thread has ended)
// nothing waited, and the grace time is plain time. Under s.lock.
void MoveDeadlineByWait(State& s) {
    if (s.everyThread) FindEveryThread(s);
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds elapsed = now - s.lookedAt;
    s.lookedAt = now;
    std::chrono::nanoseconds longest{0};
    for (CountedThread& counted : s.counted) {
        const std::optional<port::os::ThreadLook> look = port::os::LookAtThread(counted.thread);
        if (look && counted.last)
            longest = std::max(longest, port::os::WaitBetween(*counted.last, *look, elapsed));
        else if (look && counted.born)
            longest = std::max(longest, std::chrono::nanoseconds(look->waited));
        counted.last = look;
        counted.born = false;
    }
    s.deadline += longest;
}

// Takes in a new request's counted threads as they stand. Under s.lock.
void LookAtCountedThreads(State& s) {
    if (s.everyThread) FindEveryThread(s);
    s.lookedAt = Clock::now();
    for (CountedThread& counted : s.counted) {
        counted.last = port::os::LookAtThread(counted.thread);
        counted.born = false;
    }
}

// Counting passes to `threads`, or to every thread of the process when there are none, with
// what the last ones waited taken in first. Under s.lock.
void CountThreads(State& s, std::initializer_list<port::os::WatchedThread> threads) {
    if (s.requested) MoveDeadlineByWait(s);
    s.counted.clear();
    s.everyThread = threads.size() == 0;
    for (const port::os::WatchedThread& thread : threads)
        if (thread.id) s.counted.push_back({thread, std::nullopt, false});
    LookAtCountedThreads(s);
}

void EndNow(const std::string& line) {
    SayLastLine(line.data(), line.size());
    std::_Exit(0);
}

// Whether the game thread runs (started and not yet joined).
std::atomic<bool> g_gameThreadRuns{false};

// exit() while the game thread runs: its thread-local destructors come first, before the exit
// handlers and the statics' destructors, which would free what the game thread still uses.
void EndIfTheGameRuns() {
    if (g_gameThreadRuns.load())
        EndNow("kst: the program was made to exit while the game ran; ending it at once\n");
}

// Destroyed as its thread ends, or first thing as exit() runs on that thread.
struct ExitWatch {
    bool armed = false;
    ~ExitWatch() {
        if (armed) EndIfTheGameRuns();
    }
};

// The calling thread's exit() ends the process at once while the game thread runs (armed), or
// no longer (the game thread itself, ending as it should).
void WatchExitOnThisThread(bool armed) {
    static thread_local ExitWatch watch;
    watch.armed = armed;
}

// Turns signals into requests, looks at the counted threads while a request waits, and ends the
// process when its grace time, or the time it may take by the clock, runs out.
void GuardThread() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        s.guardThread = port::os::CurrentThreadId();
    }
    int handled = 0;
    for (;;) {
        bool wait = true;
        Clock::time_point until;
        {
            std::lock_guard hold(s.lock);
            if (s.requested && s.outside == 0) {
                wait = false;
                until = std::min({s.deadline, s.latest, s.lookedAt + kLookEvery});
            }
        }
        if (wait) {
            while (sem_wait(&s.post) != 0 && errno == EINTR) {
            }
        } else {
            const Clock::time_point now = Clock::now();
            if (now >= until) {
                std::string line;
                {
                    std::lock_guard hold(s.lock);
                    if (now >= s.latest) {
                        line = "kst: " + s.reason + ", but the game did not stop within " +
                               std::to_string(kWallLimit.count()) +
                               " s on a busy machine; ending the program\n";
                    } else {
                        MoveDeadlineByWait(s);
                        if (s.lookedAt < s.deadline) continue;
                        line = "kst: " + s.reason + ", but the game did not stop within " +
                               std::to_string(kGrace.count()) + " s; ending the program\n";
                    }
                }
                EndNow(line);
            }
            timespec at{};
            clock_gettime(CLOCK_MONOTONIC, &at);
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count() + 1;
            at.tv_sec += static_cast<time_t>(ns / 1000000000);
            at.tv_nsec += static_cast<long>(ns % 1000000000);
            if (at.tv_nsec >= 1000000000) {
                at.tv_sec += 1;
                at.tv_nsec -= 1000000000;
            }
            sem_clockwait(&s.post, CLOCK_MONOTONIC, &at);
        }
        const int arrived = s.signals.load();
        if (arrived != handled) {
            handled = arrived;
            Request("a termination signal arrived");
        }
    }
}

int SDLCALL WatchEvent(void*, SDL_Event* event) {
    if (event->type == SDL_QUIT)
        Request("the session asked the program to end");
    else if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE)
        Request("the window was closed");
    return 0;
}

} // namespace

bool InstallForProcess(std::string* whyNot) {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        if (s.installed) return true;
        s.installed = true;
        // While the engine is set up, a request waits for the whole process.
        CountThreads(s, {});
    }
    std::thread guard = port::os::StartThread(whyNot, GuardThread);
    if (!guard.joinable()) {
        std::lock_guard hold(s.lock);
        s.installed = false;
        return false;
    }
    guard.detach();
    // SDL would otherwise turn the signals into a quit event that only the message loop sees.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kTerminationSignals)
        sigaction(sig, &action, nullptr);
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = OnBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &brokenPipe, nullptr);
    // A write past the file-size limit fails as on a full disk, and the save says so.
    sigaction(SIGXFSZ, &brokenPipe, nullptr);
    // A signal that came while they were held is taken here, as a request.
    const sigset_t held = TerminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    return true;
}

void HoldSignalsUntilInstalled() {
    const sigset_t held = TerminationSignals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void WatchWindow() {
    // The display's watch first: a lost Wayland display comes as a quit event, which it names.
    if (const auto& window = GetAppState().window)
        port::os::WatchDisplay(*window, [] { Request("the display was lost"); });
    SDL_AddEventWatch(WatchEvent, nullptr);
}

void Request(const char* reason) {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        if (!s.requested) {
            // From here on nothing the program writes may stop it: a job in the background of a
            // terminal that stops its background jobs' output would wait for ever to go on.
            if (s.installed) signal(SIGTTOU, SIG_IGN);
            s.requested = true;
            s.reason = reason;
            LookAtCountedThreads(s);
            s.deadline = s.lookedAt + kGrace;
            s.latest = s.lookedAt + kWallLimit;
        }
    }
    GetAppState().quit = true;
    s.wake.notify_all();
    sem_post(&s.post);
}

void ScriptsStart() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        CountThreads(s, {port::os::CurrentThread()});
    }
    sem_post(&s.post);
}

bool IsRequested() {
    State& s = TheState();
    std::lock_guard hold(s.lock);
    // A signal the guard thread has not turned into a request yet counts already.
    return s.requested || s.signals.load() > 0;
}

void OutsideTheGrace(const std::function<void()>& work) {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        ++s.outside;
    }
    const Clock::time_point start = Clock::now();
    work();
    {
        std::lock_guard hold(s.lock);
        const Clock::duration took = Clock::now() - start;
        s.deadline += took;
        s.latest += took;
        --s.outside;
        // What the threads waited meanwhile is in `took` already.
        if (s.requested) LookAtCountedThreads(s);
    }
    sem_post(&s.post);
}

void GameAsked() {
    if (GetAppState().quit) Request(kAskedToEnd);
}

void GameThreadRuns(bool runs) {
    if (runs) {
        WatchExitOnThisThread(true);
        // exit() on another thread: its exit handlers run in the reverse order of their
        // registration, this one before every static the engine has made so far.
        static const bool registered = std::atexit(EndIfTheGameRuns) == 0;
        (void)registered;
    }
    g_gameThreadRuns = runs;
}

void GameThreadStarts() {
    WatchExitOnThisThread(true);
    State& s = TheState();
    std::lock_guard hold(s.lock);
    CountThreads(s, {port::os::CurrentThread()});
}

void GameThreadLeaves() {
    WatchExitOnThisThread(false);
    State& s = TheState();
    std::lock_guard hold(s.lock);
    // The main thread and this one now wait on each other in turn (the window closed there, this
    // thread's own end, the join), then the main thread on the engine's workers as it lets go of
    // what the game used: the time any thread is kept from a CPU counts. Not so while the scripts
    // run: the main thread and the workers then wake now and then, kept waiting much of the time
    // on a busy machine without holding the game up, and with their waits counted a spinning
    // script might never run out.
    CountThreads(s, {});
}

void Reset() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        s.requested = false;
        s.reason.clear();
        s.counted.clear();
        s.everyThread = false;
    }
    GetAppState().quit = false;
    sem_post(&s.post);
}

void Sleep(std::chrono::milliseconds time) {
    if (time <= std::chrono::milliseconds::zero()) return;
    State& s = TheState();
    std::unique_lock hold(s.lock);
    s.wake.wait_for(hold, time, [&] { return s.requested; });
}

} // namespace QuitRequest
