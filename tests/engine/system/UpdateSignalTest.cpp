// The per-frame signal: the global update function first, then frame tasks in connection order;
// one-shots run once; completions of asynchronous tasks arrive on the next update and never after
// Shutdown.
#include "SystemTestSupport.h"

#include "engine/system/FrameArena.h"

#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using systemtest::ScriptFixture;
using systemtest::WaitFor;

// Adds nothing to ScriptFixture but a name for the group. The signal fires only when a test calls
// Update, so each call stands for one frame, and what happened is read back from local counters or
// from root table variables.
class UpdateSignalTest : public ScriptFixture {};

TEST_F(UpdateSignalTest, GlobalUpdateThenTasksInConnectionOrderAndOneShotsOnce) {
    auto system = BindSystem();
    ASSERT_EQ(Run("order <- []; function G() { ::order.append(\"G\"); }"), "");
    system->SetGlobalUpdateFunction(Global("G"));

    std::vector<std::string> seen;
    // Native tasks write through the script so that their marks land in the same array as those of
    // G; two separate records could not show which came first.
    auto append = [&](std::string s) { Run("::order.append(\"" + s + "\")"); };
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [&] { append("A"); });
    // Connected between the two frame tasks, so its mark shows its place in the first update and
    // its absence in the second.
    Tarn::ConnectOneShotTask(system->GetUpdateSignal(), [&] { append("O"); });
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [&] { append("B"); });

    system->Update();
    system->Update();
    ASSERT_EQ(Run("result <- \"\"; foreach (s in order) result += s;"), "");
    // The first update gives G, A, O, B and the second G, A, B, with O already spent.
    EXPECT_EQ(Get<std::string>("result"), "GAOBGAB");

    system->Shutdown();
}

TEST_F(UpdateSignalTest, OneShotConnectedDuringFiringRunsInTheNextFiringOnly) {
    auto system = BindSystem();
    int runs = 0;
    // The inner task is connected while the signal is firing. Were it picked up by that same
    // firing, runs would be 1 after the first update; the expected course is 0, 1, 1.
    Tarn::ConnectOneShotTask(system->GetUpdateSignal(), [&] {
        Tarn::ConnectOneShotTask(system->GetUpdateSignal(), [&] { ++runs; });
    });
    system->Update();
    EXPECT_EQ(runs, 0);
    system->Update();
    EXPECT_EQ(runs, 1);
    system->Update();
    EXPECT_EQ(runs, 1);
    system->Shutdown();
}

TEST_F(UpdateSignalTest, ScriptErrorInGlobalUpdateDoesNotStopTheFrameTasks) {
    auto system = BindSystem();
    // Running this only defines G; the throw happens inside Update, where no test code stands
    // ready to catch it.
    ASSERT_EQ(Run("function G() { throw \"broken\"; }"), "");
    system->SetGlobalUpdateFunction(Global("G"));
    int runs = 0;
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [&] { ++runs; });
    system->Update();
    system->Update();
    // One run for each update: the script error neither skips the native tasks nor disconnects
    // them.
    EXPECT_EQ(runs, 2);
    system->Shutdown();
}

TEST_F(UpdateSignalTest, ATaskThatThrowsFailsAloneAndTheUpdateGoesOn) {
    auto system = BindSystem();
    int runs = 0;
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [] { throw std::runtime_error("task"); });
    // An int is not a std::exception, so a handler for that class alone would let this one through
    // and end the firing.
    Tarn::ConnectOneShotTask(system->GetUpdateSignal(), [] { throw 1; });
    // Connected last, behind both throwing tasks, so it is reached only if their exceptions are
    // stopped one by one.
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [&] { ++runs; });
    EXPECT_NO_THROW(system->Update());
    EXPECT_NO_THROW(system->Update());
    EXPECT_EQ(runs, 2);
    system->Shutdown();
}

TEST_F(UpdateSignalTest, GlobalUpdateRunsWithTheTableAsThisAndStopsWhenCleared) {
    auto system = BindSystem();
    // The new slot is made in whatever table is this, which tells where G ran, while ::count names
    // the root table whatever this is.
    ASSERT_EQ(Run("count <- 0; function G() { this.seen <- true; ::count++; }"), "");
    system->SetGlobalUpdateFunction(Global("G"));
    system->Update();
    EXPECT_EQ(Get<int>("count"), 1);
    EXPECT_TRUE(system->GetScriptTable().HasKey("seen"));

    // Null and native closures both clear it.
    system->SetGlobalUpdateFunction(Sqrat::Object());
    system->Update();
    EXPECT_EQ(Get<int>("count"), 1);
    // G is set again first. Without it the function would still be cleared from the step before,
    // and the check on print would prove nothing.
    system->SetGlobalUpdateFunction(Global("G"));
    system->SetGlobalUpdateFunction(Global("print"));
    system->Update();
    EXPECT_EQ(Get<int>("count"), 1);
    system->Shutdown();
}

