#include "port/os/MessageQueue.h"

#include "port/os/Clock.h"
#include "port/os/DisplayWatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace port::os {

namespace {

struct Call {
    const std::function<void()>* fn = nullptr;
    bool done = false;
    bool ran = false;
};

struct Timer {
    int id = 0;
    std::int64_t periodNs = 0;
    std::int64_t dueNs = 0;
};

struct Queue {
    std::mutex lock;
    std::condition_variable finished; // a call is done
    std::condition_variable arrived;  // a call was queued
    std::deque<std::shared_ptr<Call>> calls;
    bool serving = false;
    std::thread::id mainThread;
    bool hasMain = false;
    Uint32 eventBase = 0; // wake event, then timer event
};

// Main-thread-only state.
bool g_quit = false;
std::vector<Timer> g_timers;
// The text of the last SDL_TEXTEDITING_EXT handed out, which is the application's to free: it
// lasts until the next event is taken.
char* g_eventText = nullptr;

void FreeEventText() {
    SDL_free(g_eventText);
    g_eventText = nullptr;
}

// Hands out an event taken off SDL's queue.
bool TakenEvent(const SDL_Event& event) {
    if (event.type == SDL_TEXTEDITING_EXT) g_eventText = event.editExt.text;
    return true;
}

Queue& TheQueue() {
    static Queue q;
    return q;
}

Uint32 EventBase() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.eventBase == 0) {
        Uint32 base = SDL_RegisterEvents(2);
        q.eventBase = base == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : base;
    }
    return q.eventBase;
}

Uint32 WakeEventType() {
    return EventBase();
}

void Wake() {
    // With the display gone the loop does not wait on it (see GetMessage), and SDL's way of
    // waking a loop that does goes through the display's connection, whose loss ends the process.
    if (IsDisplayLost()) return;
    SDL_Event e{};
    e.type = WakeEventType();
    SDL_PushEvent(&e); // a full queue wakes the loop anyway
}

void ServeCalls() {
    Queue& q = TheQueue();
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard<std::mutex> hold(q.lock);
            if (q.calls.empty()) return;
            call = q.calls.front();
            q.calls.pop_front();
        }
        bool ran = true;
        try {
            (*call->fn)();
        } catch (...) {
            ran = false;
        }
        {
            std::lock_guard<std::mutex> hold(q.lock);
            call->done = true;
            call->ran = ran;
        }
        q.finished.notify_all();
    }
}

void StopServing() {
    Queue& q = TheQueue();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.serving = false;
        for (auto& call : q.calls)
            call->done = true; // ran stays false
        q.calls.clear();
    }
    q.finished.notify_all();
}

bool TakeDueTimer(SDL_Event& event, std::int64_t now) {
    auto due = std::min_element(g_timers.begin(), g_timers.end(),
                                [](const Timer& a, const Timer& b) { return a.dueNs < b.dueNs; });
    if (due == g_timers.end() || due->dueNs > now) return false;
    due->dueNs = now + due->periodNs;
    event = SDL_Event{};
    event.type = TimerEventType();
    event.user.code = due->id;
    return true;
}

// Milliseconds until the next timer, rounded up; -1 without timers.
int WaitTimeout(std::int64_t now) {
    if (g_timers.empty()) return -1;
    std::int64_t next = g_timers.front().dueNs;
    for (const Timer& t : g_timers)
        next = std::min(next, t.dueNs);
    std::int64_t ms = (next - now + 999999) / 1000000;
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1 << 30));
}

} // namespace

bool IsHeadlessVideoDriver(const char* name) {
    return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

namespace {

// The displays a desktop names, and the video driver that shows each.
struct DisplayKind {
    const char* variable;
    const char* driver;
};
constexpr DisplayKind kDisplays[] = {{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}};

// What the variable says of its display, for a driver that could not show it.
std::string DisplayNamed(const DisplayKind& display) {
    const char* name = std::getenv(display.variable);
    if (!name || !*name) return std::string(display.variable) + " names no display";
    return std::string("the display \"") + name + "\" named by " + display.variable +
           " cannot be reached";
}

// Why no display was reached where the video library fell back on one without: the display each
// variable names, with the video library's own reason for the driver that would have shown it.
std::string WhyNoDisplay() {
    for (const DisplayKind& display : kDisplays) {
        const char* name = std::getenv(display.variable);
        if (!name || !*name) continue;
        std::string why = DisplayNamed(display);
        if (SDL_VideoInit(display.driver) == 0)
            SDL_VideoQuit(); // reached after all, a moment too late
        else
            why += std::string(" (") + SDL_GetError() + ")";
        return why;
    }
    return "no display is named (DISPLAY and WAYLAND_DISPLAY are not set); "
           "SDL_VIDEODRIVER=offscreen plays without one";
}

} // namespace

bool Init(std::string* whyNot) {
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const std::string driver = asked ? asked : "";
    JudgeRefusedRequests();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string why = SDL_GetError();
        for (const DisplayKind& display : kDisplays)
            if (driver == display.driver) why += " (" + DisplayNamed(display) + ")";
        if (whyNot) *whyNot = why;
        return false;
    }
    if (driver.empty() && IsHeadlessVideoDriver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        const std::string why = WhyNoDisplay();
        if (whyNot) *whyNot = why;
        return false;
    }
    // The GL library stays loaded for the whole session. SDL would otherwise unload it with
    // the last GL window, and Mesa's driver with it, so a window opened later (tests open
    // many) pays for the load again and leak reports lose the driver's name.
    SDL_GL_LoadLibrary(nullptr);
    Queue& q = TheQueue();
    EventBase();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.mainThread = std::this_thread::get_id();
        q.hasMain = true;
        q.serving = true;
    }
    g_quit = false;
    g_timers.clear();
    return true;
}

