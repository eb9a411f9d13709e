#pragma once
// The game thread's pacing: one pass of the frame loop (FPS sample, update or two, the draw
// step, the wait), timed on a monotonic clock that tests replace.
#include <cstdint>
#include <functional>

struct AppState;

// Monotonic time in nanoseconds and waiting on it.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual std::int64_t Now() = 0;
    // Returns at once when the deadline has passed.
    virtual void WaitUntil(std::int64_t deadline) = 0;
};

// The machine's monotonic clock: setting the wall clock neither stalls nor hurries the game.
class SteadyFrameClock final : public FrameClock {
public:
    std::int64_t Now() override;
    void WaitUntil(std::int64_t deadline) override;
};

class FramePacer {
public:
    // Without vertical sync a pass lasts at least 16 ms (not 16.67): at most 62.5 updates a
    // second.
    static constexpr std::int64_t kPassNs = 16'000'000;
    // The double-update mode runs its two updates 1/60 s apart and draws after the second.
    static constexpr std::int64_t kTwoStepNs = 16'666'666;
    // A skipped render still takes some time, so the loop does not race ahead.
    static constexpr std::int64_t kSkipRenderNs = 8'000'000;
    static constexpr std::int64_t kSampleNs = 1'000'000'000;

    struct Hooks {
        std::function<void()> update; // one update of the game
        std::function<bool()> render; // one frame; false when the scene could not begin
    };

    explicit FramePacer(FrameClock& clock) : m_clock(clock) {}

    // Starts the FPS count: the first sample is taken one second from now.
    void Start();

    // One pass, with AppState's twoStep, vsync, skipRender, renderedFrames and fps. Deadlines
    // count from the start of the pass, so a slow pass is not made up later.
    void RunPass(AppState& state, const Hooks& hooks);

    FrameClock& Clock() { return m_clock; }

private:
    void DrawStep(AppState& state, const Hooks& hooks);

    FrameClock& m_clock;
    std::int64_t m_nextSample = 0;
};
