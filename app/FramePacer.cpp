#include "app/FramePacer.h"

#include "app/AppState.h"
#include "port/os/Clock.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

std::int64_t SteadyFrameClock::Now() {
    return port::os::MonotonicNanoseconds();
}

void SteadyFrameClock::WaitUntil(std::int64_t deadline) {
    // An absolute deadline on the same clock port::os reads: no drift from wake-up latency.
    timespec until{};
    until.tv_sec = time_t(deadline / 1'000'000'000);
    until.tv_nsec = long(deadline % 1'000'000'000);
    while (Now() < deadline &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void FramePacer::Start() {
    m_nextSample = m_clock.Now() + kSampleNs;
}

void FramePacer::RunPass(AppState& state, const Hooks& hooks) {
    std::int64_t start = m_clock.Now();
    // At most one sample a pass: after a stall the count catches up a second at a time.
    if (start > m_nextSample) {
        state.fps = state.renderedFrames;
        state.renderedFrames = 0;
        m_nextSample += kSampleNs;
    }
    if (!state.twoStep && state.vsync) {
        VSyncPass(state, hooks, start);
        return;
    }
    // Without vertical sync presenting is looked at afresh once it is on again.
    if (m_presenting != Presenting::Holds || m_checked != 0) Become(Presenting::Holds, hooks, 0);
    if (!state.twoStep && state.vsyncAsked) {
        // Vertical sync the display did not give: the loop paces in its place.
        JoinSchedule(start);
        hooks.update();
        DrawStep(state, hooks);
        WaitForSchedule(1, m_clock.Now() - start);
        return;
    }
    m_onSchedule = false;
    if (!state.twoStep) {
        hooks.update();
        DrawStep(state, hooks);
        m_clock.WaitUntil(start + kPassNs);
        return;
    }
    // The mode turns vertical sync off, so it waits whatever vsync says.
    hooks.update();
    std::int64_t deadline = start + kTwoStepNs;
    m_clock.WaitUntil(deadline);
    hooks.update();
    DrawStep(state, hooks);
    m_clock.WaitUntil(deadline + kTwoStepNs);
}

void FramePacer::DrawStep(AppState& state, const Hooks& hooks) {
    if (state.skipRender) {
        m_clock.WaitUntil(m_clock.Now() + kSkipRenderNs);
        state.skipRender = false;
        return;
    }
    if (hooks.render()) ++state.renderedFrames;
}

FramePacer::Presenting FramePacer::Classify(std::int64_t meanNs, std::int64_t workNs) {
    if (meanNs < kTooFastNs) return Presenting::TooFast;
    if (meanNs > kTooSlowNs && workNs < kQuickWorkNs) return Presenting::TooSlow;
    return Presenting::Holds;
}

void FramePacer::VSyncPass(AppState& state, const Hooks& hooks, std::int64_t start) {
    const bool probing = m_presenting != Presenting::Holds && m_untilProbe == 0;
    if (probing && m_probeLeft == 0) {
        m_probeLeft = kProbePasses;
        m_probeStart = start;
        m_probeWork = 0;
        if (!m_presentWaits && hooks.presentWaits) hooks.presentWaits(true);
        m_presentWaits = true;
    }
    if (!probing && m_presenting != Presenting::Holds) JoinSchedule(start);
    state.presentNs = 0;
    hooks.update();
    DrawStep(state, hooks);
    const std::int64_t end = m_clock.Now();
    if (probing) {
        if (m_probeLeft == kProbePasses)
            m_probeFirstEnd = end;
        else
            m_probeWork += end - start - state.presentNs;
        if (--m_probeLeft > 0) return;
        // Present to present, from the end of the probe's first pass.
        const std::int64_t mean = (end - m_probeFirstEnd) / (kProbePasses - 1);
        const Presenting now = Classify(mean, m_probeWork / (kProbePasses - 1));
        Become(now, hooks, mean);
        // The game keeps its pace: the probe's passes take what pacing would have given them.
        if (now != Presenting::Holds) WaitForSchedule(kProbePasses, 0);
        return;
    }
    if (m_presenting == Presenting::Holds) {
        m_onSchedule = false;
        Judge(state, hooks, start, end);
        return;
    }
    --m_untilProbe;
    // Presents that wait, wait for the display: that is not the frame's work.
    const std::int64_t work = end - start - (m_presentWaits ? state.presentNs : 0);
    WaitForSchedule(1, work);
    CountKept(work);
}

void FramePacer::Judge(const AppState& state, const Hooks& hooks, std::int64_t start,
                       std::int64_t end) {
    // Present to present, from the end of the window's first pass: the first present waits
    // for what is left of a retrace the pass began in the middle of.
    if (m_checked == 0) {
        m_checkStart = end;
        m_checkWork = 0;
    } else {
        m_checkWork += end - start - state.presentNs;
    }
    if (++m_checked < kCheckPasses) return;
    const std::int64_t mean = (end - m_checkStart) / (kCheckPasses - 1);
    const Presenting now = Classify(mean, m_checkWork / (kCheckPasses - 1));
    m_checked = 0;
    if (now != Presenting::Holds) Become(now, hooks, mean);
}

void FramePacer::Become(Presenting presenting, const Hooks& hooks, std::int64_t meanNs) {
    m_checked = 0;
    m_probeLeft = 0;
    m_untilProbe = kProbeEvery;
    const bool waits = presenting != Presenting::TooSlow;
    if (waits != m_presentWaits && hooks.presentWaits) hooks.presentWaits(waits);
    m_presentWaits = waits;
    if (presenting == m_presenting) return;
    m_presenting = presenting;
    // Said once a run of each kind: a desktop that keeps changing its mind is not news. What
    // the game keeps is seen only once the loop has paced it a while.
    const bool said = presenting == Presenting::TooFast ? m_saidTooFast : m_saidTooSlow;
    m_toSay = presenting == Presenting::Holds || said ? Presenting::Holds : presenting;
    m_toSayPresenting = meanNs > 0 ? 1e9 / double(meanNs) : 0;
    m_keptPasses = 0;
    m_keptWork = 0;
}

void FramePacer::JoinSchedule(std::int64_t start) {
    if (m_onSchedule) return;
    m_onSchedule = true;
    m_scheduleBase = start;
    m_scheduled = 0;
}

void FramePacer::WaitForSchedule(int passes, std::int64_t workNs) {
    const std::int64_t period = 1'000'000'000 / kPacedPerSecond;
    const std::int64_t due =
        m_scheduleBase + (m_scheduled + passes) * 1'000'000'000 / kPacedPerSecond;
    const std::int64_t now = m_clock.Now();
    // A slow pass is not made up: the next one is due now, the rest a sixtieth apart. Nor does
    // the schedule fall more than a pass behind.
    if (workNs >= period || now - due >= period) {
        m_scheduleBase = now;
        m_scheduled = 0;
        return;
    }
    m_scheduled += passes;
    // A pass the display held past its time (a present waiting for the retrace of a faster
    // display) was not slow: the next one begins at once, on the same schedule.
    if (now < due) m_clock.WaitUntil(due);
}

void FramePacer::CountKept(std::int64_t workNs) {
    if (m_toSay == Presenting::Holds) return;
    m_keptWork += workNs;
    if (++m_keptPasses < kCheckPasses) return;
    Say(m_toSay, m_toSayPresenting, m_keptWork / kCheckPasses);
    m_toSay = Presenting::Holds;
}

void FramePacer::Say(Presenting presenting, double presentingPerSecond, std::int64_t workNs) {
    (presenting == Presenting::TooFast ? m_saidTooFast : m_saidTooSlow) = true;
    const char* what = presenting == Presenting::TooFast
                           ? "does not wait for a 60 Hz retrace"
                           : "waits longer than the display's retrace";
    // Frames whose work fits a sixtieth keep the schedule, a pass the machine held up now and
    // then aside; longer ones set the rate themselves.
    if (workNs < 1'000'000'000 / kPacedPerSecond) {
        std::fprintf(stderr,
                     "kst: presenting with vertical sync %s (%.0f frames a second); the game "
                     "keeps 60 updates a second itself\n",
                     what, presentingPerSecond);
        return;
    }
    std::fprintf(stderr,
                 "kst: presenting with vertical sync %s (%.0f frames a second); the game paces "
                 "itself, but its frames take %.0f ms each here, the drawing included, so it "
                 "keeps %.0f updates a second\n",
                 what, presentingPerSecond, double(workNs) / 1e6, 1e9 / double(workNs));
}
