#include "app/FramePacer.h"
#include "app/AppState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t ms = 1'000'000;

// Time moves only when the loop waits or the hooks spend it.
class FakeClock final : public FrameClock {
public:
    std::int64_t now = 5 * ms;
    std::vector<std::int64_t> waits; // deadlines asked for
    std::int64_t Now() override { return now; }
    void WaitUntil(std::int64_t deadline) override {
        waits.push_back(deadline);
        if (deadline > now) now = deadline;
    }
};

struct Loop {
    FakeClock clock;
    FramePacer pacer{clock};
    AppState state;
    std::vector<std::int64_t> updates, renders;
    std::int64_t updateCost = 3 * ms, renderCost = 2 * ms;
    bool sceneBegins = true;
    FramePacer::Hooks hooks{[this] {
                                updates.push_back(clock.now);
                                clock.now += updateCost;
                            },
                            [this] {
                                renders.push_back(clock.now);
                                clock.now += renderCost;
                                return sceneBegins;
                            }};
    Loop() { pacer.Start(); }
    void Passes(int n) {
        for (int i = 0; i < n; ++i)
            pacer.RunPass(state, hooks);
    }
};

TEST(FramePacer, PassesStartSixteenMillisecondsApartWithoutVerticalSync) {
    Loop loop;
    loop.Passes(3);
    EXPECT_EQ(loop.updates, (std::vector<std::int64_t>{5 * ms, 21 * ms, 37 * ms}));
    EXPECT_EQ(loop.renders, (std::vector<std::int64_t>{8 * ms, 24 * ms, 40 * ms}));
    EXPECT_EQ(loop.state.renderedFrames, 3);

    // A slow pass is not made up: the next one starts when it ends.
    loop.updateCost = 20 * ms;
    loop.Passes(2);
    EXPECT_EQ(loop.updates[3], 53 * ms);
    EXPECT_EQ(loop.updates[4], 75 * ms);
}

TEST(FramePacer, VerticalSyncLeavesThePacingToPresent) {
    Loop loop;
    loop.state.vsync = true;
    loop.Passes(2);
    EXPECT_TRUE(loop.clock.waits.empty());
    EXPECT_EQ(loop.updates[1], 10 * ms);
}

TEST(FramePacer, DoubleUpdateModeRunsTwoUpdatesASixtiethApartAndDrawsOnce) {
    Loop loop;
    loop.state.twoStep = true;
    loop.state.vsync = true; // the mode waits whatever vsync says
    loop.Passes(2);
    const std::int64_t t0 = 5 * ms, step = FramePacer::kTwoStepNs;
    EXPECT_EQ(loop.updates,
              (std::vector<std::int64_t>{t0, t0 + step, t0 + 2 * step, t0 + 3 * step}));
    EXPECT_EQ(loop.renders,
              (std::vector<std::int64_t>{t0 + step + 3 * ms, t0 + 3 * step + 3 * ms}));
    EXPECT_EQ(loop.state.renderedFrames, 2);
}

TEST(FramePacer, SkipRenderSkipsOnePassAndSleepsInstead) {
    Loop loop;
    loop.state.skipRender = true;
    loop.Passes(1);
    EXPECT_TRUE(loop.renders.empty());
    EXPECT_FALSE(loop.state.skipRender);
    EXPECT_EQ(loop.state.renderedFrames, 0);
    ASSERT_EQ(loop.clock.waits.size(), 2u);
    EXPECT_EQ(loop.clock.waits[0], 8 * ms + FramePacer::kSkipRenderNs) << "8 ms after the update";
    EXPECT_EQ(loop.clock.waits[1], 21 * ms) << "and the pass still lasts 16 ms";
    loop.Passes(1);
    EXPECT_EQ(loop.renders.size(), 1u) << "exactly one frame is skipped";

    // A scene that cannot begin is not counted either.
    loop.sceneBegins = false;
    loop.Passes(1);
    EXPECT_EQ(loop.state.renderedFrames, 1);
}

