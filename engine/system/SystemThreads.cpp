/*
 * Runs the System's tick thread and its workers. Start launches the tick thread first, then the
 * workers, and falls back to Join if one fails; Join signals the end through DropWork, then waits
 * for them.
 */
#include "engine/system/SystemThreads.h"

#include "port/os/ThreadStart.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace Tarn {

bool System::Threads::Start(System& system, const std::shared_ptr<TickClock>& clock,
                            std::string* whyNot) {
    // Must precede the workers: with an empty queue and no guard, run() would return at once and
    // end them.
    work.emplace(service.get_executor());
    TickSignal* tickSignal = &system.tickSignal_;
    tick = port::os::StartThread<std::jthread>(whyNot, [tickSignal, clock](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Taken before the signal fires, so a 5 ms poll leaves 11 ms of sleep; after a 20 ms
            // poll the next tick starts at once and lost ticks are not made up.
            TickClock::TimePoint deadline = clock->Now() + kTickPeriod;
            try {
                (*tickSignal)();
            } catch (...) {
                std::fprintf(stderr, "tick: a poll failed\n");
            }
            clock->SleepUntil(deadline, stop);
        }
    });
    for (int i = 0; tick.joinable() && i < kWorkerCount; ++i) {
        std::thread worker = port::os::StartThread(whyNot, [this] {
            for (;;) {
                try {
                    // A handler's exception leaves run() without stopping the service, so the loop
                    // can simply call it again.
                    service.run();
                    return;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "async worker: %s\n", e.what());
                }
            }
        });
        if (!worker.joinable()) break;
        workers.push_back(std::move(worker));
    }
    if (!tick.joinable() || static_cast<int>(workers.size()) != kWorkerCount) {
        Join();
        return false;
    }
    return true;
}

void System::Threads::DropWork() {
    work.reset();
    tick.request_stop();
}

void System::Threads::Join() {
    DropWork();
    if (tick.joinable()) tick.join();
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
    workers.clear();
}

} // namespace Tarn
