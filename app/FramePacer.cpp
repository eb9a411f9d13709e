#include "app/FramePacer.h"

#include "app/AppState.h"
#include "port/os/Clock.h"

#include <cerrno>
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
    if (!state.twoStep) {
        hooks.update();
        DrawStep(state, hooks);
        // With vertical sync, presenting paces the loop.
        if (!state.vsync) m_clock.WaitUntil(start + kPassNs);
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