TEST(FramePacer, FramesPerSecondSampledOncePerSecond) {
    struct Case {
        bool twoStep;
        int fps; // frames rendered in the first full second
    } cases[] = {{false, 62}, {true, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.twoStep ? "double update" : "normal");
        Loop loop; // counting from 5 ms
        loop.clock.now += 10 * ms;
        loop.state.twoStep = c.twoStep;
        while (loop.clock.now < 1005 * ms + 20 * ms)
            loop.Passes(1);
        EXPECT_EQ(loop.state.fps, c.fps);
        int before = loop.state.fps;
        while (loop.clock.now < 2005 * ms - 40 * ms)
            loop.Passes(1);
        EXPECT_EQ(loop.state.fps, before) << "no new sample before the next second";
    }

    // After a stall of three seconds the samples come one pass at a time.
    Loop loop;
    loop.Passes(2);
    loop.clock.now += 3000 * ms;
    loop.Passes(1);
    EXPECT_EQ(loop.state.fps, 2);
    EXPECT_EQ(loop.state.renderedFrames, 1);
    loop.Passes(1);
    EXPECT_EQ(loop.state.fps, 1);
}

// Presenting as drivers do it under vertical sync: a swap that waits for the next retrace of
// the display, one that returns at once, one that waits far longer than a retrace; the loop
// may tell the swap not to wait.
struct Swap {
    enum Kind { Retrace, Instant, Slow } kind = Retrace;
    std::int64_t retraceNs = 16'666'667;
    std::int64_t slowNs = 45 * ms;
    std::int64_t drawNs = 0; // a renderer that rasterises the frame inside the swap
    bool waits = true;

    std::int64_t Present(std::int64_t now) const {
        now += drawNs;
        if (!waits || kind == Instant) return now + 1 * ms;
        if (kind == Slow) return now + slowNs;
        return (now / retraceNs + 1) * retraceNs;
    }
};

struct VSyncLoop {
    FakeClock clock;
    FramePacer pacer{clock};
    AppState state;
    Swap swap;
    std::int64_t workNs = 4 * ms;
    std::vector<std::int64_t> updates;
    int waitChanges = 0;
    int presentsWaiting = 0, presentsAtOnce = 0; // as the loop asked them to
    FramePacer::Hooks hooks{[this] {
                                updates.push_back(clock.now);
                                clock.now += workNs;
                            },
                            [this] {
                                const std::int64_t before = clock.now;
                                ++(swap.waits ? presentsWaiting : presentsAtOnce);
                                clock.now = swap.Present(clock.now);
                                state.presentNs = clock.now - before;
                                return true;
                            },
                            [this](bool waits) {
                                swap.waits = waits;
                                ++waitChanges;
                            }};
    VSyncLoop() {
        state.vsync = true;
        pacer.Start();
    }
    // Runs for `seconds` and answers the updates in that time.
    std::size_t UpdatesIn(double seconds) {
        const std::size_t before = updates.size();
        const std::int64_t until = clock.now + std::int64_t(seconds * 1e9);
        while (clock.now < until)
            pacer.RunPass(state, hooks);
        return updates.size() - before;
    }
};

