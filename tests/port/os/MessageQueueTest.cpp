/*
 * Checks the main thread's message loop on top of SDL: calls handed over from other threads,
 * timers, posted events and the quit message that ends it. The fixture calls Init on the thread
 * that runs the test, which makes it the main thread, and Pump then reads messages there until the
 * quit. Calls queued by workers run inside GetMessage or ServeCallsUntil, while the worker waits
 * for the outcome. Results are plain locals shared by reference, so the tests read them after
 * joining the worker.
 */
#include "port/os/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using port::os::GetMessage;
using port::os::RunOnMainThread;

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port::os::Init()) << SDL_GetError(); }
    void TearDown() override { port::os::Shutdown(); }

    // Pumps until the quit message, handing each event to ON_EVENT.
    template <class F> void Pump(F onEvent) {
        SDL_Event event;
        while (GetMessage(event))
            onEvent(event);
    }
};

TEST_F(MessageQueueTest, CallFromAnotherThreadRunsOnTheMainThreadAndReturnsItsResult) {
    const std::thread::id mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    int result = 0;
    bool ok = false;
    std::thread worker([&] {
        ok = RunOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            result = 42;
            // Posted from inside the call, as nothing else would end the Pump below.
            port::os::PostQuitMessage();
        });
    });
    // The handler does nothing: handed-over calls are run by GetMessage itself and do not depend
    // on the event handler.
    Pump([](const SDL_Event&) {});
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(ranOn, mainId);
    EXPECT_EQ(result, 42);
}

TEST_F(MessageQueueTest, CallOnTheMainThreadRunsAtOnce) {
    int runs = 0;
    // No loop is running here, so a call that was queued instead of run directly would never
    // return.
    EXPECT_TRUE(RunOnMainThread([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(port::os::IsMainThread());
}

TEST_F(MessageQueueTest, CallsFromManyThreadsAllRunOnceInTheLoop) {
    constexpr int kThreads = 4, kCalls = 25;
    std::atomic<int> done{0};
    int runs = 0; // only the main thread touches it
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                EXPECT_TRUE(RunOnMainThread([&] { ++runs; }));
            // The increment yields the new count, so just one worker sees 4 and posts the quit. By
            // then all 100 calls have returned, so none is cut off by the end of the loop.
            if (++done == kThreads) RunOnMainThread([] { port::os::PostQuitMessage(); });
        });
    Pump([](const SDL_Event&) {});
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(runs, kThreads * kCalls);
}

// The game thread holds the render mutex and asks the main thread for a display reset while
// the main thread waits for that mutex (Alt+Enter): the main thread must serve the call.
TEST_F(MessageQueueTest, MainThreadWaitingForALockServesTheHolder) {
    std::mutex renderMutex;
    std::atomic<bool> holding{false};
    bool callRan = false;
    std::thread game([&] {
        std::lock_guard<std::mutex> hold(renderMutex);
        holding = true;
        EXPECT_TRUE(RunOnMainThread([&] { callRan = true; }));
    });
    // Waits until the other thread owns the mutex; otherwise the main thread could take it first
    // and the conflict would not arise.
    while (!holding)
        std::this_thread::yield();
    // The condition takes the mutex when it succeeds, hence the unlock that follows. A plain lock
    // would deadlock, as the holder lets go only after its call has been served.
    port::os::ServeCallsUntil([&] { return renderMutex.try_lock(); });
    renderMutex.unlock();
    game.join();
    EXPECT_TRUE(callRan);
}

TEST_F(MessageQueueTest, CallsAreRefusedOnceTheLoopHasEnded) {
    port::os::PostQuitMessage();
    SDL_Event event;
    EXPECT_FALSE(GetMessage(event));
    bool ran = false;
    // Starts as the opposite of the expected answer, so the refusal has to be written by the call.
    bool ok = true;
    std::thread late([&] { ok = RunOnMainThread([&] { ran = true; }); });
    late.join(); // returns at once instead of waiting for a loop that is gone
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ran);
}

TEST_F(MessageQueueTest, CallWaitingWhenTheLoopEndsIsRefused) {
    std::atomic<bool> started{false};
    bool ok = true, ran = false;
    std::thread worker([&] {
        started = true;
        ok = RunOnMainThread([&] { ran = true; });
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it queue
    // Has to release the queued caller, or the join below would hang.
    port::os::Shutdown();                                       // the loop never ran
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ran);
    // TearDown shuts down once more, so the session is opened again for it.
    ASSERT_TRUE(port::os::Init());
}

TEST_F(MessageQueueTest, TimerTicksUntilKilled) {
    constexpr int kTimer = 7;
    port::os::SetTimer(kTimer, 5);
    int ticks = 0;
    Pump([&](const SDL_Event& e) {
        if (e.type != port::os::TimerEventType()) return;
        // Timer 99 marks the end of the quiet time: 30 ms are six periods of 5 ms. A late tick of
        // the killed timer would raise ticks to 4 and fail the last check.
        if (e.user.code == 99) {
            port::os::PostQuitMessage();
            return;
        }
        EXPECT_EQ(e.user.code, kTimer);
        if (++ticks == 3) {
            port::os::KillTimer(kTimer);
            // The killed timer must stay quiet for six of its periods.
            port::os::SetTimer(99, 30);
        }
    });
    EXPECT_EQ(ticks, 3);
}

TEST_F(MessageQueueTest, PostedEventsArriveInOrderBeforeTheQuit) {
    // A type of its own keeps these events apart from others that SDL may put in the queue.
    const Uint32 type = SDL_RegisterEvents(1);
    for (Sint32 code = 1; code <= 3; ++code) {
        SDL_Event e{};
        e.type = type;
        e.user.code = code;
        // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a
        // negative number on failure.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    std::vector<Sint32> seen;
    Pump([&](const SDL_Event& e) {
        if (e.type != type) return;
        seen.push_back(e.user.code);
        if (seen.size() == 3) port::os::PostQuitMessage();
    });
    EXPECT_EQ(seen, (std::vector<Sint32>{1, 2, 3}));
}

} // namespace
