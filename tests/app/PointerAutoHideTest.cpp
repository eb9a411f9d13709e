/*
 * Checks when the pointer hides and comes back by feeding mouse moves and timer ticks to
 * PointerAutoHide through a fake host, with no window or real clock. A move while the pointer
 * shows restarts a ten-tick countdown; the tenth tick hides it, stops the timer and remembers
 * where the host says it is. A hidden pointer returns only after a move of at least 10 px on one
 * axis from that position, and not in full screen. The countdown and remembered position live in
 * AppState, so the order of calls matters.
 */
#include "app/PointerAutoHide.h"
#include "app/AppState.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The desktop as the machine sees it: whether the pointer shows, whether the timer runs,
// where the pointer is, and whether the display is full screen.
class FakeDesktop final : public PointerAutoHide::Host {
public:
    bool visible = true; // the pointer shows when the program starts
    // Records only the last start or stop request; no tick comes from it, the tests call OnTimer
    // themselves.
    bool timer = false;
    bool fullScreen = false;
    int x = 0, y = 0;

    void ShowPointer() override { visible = true; }
    void HidePointer() override { visible = false; }
    void StartTimer() override { timer = true; }
    void StopTimer() override { timer = false; }
    // Separate from the coordinates given to OnMouseMove, so a test can tell which of the two is
    // remembered on hiding.
    void PointerPosition(int& px, int& py) override {
        px = x;
        py = y;
    }
    bool IsFullScreen() override { return fullScreen; }
};

enum class Op { Move, Ticks, PointerAt, FullScreen };

// Rows are filled by position, so a and b must be written even where unused; visible and timer are
// what is expected after the step.
struct Step {
    Op op;
    int a = 0, b = 0; // Move: x, y; Ticks: count; PointerAt: x, y; FullScreen: on
    bool visible;
    bool timer;
    const char* why;
};

TEST(PointerAutoHideTest, MoveAndTickTable) {
    // All rows share one state, so each depends on those before it. Move leaves the desktop's
    // position alone: after the move to 50,40 the pointer still hides at 50,50.
    const std::vector<Step> steps = {
        {Op::Move, 0, 0, true, true, "first move shows: remembered position starts at -90,-90"},
        {Op::Ticks, 9, 0, true, true, "nine ticks: still within the second"},
        {Op::Move, 3, 1, true, true, "a small move while showing restarts the countdown"},
        {Op::Ticks, 9, 0, true, true, "nine ticks after the restart: still showing"},
        {Op::PointerAt, 200, 200, true, true, "the pointer rests at 200,200"},
        {Op::Ticks, 1, 0, false, false, "tenth tick: hidden, timer stopped, 200,200 remembered"},
        {Op::Move, 205, 209, false, false, "less than 10 px on both axes stays hidden"},
        {Op::Move, 191, 191, false, false, "9 px the other way stays hidden"},
        {Op::Move, 210, 200, true, true, "10 px on x shows"},
        {Op::PointerAt, 50, 50, true, true, "the pointer rests at 50,50"},
        {Op::Ticks, 10, 0, false, false, "a second without movement hides it"},
        {Op::Move, 50, 40, true, true, "10 px on y alone shows"},
        {Op::Ticks, 10, 0, false, false, "hidden again at 50,50"},
        {Op::FullScreen, 1, 0, false, false, "full screen"},
        {Op::Move, 600, 600, false, false, "full screen keeps a hidden pointer hidden"},
        {Op::Move, 1000, 10, false, false, "however far it moves"},
        {Op::FullScreen, 0, 0, false, false, "windowed again"},
        {Op::Move, 600, 600, true, true, "a far move shows it again"},
        {Op::FullScreen, 1, 0, true, true, "full screen while showing"},
        {Op::Move, 601, 600, true, true, "a showing pointer stays while it moves"},
        {Op::Ticks, 10, 0, false, false, "and hides a second after the last move"},
    };

    AppState state;
    FakeDesktop desktop;
    for (const Step& s : steps) {
        switch (s.op) {
        case Op::Move:
            PointerAutoHide::OnMouseMove(state, desktop, s.a, s.b);
            break;
        case Op::Ticks:
            for (int i = 0; i < s.a; ++i)
                PointerAutoHide::OnTimer(state, desktop);
            break;
        case Op::PointerAt:
            desktop.x = s.a;
            desktop.y = s.b;
            break;
        case Op::FullScreen:
            desktop.fullScreen = s.a != 0;
            break;
        }
        // Checked after PointerAt and FullScreen too: changing the host alone must change neither
        // flag.
        EXPECT_EQ(desktop.visible, s.visible) << s.why;
        EXPECT_EQ(desktop.timer, s.timer) << s.why;
    }
}

TEST(PointerAutoHideTest, HidingRemembersWhereThePointerWas) {
    AppState state;
    // At -90,-90 even a first move to 0,0 is 90 px away, well past the 10 px limit.
    EXPECT_EQ(state.lastCursorX, -90);
    EXPECT_EQ(state.lastCursorY, -90);
    EXPECT_EQ(state.cursorCountdown, 0);
    FakeDesktop desktop;
    PointerAutoHide::OnMouseMove(state, desktop, 10, 10);
    EXPECT_EQ(state.cursorCountdown, 10);
    desktop.x = -20; // outside the client area to the left
    desktop.y = 700;
    for (int i = 0; i < 10; ++i)
        PointerAutoHide::OnTimer(state, desktop);
    EXPECT_EQ(state.lastCursorX, -20);
    EXPECT_EQ(state.lastCursorY, 700);
    // From -20,700 this is 9 px on both axes, so it stays hidden; the next move makes it 10 and
    // shows it.
    PointerAutoHide::OnMouseMove(state, desktop, -11, 709);
    EXPECT_FALSE(desktop.visible);
    PointerAutoHide::OnMouseMove(state, desktop, -10, 710);
    EXPECT_TRUE(desktop.visible);
}

} // namespace