TEST(FramePacer, UnderVerticalSyncTheGameKeepsSixtyUpdatesASecondHoweverPresentingBehaves) {
    using P = FramePacer::Presenting;
    struct Case {
        const char* name;
        Swap::Kind kind;
        std::int64_t retraceNs;
        P after;
    } cases[] = {
        {"a swap that waits for a 60 Hz retrace paces the loop", Swap::Retrace, 16'666'667,
         P::Holds},
        {"a swap that waits for a 61 Hz retrace paces the loop", Swap::Retrace, 16'393'443,
         P::Holds},
        {"a swap that waits for a 59 Hz retrace paces the loop", Swap::Retrace, 16'949'153,
         P::Holds},
        {"a swap that waits for a 62 Hz retrace", Swap::Retrace, 16'129'032, P::TooFast},
        {"a swap that waits for a 64 Hz retrace", Swap::Retrace, 15'625'000, P::TooFast},
        {"a swap that returns at once", Swap::Instant, 0, P::TooFast},
        {"a swap that waits for a 144 Hz retrace", Swap::Retrace, 6'944'444, P::TooFast},
        {"a swap that waits for a 58 Hz retrace", Swap::Retrace, 17'241'379, P::TooSlow},
        {"a compositor that presents 46 frames a second", Swap::Retrace, 21'739'130,
         P::TooSlow},
        {"a swap that waits for a 30 Hz retrace", Swap::Retrace, 33'333'333, P::TooSlow},
        {"a swap that waits far longer than a retrace", Swap::Slow, 0, P::TooSlow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VSyncLoop loop;
        loop.swap.kind = c.kind;
        loop.swap.retraceNs = c.retraceNs;
        loop.UpdatesIn(1);
        loop.presentsWaiting = loop.presentsAtOnce = 0;
        // Probes to see whether presenting holds the rate now come and go in between: the
        // count over whole seconds is what the game shows.
        const std::size_t updates = loop.UpdatesIn(20);
        EXPECT_GE(updates, 20u * 57);
        EXPECT_LE(updates, 20u * 63);
        EXPECT_EQ(loop.pacer.PresentingNow(), c.after);
        if (c.after == P::Holds) {
            EXPECT_TRUE(loop.clock.waits.empty()) << "presenting alone paces the loop";
            EXPECT_EQ(loop.waitChanges, 0);
        }
        if (c.after == P::TooSlow)
            EXPECT_LT(loop.presentsWaiting, loop.presentsAtOnce / 50) << "only while probing";
        else
            EXPECT_EQ(loop.presentsAtOnce, 0);
    }
}

TEST(FramePacer, PresentingIsTrustedAgainOnceItHoldsTheRateAndDoubtedAgainWhenItStops) {
    using P = FramePacer::Presenting;
    VSyncLoop loop;
    loop.swap.kind = Swap::Instant;
    loop.UpdatesIn(1);
    ASSERT_EQ(loop.pacer.PresentingNow(), P::TooFast);
    loop.swap.kind = Swap::Retrace; // the desktop moved the window to a display that waits
    loop.UpdatesIn(12);
    EXPECT_EQ(loop.pacer.PresentingNow(), P::Holds);
    const std::size_t waitsBefore = loop.clock.waits.size();
    EXPECT_NEAR(double(loop.UpdatesIn(10)), 600, 2);
    EXPECT_EQ(loop.clock.waits.size(), waitsBefore);

    loop.swap.kind = Swap::Slow;
    loop.UpdatesIn(2);
    EXPECT_EQ(loop.pacer.PresentingNow(), P::TooSlow);
    EXPECT_FALSE(loop.swap.waits);
    loop.swap.kind = Swap::Retrace;
    loop.UpdatesIn(12);
    EXPECT_EQ(loop.pacer.PresentingNow(), P::Holds);
    EXPECT_TRUE(loop.swap.waits);
}

// Presenting that first waited far longer than a retrace settles at a compositor's 46 frames a
// second, or at a display that is faster than 61 Hz: every look again finds that presenting
// still does not hold a 59 to 61 Hz rate, and the game keeps its 60 updates a second itself
// throughout; the frame's own work, though not small, would fit a paced pass.
TEST(FramePacer, EveryLookAgainKeepsTheGameAtSixtyWhilePresentingHoldsAnotherRate) {
    using P = FramePacer::Presenting;
    struct Case {
        const char* name;
        std::int64_t retraceNs;
        P after;
    } cases[] = {
        {"a compositor that presents 46 frames a second", 21'739'130, P::TooSlow},
        {"a swap that waits for a 62 Hz retrace", 16'129'032, P::TooFast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VSyncLoop loop;
        loop.swap.kind = Swap::Slow;
        loop.UpdatesIn(2);
        ASSERT_EQ(loop.pacer.PresentingNow(), P::TooSlow);
        loop.workNs = 13 * ms;
        loop.swap.kind = Swap::Retrace;
        loop.swap.retraceNs = c.retraceNs;
        loop.presentsWaiting = 0;
        // Ten-second spans, each with a look again in it.
        for (int span = 0; span < 4; ++span) {
            SCOPED_TRACE("span " + std::to_string(span));
            const std::size_t updates = loop.UpdatesIn(10);
            EXPECT_GE(updates, 10u * 57);
            EXPECT_LE(updates, 10u * 63);
        }
        // Presents wait for a retrace there only while the loop looks again.
        if (c.after == P::TooSlow) {
            EXPECT_GE(loop.presentsWaiting, 3 * FramePacer::kProbePasses) << "it looked again";
        }
        EXPECT_EQ(loop.pacer.PresentingNow(), c.after);
        EXPECT_EQ(loop.swap.waits, c.after != P::TooSlow);
    }
}

TEST(FramePacer, AFrameWhoseOwnWorkOutlastsARetraceStillSlowsTheGame) {
    VSyncLoop loop;
    loop.swap.kind = Swap::Instant;
    loop.workNs = 30 * ms;
    const std::size_t updates = loop.UpdatesIn(10);
    EXPECT_LE(updates, 10u * 33);
    EXPECT_EQ(loop.pacer.PresentingNow(), FramePacer::Presenting::Holds);
    EXPECT_TRUE(loop.swap.waits);
}

// Where the game asked for vertical sync and no display paces it (one at another rate gave none,
// a swap that returns at once, a compositor slower than its display), the loop paces itself as a
// 60 Hz display would have: 60 updates a second over a long run, not the 62.5 of 16 ms passes.
// A script that turns vertical sync off itself keeps its 16 ms passes.
TEST(FramePacer, PacingInTheDisplaysPlaceKeepsSixtyUpdatesASecond) {
    struct Case {
        const char* name;
        bool vsync, vsyncAsked;
        Swap::Kind kind;
        std::int64_t retraceNs;
        std::size_t least, most; // updates in 60 seconds
    } cases[] = {
        {"vertical sync asked on a display at another rate", false, true, Swap::Instant, 0, 3600,
         3600},
        {"a swap that returns at once", true, true, Swap::Instant, 0, 3570, 3630},
        {"a swap that waits for a 64 Hz retrace", true, true, Swap::Retrace, 15'625'000, 3570,
         3630},
        {"a compositor that presents 46 frames a second", true, true, Swap::Retrace, 21'739'130,
         3570, 3630},
        {"vertical sync turned off by the game", false, false, Swap::Instant, 0, 3750, 3750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VSyncLoop loop;
        loop.state.vsync = c.vsync;
        loop.state.vsyncAsked = c.vsyncAsked;
        loop.swap.kind = c.kind;
        loop.swap.retraceNs = c.retraceNs;
        loop.UpdatesIn(2);
        const std::size_t updates = loop.UpdatesIn(60);
        EXPECT_GE(updates, c.least);
        EXPECT_LE(updates, c.most);
    }
}

// The schedule is absolute, so waking a little late costs nothing; a pass whose own work ends
// past its time is not made up: the schedule starts again where it ended.
TEST(FramePacer, TheSixtiethScheduleMakesUpNoSlowPass) {
    Loop loop;
    loop.state.vsyncAsked = true;
    loop.Passes(4);
    const std::int64_t t0 = 5 * ms;
    EXPECT_EQ(loop.updates, (std::vector<std::int64_t>{t0, t0 + 16'666'666, t0 + 33'333'333,
                                                       t0 + 50'000'000}));
    loop.updateCost = 30 * ms;
    loop.Passes(1);
    loop.updateCost = 3 * ms;
    loop.Passes(2);
    const std::int64_t slowEnd = t0 + 66'666'666 + 32 * ms;
    EXPECT_EQ(loop.updates[5], slowEnd) << "the next pass starts when the slow one ended";
    EXPECT_EQ(loop.updates[6], slowEnd + 16'666'666) << "and the one after a sixtieth later";
}

// A renderer that rasterises the frame inside the swap (software GL) spends the frame's drawing
// there: the swap takes that long whether it waits for a retrace or not. That time is the
// frame's own work, and where it outlasts a sixtieth of a second the game cannot keep 60 updates
// a second however it paces itself: the line says the rate it keeps.
TEST(FramePacer, DrawingInsideTheSwapCountsAsTheFramesWorkAndTheLineSaysTheRateKept) {
    struct Case {
        const char* name;
        std::int64_t drawNs, retraceNs;
        const char* says;
        std::size_t least, most; // updates in 10 seconds
    } cases[] = {
        {"drawing that takes 35 ms on a 60 Hz display", 35 * ms, 16'666'667,
         "so it keeps 25 updates a second\n", 245, 255},
        {"drawing that takes 9 ms on a compositor presenting 46 frames a second", 9 * ms,
         21'739'130, "; the game keeps 60 updates a second itself\n", 598, 602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VSyncLoop loop;
        loop.swap.kind = Swap::Retrace;
        loop.swap.retraceNs = c.retraceNs;
        loop.swap.drawNs = c.drawNs;
        testing::internal::CaptureStderr();
        loop.UpdatesIn(5);
        const std::size_t updates = loop.UpdatesIn(10);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GE(updates, c.least);
        EXPECT_LE(updates, c.most);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("kst:", 1), std::string::npos) << "said once: " << err;
        EXPECT_FALSE(loop.swap.waits) << "waiting for a retrace on top of the drawing is slower";
    }
}

// The same on the machine's clock, with a stand-in for such a swap that sleeps for its drawing
// (and, told to wait, until the next retrace of a 60 Hz display after it). A busy machine only
// makes the sleeps longer, so the rate the line says can only be lower.
TEST(FramePacer, ASwapThatSleepsForItsDrawingIsTheFramesWorkOnTheMachinesClock) {
    SteadyFrameClock clock;
    FramePacer pacer(clock);
    AppState state;
    state.vsync = true;
    state.vsyncAsked = true;
    bool waits = true;
    constexpr std::int64_t kRetraceNs = 16'666'667;
    FramePacer::Hooks hooks{[] {},
                            [&] {
                                const std::int64_t before = clock.Now();
                                clock.WaitUntil(before + 35 * ms);
                                if (waits)
                                    clock.WaitUntil((clock.Now() / kRetraceNs + 1) * kRetraceNs);
                                state.presentNs = clock.Now() - before;
                                return true;
                            },
                            [&](bool w) { waits = w; }};
    pacer.Start();
    testing::internal::CaptureStderr();
    // Thirty passes to judge presenting, thirty more to see the rate kept.
    for (int pass = 0; pass < 2 * FramePacer::kCheckPasses + 5; ++pass)
        pacer.RunPass(state, hooks);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pacer.PresentingNow(), FramePacer::Presenting::TooSlow);
    EXPECT_FALSE(waits);
    const std::string says = "so it keeps ";
    const std::size_t at = err.find(says);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_LE(std::stoi(err.substr(at + says.size())), 28) << err;
}

TEST(FramePacer, SteadyClockWaitsUntilTheDeadline) {
    SteadyFrameClock clock;
    std::int64_t start = clock.Now();
    clock.WaitUntil(start - 1000 * ms); // long past: returns at once
    clock.WaitUntil(start + 2 * ms);
    EXPECT_GE(clock.Now(), start + 2 * ms);
}

} // namespace
