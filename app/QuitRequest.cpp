#include "app/QuitRequest.h"

#include "app/AppState.h"
#include "port/os/RunDelay.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuitRequest {
namespace {

struct CountedThread {
    pid_t id = 0;
    std::uint64_t delay = 0; // its run delay when the deadline last took it in
};

// Lives until the process ends: the guard thread and signal handler may outlast main.
struct State {
    std::mutex lock;
    std::condition_variable wake;
    bool requested = false;
    bool finished = false;
    std::string reason;
    std::chrono::steady_clock::time_point deadline;
    // The threads the end waits for; time they spend waiting for a CPU moves the deadline on.
    std::vector<CountedThread> counted;
    pid_t mainThread = 0; // sets the engine up, runs the boot script and ends the game
    bool installed = false; // InstallForProcess ran: an expired grace time ends the process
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

// Async-signal-safe: counts and posts, nothing else.
void OnTerminationSignal(int) {
    State& s = TheState();
    s.signals.fetch_add(1);
    sem_post(&s.post);
}

// Where the kernel keeps no scheduler counts (or the thread has ended) the delay reads as no
// change, and the grace time is plain time.
std::uint64_t RunDelayOf(pid_t thread, std::uint64_t before) {
    if (!thread) return before;
    return port::os::RunDelayNanoseconds(getpid(), thread).value_or(before);
}

// The counted threads' run delay since the deadline last took it in moves the deadline on by as
// much: the grace time counts only the time the game could run. Under s.lock.
bool MoveDeadlineByRunDelay(State& s) {
    bool moved = false;
    for (CountedThread& thread : s.counted) {
        const std::uint64_t delay = RunDelayOf(thread.id, thread.delay);
        if (delay <= thread.delay) continue;
        s.deadline += std::chrono::nanoseconds(delay - thread.delay);
        thread.delay = delay;
        moved = true;
    }
    return moved;
}

// Counting passes to `threads`, with what the last ones waited taken in first. Under s.lock.
void CountThreads(State& s, std::initializer_list<pid_t> threads) {
    if (s.requested) MoveDeadlineByRunDelay(s);
    s.counted.clear();
    for (pid_t id : threads)
        if (id) s.counted.push_back({id, RunDelayOf(id, 0)});
}

void EndNow(const std::string& reason) {
    const std::string line = "kst: " + reason + ", but the game did not stop within " +
                             std::to_string(kGrace.count()) + " s; ending the program\n";
    ssize_t r = ::write(2, line.data(), line.size());
    (void)r;
    std::_Exit(0);
}

// Turns signals into requests and ends the process when a request's grace time runs out.
void GuardThread() {
    State& s = TheState();
    int handled = 0;
    for (;;) {
        bool wait = true;
        std::chrono::steady_clock::time_point deadline;
        {
            std::lock_guard hold(s.lock);
            if (s.requested && !s.finished) {
                wait = false;
                deadline = s.deadline;
            }
        }
        if (wait) {
            while (sem_wait(&s.post) != 0 && errno == EINTR) {
            }
        } else {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                std::string reason;
                {
                    std::lock_guard hold(s.lock);
                    if (s.finished || MoveDeadlineByRunDelay(s)) continue;
                    reason = s.reason;
                }
                EndNow(reason);
            }
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 1;
            until.tv_sec += static_cast<time_t>(ns / 1000000000);
            until.tv_nsec += static_cast<long>(ns % 1000000000);
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            sem_clockwait(&s.post, CLOCK_MONOTONIC, &until);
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

void InstallForProcess() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        if (s.installed) return;
        s.installed = true;
        // The engine is set up on this thread: a request made meanwhile waits for it.
        s.mainThread = port::os::CurrentThreadId();
        CountThreads(s, {s.mainThread});
    }
    std::thread(GuardThread).detach();
    // SDL would otherwise turn the signals into a quit event that only the message loop sees.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

void WatchWindow() {
    SDL_AddEventWatch(WatchEvent, nullptr);
}

void Request(const char* reason) {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        if (!s.requested) {
            s.requested = true;
            s.reason = reason;
            s.deadline = std::chrono::steady_clock::now() + kGrace;
            for (CountedThread& thread : s.counted)
                thread.delay = RunDelayOf(thread.id, thread.delay);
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
        s.mainThread = port::os::CurrentThreadId();
        CountThreads(s, {s.mainThread});
    }
    sem_post(&s.post);
}

bool IsRequested() {
    State& s = TheState();
    std::lock_guard hold(s.lock);
    return s.requested;
}

void GameThreadStarts() {
    State& s = TheState();
    std::lock_guard hold(s.lock);
    CountThreads(s, {port::os::CurrentThreadId()});
}

void GameThreadLeaves() {
    State& s = TheState();
    std::lock_guard hold(s.lock);
    // Each now waits on the other in turn (the window closed there, this thread's own end, the
    // join), so the time either is kept from a CPU counts. Not so while the scripts run: the
    // main thread then polls for events, kept waiting much of the time on a busy machine without
    // holding the game up, and with its delay added a spinning script might never run out.
    CountThreads(s, {port::os::CurrentThreadId(), s.mainThread});
}

void Finished() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        s.finished = true;
    }
    sem_post(&s.post);
}

void Reset() {
    State& s = TheState();
    {
        std::lock_guard hold(s.lock);
        s.requested = false;
        s.finished = false;
        s.reason.clear();
        s.counted.clear();
        s.mainThread = 0;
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
