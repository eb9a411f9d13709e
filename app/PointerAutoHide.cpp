/*
 * A positive cursorCountdown means the pointer is showing and the timer runs; mouse movement
 * refills it, and the tick that empties it hides the pointer.
 */
#include "app/PointerAutoHide.h"

#include "app/AppState.h"

#include <cstdlib>

void PointerAutoHide::OnMouseMove(AppState& state, Host& host, int x, int y) {
    if (state.cursorCountdown > 0) {
        state.cursorCountdown = kTicksShown; // showing: movement restarts the countdown
        return;
    }
    if (host.IsFullScreen()) {
        host.HidePointer();
        return;
    }
    // The saved position stays put here, so slow drift adds up: from x 100, 109 stays hidden, 110
    // shows.
    if (std::abs(state.lastCursorX - x) < kMoveThreshold &&
        std::abs(state.lastCursorY - y) < kMoveThreshold) {
        host.HidePointer();
        return;
    }
    host.StartTimer();
    host.ShowPointer();
    state.cursorCountdown = kTicksShown;
}

void PointerAutoHide::OnTimer(AppState& state, Host& host) {
    if (--state.cursorCountdown > 0) return;
    host.PointerPosition(state.lastCursorX, state.lastCursorY);
    host.StopTimer();
    host.HidePointer();
}