TEST_F(UpdateSignalTest, ShutdownDropsPendingTasksAndLaterUpdatesFireNothing) {
    auto system = BindSystem();
    ASSERT_EQ(Run("count <- 0; function G() { ::count++; }"), "");
    system->SetGlobalUpdateFunction(Global("G"));
    int runs = 0;
    Tarn::ConnectFrameTask(system->GetUpdateSignal(), [&] { ++runs; });
    // Shutdown comes before any update, so both the global function and the frame task are still
    // waiting when it drops them.
    system->Shutdown();
    system->Update();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(Get<int>("count"), 0);
    // The slot is gone from the signal, not merely passed over when it fires.
    EXPECT_EQ(system->GetUpdateSignal().num_slots(), 0u);
}

// -----------------------------------------------------------------------------------------
// Asynchronous tasks.

class AsyncTest : public ScriptFixture {
protected:
    // Updates until the completion count reaches n (or five seconds pass).
    bool UpdateUntilCalls(Tarn::System& system, int n) {
        // The update sits inside the polled condition because completions are delivered only by
        // Update; a plain wait would never see one. The script must have defined calls beforehand.
        // More than n calls also count as success, so an exact number needs a check of its own
        // afterwards.
        return WaitFor([&] {
            system.Update();
            return Get<int>("calls") >= n;
        });
    }
};

TEST_F(AsyncTest, CompletionRunsOnceOnTheGameThreadWithTheOutcomeAsInteger) {
    auto system = BindSystem();
    ASSERT_EQ(Run("calls <- 0; results <- [];"
                  "function Done(r) { ::calls++; ::results.append(r); ::self <- this; }"),
              "");
    const std::thread::id game = std::this_thread::get_id();
    std::atomic<bool> onWorker{false};
    // One count for each of the two tasks. The tasks hold this latch and onWorker by reference, so
    // both have to outlive the task bodies.
    std::latch finished(2);
    system->RunAsync(
        [&] {
            onWorker = std::this_thread::get_id() != game;
            finished.count_down();
            return true;
        },
        Global("Done"));
    system->RunAsync(
        [&] {
            finished.count_down();
            return false;
        },
        Global("Done"));
    // This says only that both bodies got as far as their count down, not that their completions
    // are connected, which is why the next step still polls.
    finished.wait();

    ASSERT_TRUE(UpdateUntilCalls(*system, 2));
    EXPECT_TRUE(onWorker);
    // Either order: two workers.
    ASSERT_EQ(Run("sum <- 0; foreach (r in results) { if (typeof r != \"integer\") throw \"type\";"
                  " sum += r; } same <- self == ::tarn;"),
              "");
    // True arrives as 1 and false as 0, so the sum is 1 whichever task ended first.
    EXPECT_EQ(Get<int>("sum"), 1);
    EXPECT_TRUE(Get<bool>("same"));
    // Further updates would raise calls above 2 if a completion stayed connected after its run.
    for (int i = 0; i < 3; ++i)
        system->Update();
    EXPECT_EQ(Get<int>("calls"), 2);
    EXPECT_EQ(system->PendingCompletionCount(), 0u);
    system->Shutdown();
}

TEST_F(AsyncTest, CompletionConnectedAfterAnUpdateStartedWaitsForTheNextOne) {
    auto system = BindSystem();
    ASSERT_EQ(Run("calls <- 0; function Done(r) { ::calls++; }"), "");
    // start keeps the task from finishing before the firing has begun, and done keeps the firing
    // from ending before the task body has all but finished.
    std::latch start(1), done(1);
    // The task finishes while a frame task of the current update is running.
    Tarn::ConnectOneShotTask(system->GetUpdateSignal(), [&] {
        start.count_down();
        done.wait();
        // Give the worker time to connect during this firing.
        WaitFor([&] { return system->GetUpdateSignal().num_slots() >= 3; });
    });
    // Queued before Update: the one-shot blocks on done, which only this task counts down, so the
    // other order would hang.
    system->RunAsync(
        [&] {
            start.wait();
            done.count_down();
            return true;
        },
        Global("Done"));
    system->Update();
    EXPECT_EQ(Get<int>("calls"), 0);
    system->Update();
    EXPECT_EQ(Get<int>("calls"), 1);
    system->Shutdown();
}

TEST_F(AsyncTest, EmptyOrThrowingTaskCountsAsFailureAndNonClosureMeansNoCallback) {
    auto system = BindSystem();
    ASSERT_EQ(
        Run("calls <- 0; results <- []; function Done(r) { ::calls++; ::results.append(r); }"), "");
    system->RunAsync(nullptr, Global("Done"));
    // The return type is spelled out because a lambda that only throws would otherwise return void
    // and could not serve as a task yielding bool.
    system->RunAsync([]() -> bool { throw std::runtime_error("no"); }, Global("Done"));
    std::atomic<int> ran{0};
    system->RunAsync(
        [&] {
            ++ran;
            return true;
        },
        Sqrat::Object());
    system->RunAsync(
        [&] {
            ++ran;
            return true;
        },
        Global("print"));
    ASSERT_TRUE(UpdateUntilCalls(*system, 2));
    // These two tasks have no script callback to count, so they need a wait of their own; they run
    // all the same.
    ASSERT_TRUE(WaitFor([&] { return ran == 2; }));
    ASSERT_EQ(Run("if (results[0] != 0 || results[1] != 0) throw \"outcome\";"), "");
    system->Shutdown();
}

