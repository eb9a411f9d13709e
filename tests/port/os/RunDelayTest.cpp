// What a look at a thread tells of its waits for a CPU. The kernel adds a wait to the thread's run
// delay only once the thread runs again, yet a thread kept from its CPU is seen waiting while it
// waits; a thread that sleeps waits for nothing.

#include "port/os/RunDelay.h"
#include "tests/support/Cpus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <future>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

void RunOn(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

struct Watched {
    const char* what;
    bool spins; // else it sleeps throughout
    bool keptWaiting;
};

void PrintTo(const Watched& watched, std::ostream* out) {
    *out << watched.what;
}

class RunDelayLook : public ::testing::TestWithParam<Watched> {};

// On one CPU beside two threads that spin there at the normal priority, the watched thread runs
// at the lowest: spinning, it gets a sliver of the CPU now and then, far apart.
TEST_P(RunDelayLook, BesideTwoSpinningNeighboursEachStretchIsSeenAsTheThreadSpentIt) {
    if (!port::os::LookAtThread(port::os::CurrentThread()))
        GTEST_SKIP() << "the kernel keeps no scheduler counts";
    const int cpu = TestSupport::FirstAllowedCpu();
    std::atomic<bool> done{false};
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    std::vector<std::thread> neighbours;
    for (int i = 0; i < 2; ++i)
        neighbours.emplace_back([&] {
            RunOn(cpu);
            while (!done) {
            }
        });
    std::promise<port::os::WatchedThread> started;
    std::thread watched([&] {
        RunOn(cpu);
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(port::os::CurrentThreadId()), 19), 0);
        started.set_value(port::os::CurrentThread());
        if (GetParam().spins) {
            while (!done) {
            }
        } else {
            ended.wait();
        }
    });
    const port::os::WatchedThread thread = started.get_future().get();
    std::this_thread::sleep_for(200ms); // settled where it runs
    // Looks a tenth of a second apart: the thread may go the whole of one without running.
    struct Stretch {
        std::chrono::nanoseconds elapsed, waited;
    };
    std::vector<Stretch> stretches;
    std::optional<port::os::ThreadLook> before = port::os::LookAtThread(thread);
    auto from = std::chrono::steady_clock::now();
    for (int i = 0; i < 10 && before; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::optional<port::os::ThreadLook> after = port::os::LookAtThread(thread);
        const auto to = std::chrono::steady_clock::now();
        if (after)
            stretches.push_back({to - from, port::os::WaitBetween(*before, *after, to - from)});
        before = after;
        from = to;
    }
    done = true;
    end.set_value();
    watched.join();
    for (std::thread& t : neighbours)
        t.join();
    ASSERT_EQ(stretches.size(), 10u);
    for (const Stretch& s : stretches) {
        if (GetParam().keptWaiting)
            EXPECT_GT(s.waited, s.elapsed * 3 / 4);
        else
            EXPECT_LT(s.waited, s.elapsed / 4);
    }
}

// The kernel's counts of a thread as another process reads them: a thread that spins for a
// twentieth of a second of its own CPU time has run that long more, and its run delay never
// goes back.
TEST(SchedulerCounts, TellHowLongAThreadRan) {
    const pid_t self = port::os::CurrentThreadId();
    const std::optional<port::os::SchedulerCounts> before =
        port::os::SchedulerCountsOf(getpid(), self);
    if (!before) GTEST_SKIP() << "the kernel keeps no scheduler counts";
    const auto cpuNow = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto until = cpuNow() + 50ms;
    while (cpuNow() < until) {
    }
    const std::optional<port::os::SchedulerCounts> after =
        port::os::SchedulerCountsOf(getpid(), self);
    ASSERT_TRUE(after);
    // The kernel brings its count up to date at its next tick at the latest.
    EXPECT_GE(after->ran - before->ran, std::uint64_t(40'000'000));
    EXPECT_GE(after->waited, before->waited);
    EXPECT_EQ(port::os::SchedulerCountsOf(getpid(), 0), std::nullopt) << "no thread 0";
}

INSTANTIATE_TEST_SUITE_P(Threads, RunDelayLook,
                         ::testing::Values(Watched{"Spinning", true, true},
                                           Watched{"Sleeping", false, false}),
                         [](const ::testing::TestParamInfo<Watched>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
