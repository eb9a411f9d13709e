#include "app/FramePacer.h"
#include "app/AppState.h"

#include <gtest/gtest.h>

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

TEST(FramePacer, SteadyClockWaitsUntilTheDeadline) {
    SteadyFrameClock clock;
    std::int64_t start = clock.Now();
    clock.WaitUntil(start - 1000 * ms); // long past: returns at once
    clock.WaitUntil(start + 2 * ms);
    EXPECT_GE(clock.Now(), start + 2 * ms);
}

} // namespace