TEST_F(AsyncTest, TaskFinishingAfterShutdownNeverCallsBackAndLeavesNoReference) {
    auto system = BindSystem();
    ASSERT_EQ(Run("calls <- 0; function Done(r) { ::calls++; }"), "");
    Sqrat::Object done = Global("Done");
    // Taken while the test's own handle exists, so later differences come from the system alone.
    const SQUnsignedInteger before = sq_getrefcount(vm, &done.GetObject());

    std::latch release(1);
    std::atomic<bool> finished{false};
    system->RunAsync(
        [&] {
            release.wait();
            finished = true;
            return true;
        },
        done);
    EXPECT_EQ(sq_getrefcount(vm, &done.GetObject()), before + 1);
    // The task is still blocked on release here, so a Shutdown that waited for running tasks would
    // never return.
    system->Shutdown();
    // Shutdown gave the closure back while the VM was open.
    EXPECT_EQ(sq_getrefcount(vm, &done.GetObject()), before);
    release.count_down();
    ASSERT_TRUE(WaitFor([&] { return finished.load(); }));
    for (int i = 0; i < 3; ++i)
        system->Update();
    EXPECT_EQ(Get<int>("calls"), 0);
    // The handle must let go while the VM is open, since releasing it goes through the VM. The
    // system is destroyed after CloseVM and so may not hold script objects by then.
    done.Release();
    CloseVM();
    system.reset();
}

TEST_F(AsyncTest, ReservedTasksNeverRunTheirTask) {
    auto system = BindSystem();
    std::atomic<int> ran{0};
    system->ReservedTask1(
        [&] {
            ++ran;
            return true;
        },
        Sqrat::Object());
    system->ReservedTask2(
        [&] {
            ++ran;
            return true;
        },
        Sqrat::Object());
    system->Shutdown();
    system.reset();
    // Read after the system is destroyed, when no worker is left to raise the counter late.
    EXPECT_EQ(ran, 0);
}

TEST_F(AsyncTest, DestroyingWithoutShutdownWaitsForRunningTaskAndReleasesItsCompletion) {
    auto system = BindSystem();
    ASSERT_EQ(Run("function Done(r) {}"), "");
    Sqrat::Object done = Global("Done");
    const SQUnsignedInteger before = sq_getrefcount(vm, &done.GetObject());
    std::atomic<bool> finished{false};
    std::latch started(1);
    system->RunAsync(
        [&] {
            started.count_down();
            // Keeps the task busy while the destructor starts. A destructor that did not wait
            // would leave finished false, and the task would then write to locals that are gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
            return true;
        },
        done);
    started.wait();
    system.reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(sq_getrefcount(vm, &done.GetObject()), before);
}

// -----------------------------------------------------------------------------------------
// The frame arena.

TEST(FrameArenaTest, AllocationPastTheEndFailsAndUpdateRewinds) {
    auto system = Tarn::System::Create();
    Tarn::FrameArena& arena = Tarn::FrameArena::Instance();
    EXPECT_EQ(arena.Limit(), 1048576u);

    auto* first = static_cast<unsigned char*>(arena.Allocate(1000));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 0);
    // 1000 is 62 x 16 + 8, so if the first block starts on a 16-byte boundary, this one has to
    // skip 8 bytes and start at 1008.
    void* second = arena.Allocate(24, 16);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 16, 0u);
    EXPECT_TRUE(arena.Owns(second));

    // What remains can be taken, one byte more cannot, and a failure takes nothing.
    const std::size_t rest = arena.Limit() - arena.Used();
    EXPECT_EQ(arena.Allocate(rest + 1, 1), nullptr);
    // Adding this size to the used count would wrap round to a small number and seem to fit.
    EXPECT_EQ(arena.Allocate(SIZE_MAX, 1), nullptr);
    // An alignment that is not a power of two is refused like a lack of room.
    EXPECT_EQ(arena.Allocate(8, 3), nullptr);
    // Succeeds only if the three refused requests above took nothing; alignment 1 means no byte
    // goes to padding.
    void* last = arena.Allocate(rest, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(arena.Used(), arena.Limit());
    EXPECT_EQ(arena.Allocate(1, 1), nullptr);

    system->Update();
    EXPECT_EQ(arena.Used(), 0u);
    // The same address comes back because first was taken from an empty arena. The arena is one
    // shared instance, so an allocation left over from elsewhere would break this.
    EXPECT_EQ(arena.Allocate(1, 1), first);
}

} // namespace
