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
    // A game that turns vertical sync off itself runs passes of at least 16 ms (not 16.67): at
    // most 62.5 updates a second.
    static constexpr std::int64_t kPassNs = 16'000'000;
    // Where the game asked for vertical sync and the display does not pace it (a display at
    // another rate, presenting that does not hold 59 to 61 frames a second), the loop paces
    // itself as a 60 Hz display would: passes due on an absolute schedule of sixtieths of a
    // second, so waking a little late costs nothing, while a pass whose own work ends past its
    // time starts the schedule again where it ended rather than being made up.
    static constexpr std::int64_t kPacedPerSecond = 60;
    // The double-update mode runs its two updates 1/60 s apart and draws after the second.
    static constexpr std::int64_t kTwoStepNs = 16'666'666;
    // A skipped render still takes some time, so the loop does not race ahead.
    static constexpr std::int64_t kSkipRenderNs = 8'000'000;
    static constexpr std::int64_t kSampleNs = 1'000'000'000;

    // With vertical sync on, presenting is trusted to pace the game only while it holds 59 to
    // 61 frames a second, as on a display near 60 Hz: passes averaging under kTooFastNs (a swap
    // that returns at once, a faster display) or over kTooSlowNs while the frame's own work
    // would fit a paced pass (a swap that waits longer than a retrace: a compositor presenting
    // 46 frames a second) make the loop pace itself on the sixtieth schedule, the slow kind
    // with presents that do not wait. Every kProbeEvery paced passes, kProbePasses passes let
    // presenting pace again to see whether it holds that rate now, judged by the same rule;
    // the pass after them waits for what pacing would have waited, so looking does not hurry
    // the game. A frame whose own work outlasts a paced pass is slow by itself: pacing could
    // not make it faster, and presenting is not to blame.
    //
    // A swap that waits tells nothing of how much of it was the frame's own drawing: a renderer
    // that rasterises inside the swap (software GL) spends the frame's drawing there, whatever
    // the display does. A swap that does not wait holds only that drawing, so the passes the
    // loop paces itself, with presents that do not wait, show the frame's whole work: its mean
    // over the first kCheckPasses of them gives the rate the game keeps, and the line that says
    // the loop paces itself says that rate.
    static constexpr int kCheckPasses = 30;
    // 61 and 59 frames a second, each with a little room for how the clock reads the passes.
    static constexpr std::int64_t kTooFastNs = 16'300'000;
    static constexpr std::int64_t kTooSlowNs = 17'000'000;
    static constexpr std::int64_t kQuickWorkNs = kPassNs;
    static constexpr int kProbeEvery = 600;
    static constexpr int kProbePasses = 5;

    // How presenting paces the loop under vertical sync.
    enum class Presenting {
        Holds,   // it waits for each retrace of a display near 60 Hz: the loop leaves it the pacing
        TooFast, // it returns at once or runs faster: the loop paces itself
        TooSlow, // it waits longer than a retrace: the loop paces itself, presents do not wait
    };

    struct Hooks {
        std::function<void()> update; // one update of the game
        std::function<bool()> render; // one frame; false when the scene could not begin
        // Whether presents wait for the retrace from now on (true unless presenting is too
        // slow); may be empty.
        std::function<void(bool)> presentWaits = {};
    };

    explicit FramePacer(FrameClock& clock) : m_clock(clock) {}

    // Starts the FPS count: the first sample is taken one second from now.
    void Start();

    // One pass, with AppState's twoStep, vsync, skipRender, renderedFrames and fps. Deadlines
    // count from the start of the pass, so a slow pass is not made up later.
    void RunPass(AppState& state, const Hooks& hooks);

    FrameClock& Clock() { return m_clock; }
    Presenting PresentingNow() const { return m_presenting; }

private:
    void DrawStep(AppState& state, const Hooks& hooks);
    // A pass under vertical sync: presenting paces it, or the loop does.
    void VSyncPass(AppState& state, const Hooks& hooks, std::int64_t start);
    void Judge(const AppState& state, const Hooks& hooks, std::int64_t start, std::int64_t end);
    // What presenting does, from the mean pass it paced and the frames' own work in a pass. A
    // look again judges by the same rule as the first look.
    static Presenting Classify(std::int64_t meanNs, std::int64_t workNs);
    void Become(Presenting presenting, const Hooks& hooks, std::int64_t meanNs);
    // A pass the loop paces itself once the game has asked for vertical sync: from its start
    // the schedule holds, and after its work it waits for the time `passes` passes on. `workNs`
    // is the frame's own work in the pass, without what presenting waited for the display.
    void JoinSchedule(std::int64_t start);
    void WaitForSchedule(int passes, std::int64_t workNs);
    // Counts the frame's own work in a pass the loop paced, and says the line once enough
    // passes show the rate the game keeps.
    void CountKept(std::int64_t workNs);
    void Say(Presenting presenting, double presentingPerSecond, std::int64_t workNs);

    FrameClock& m_clock;
    std::int64_t m_nextSample = 0;

    Presenting m_presenting = Presenting::Holds;
    bool m_presentWaits = true;
    // Passes presenting paced since the window began, the end of its first pass and the
    // frames' own work in the passes after it.
    int m_checked = 0;
    std::int64_t m_checkStart = 0;
    std::int64_t m_checkWork = 0;
    // Paced passes until the next probe; the probe's passes left, its first pass's start, the
    // end of its first pass (the intervals between presents count from there) and the frames'
    // own work in the passes after it.
    int m_untilProbe = kProbeEvery;
    int m_probeLeft = 0;
    std::int64_t m_probeStart = 0;
    std::int64_t m_probeFirstEnd = 0;
    std::int64_t m_probeWork = 0;
    bool m_saidTooFast = false, m_saidTooSlow = false;

    // The sixtieth schedule: while the loop keeps it, the pass after m_scheduled passes is due
    // m_scheduled sixtieths of a second after m_scheduleBase.
    bool m_onSchedule = false;
    std::int64_t m_scheduleBase = 0;
    std::int64_t m_scheduled = 0;
    // The line still to be said of presenting, what presenting held, and the passes paced since
    // with the frames' own work in them, which give the rate the game keeps.
    Presenting m_toSay = Presenting::Holds;
    double m_toSayPresenting = 0;
    int m_keptPasses = 0;
    std::int64_t m_keptWork = 0;
};