void Shutdown() {
    StopServing();
    FreeEventText();
    g_timers.clear();
    g_quit = false;
    {
        Queue& q = TheQueue();
        std::lock_guard<std::mutex> hold(q.lock);
        q.hasMain = false;
    }
    // Closing the connection to a display that went away, or that refuses requests about the
    // window, ends in the display library's exit(); the process ends soon after anyway.
    if (!IsDisplayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool IsMainThread() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    return q.hasMain && q.mainThread == std::this_thread::get_id();
}

bool GetMessage(SDL_Event& event) {
    FreeEventText();
    const Uint32 wake = WakeEventType();
    for (;;) {
        ServeCalls();
        if (g_quit) {
            g_quit = false;
            g_timers.clear();
            StopServing();
            return false;
        }
        if (SDL_PollEvent(&event)) {
            if (event.type == wake) continue;
            return TakenEvent(event);
        }
        std::int64_t now = MonotonicNanoseconds();
        if (TakeDueTimer(event, now)) return true;
        int timeout = WaitTimeout(now);
        if (IsDisplayLost()) {
            // Events still come from this process's own threads; calls wake the wait at once.
            constexpr int kLookEveryMs = 10;
            Queue& q = TheQueue();
            std::unique_lock<std::mutex> hold(q.lock);
            q.arrived.wait_for(hold,
                               std::chrono::milliseconds(
                                   timeout < 0 ? kLookEveryMs : std::min(timeout, kLookEveryMs)),
                               [&] { return !q.calls.empty(); });
            continue;
        }
        // Bounded: a display lost while the loop waits on it gives no event, and nothing may
        // wake the wait then (see Wake).
        constexpr int kLongestWaitMs = 100;
        int got = SDL_WaitEventTimeout(&event, timeout < 0 ? kLongestWaitMs
                                                           : std::min(timeout, kLongestWaitMs));
        if (got && event.type != wake) return TakenEvent(event);
    }
}

void PostQuitMessage() {
    g_quit = true;
}

void SetTimer(int id, unsigned periodMs) {
    std::int64_t period = static_cast<std::int64_t>(std::max(periodMs, 1u)) * 1000000;
    std::int64_t due = MonotonicNanoseconds() + period;
    for (Timer& t : g_timers) {
        if (t.id == id) {
            t.periodNs = period;
            t.dueNs = due;
            return;
        }
    }
    g_timers.push_back(Timer{id, period, due});
}

void KillTimer(int id) {
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                  [id](const Timer& t) { return t.id == id; }),
                   g_timers.end());
}

Uint32 TimerEventType() {
    return EventBase() + 1;
}

bool RunOnMainThread(const std::function<void()>& call) {
    if (IsMainThread()) {
        try {
            call();
        } catch (...) {
            return false;
        }
        return true;
    }
    Queue& q = TheQueue();
    auto pending = std::make_shared<Call>();
    pending->fn = &call;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        if (!q.serving) return false;
        q.calls.push_back(pending);
    }
    q.arrived.notify_all();
    Wake();
    std::unique_lock<std::mutex> hold(q.lock);
    q.finished.wait(hold, [&] { return pending->done; });
    return pending->ran;
}

void ServeCallsUntil(const std::function<bool()>& acquire) {
    const bool main = IsMainThread();
    Queue& q = TheQueue();
    while (!acquire()) {
        if (!main) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ServeCalls();
        // The lock we wait for gives no signal when it is released, so look again after a
        // millisecond, or at once when a call comes in.
        std::unique_lock<std::mutex> hold(q.lock);
        q.arrived.wait_for(hold, std::chrono::milliseconds(1), [&] { return !q.calls.empty(); });
    }
}

} // namespace port::os
