#include "engine/system/SystemThreads.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace Tarn {

bool System::Threads::Start(System& system, const std::shared_ptr<TickClock>& clock,
                           std::string* whyNot) {
    work.emplace(service.get_executor());
    TickSignal* tickSignal = &system.tickSignal_;
    try {
        tick = std::jthread([tickSignal, clock](std::stop_token stop) {
            while (!stop.stop_requested()) {
                TickClock::TimePoint deadline = clock->Now() + kTickPeriod;
                try {
                    (*tickSignal)();
                } catch (...) {
                    std::fprintf(stderr, "tick: a poll failed\n");
                }
                clock->SleepUntil(deadline, stop);
            }
        });
        for (int i = 0; i < kWorkerCount; ++i)
            workers.emplace_back([this] {
                for (;;) {
                    try {
                        service.run();
                        return;
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "async worker: %s\n", e.what());
                    }
                }
            });
    } catch (const std::system_error& e) {
        if (whyNot) *whyNot = e.what();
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
