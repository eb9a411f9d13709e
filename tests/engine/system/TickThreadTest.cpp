// The tick thread polls input every 16 ms, measured from the start of one tick to the start of
// the next, against an injected clock.
#include "SystemTestSupport.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using systemtest::FakeInput;

// Virtual time: a poll may spend some of it; a sleep jumps to its deadline once the test
// allows another tick.
class ManualClock : public Tarn::TickClock {
public:
    TimePoint Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void SleepUntil(TimePoint deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back({now_, deadline});
        if (deadline > now_) now_ = deadline;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return allowed_ > 0; });
        if (allowed_ > 0) --allowed_;
    }
    void Spend(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    void Allow(int ticks) {
        std::lock_guard lock(mutex_);
        allowed_ += ticks;
        changed_.notify_all();
    }
    struct Sleep {
        TimePoint at, deadline;
    };
    // Waits until n sleeps were recorded.
    std::vector<Sleep> WaitForSleeps(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return sleeps_.size() >= n; });
        return sleeps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{};
    int allowed_ = 0;
    std::vector<Sleep> sleeps_;
};

TEST(TickThreadTest, PollsEvery16msFromTickStartAndDoesNotSleepPastALatePoll) {
    auto clock = std::make_shared<ManualClock>();
    auto system = Tarn::System::Create(clock);
    auto input = std::make_shared<FakeInput>();
    // Polls spend 5, 20 and 3 ms of virtual time.
    std::vector<std::chrono::milliseconds> costs = {5ms, 20ms, 3ms};
    std::atomic<int> call{0};
    input->onUpdate = [&] {
        int i = call++;
        if (i < static_cast<int>(costs.size())) clock->Spend(costs[static_cast<std::size_t>(i)]);
    };
    // The first tick may have run before there was an input to poll.
    auto first = clock->WaitForSleeps(1);
    system->SetInput(input);
    clock->Allow(4);
    auto sleeps = clock->WaitForSleeps(5);
    ASSERT_GE(sleeps.size(), 5u);
    ASSERT_GE(input->polls.load(), 4);

    // Each deadline is 16 ms after the previous tick began.
    auto start = sleeps[0].deadline; // tick 2 begins when tick 1's sleep ends
    EXPECT_EQ(sleeps[1].deadline - start, 16ms);
    EXPECT_EQ(sleeps[1].at - start, 5ms);
    // A 20 ms poll: its deadline had passed when it went to sleep, so the next tick starts at
    // once (time did not jump).
    auto start3 = sleeps[1].deadline;
    EXPECT_EQ(sleeps[2].deadline - start3, 16ms);
    EXPECT_EQ(sleeps[2].at - start3, 20ms);
    auto start4 = sleeps[2].at;
    EXPECT_EQ(sleeps[3].deadline - start4, 16ms);
    EXPECT_EQ(sleeps[3].at - start4, 3ms);

    // A replaced input is no longer polled.
    auto second = std::make_shared<FakeInput>();
    system->SetInput(second);
    const int before = input->polls.load();
    clock->Allow(2);
    clock->WaitForSleeps(7);
    EXPECT_EQ(input->polls.load(), before);
    EXPECT_GE(second->polls.load(), 1);

    system->Shutdown();
    // Destruction does not wait for the clock to allow another tick.
    system.reset();
}

TEST(TickThreadTest, SteadyClockPollsAboutEvery16ms) {
    auto system = Tarn::System::Create();
    auto input = std::make_shared<FakeInput>();
    auto begin = std::chrono::steady_clock::now();
    system->SetInput(input);
    // The first poll may belong to a tick that began before the input was set; each of the
    // three after it begins a full period after the one before.
    ASSERT_TRUE(systemtest::WaitFor([&] { return input->polls.load() >= 4; }));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 32ms);
    system.reset();
}

} // namespace
