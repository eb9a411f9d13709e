#pragma once

struct AppState;

// Hides the mouse pointer one second after it stops moving and shows it again only once it
// has moved at least 10 pixels on either axis from where it disappeared. In full screen a
// hidden pointer stays hidden. The state lives in AppState (cursorCountdown, lastCursorX/Y).
class PointerAutoHide {
public:
    static constexpr int kTimerId = 1;
    static constexpr unsigned kTickMs = 100;
    static constexpr int kTicksShown = 10;
    static constexpr int kMoveThreshold = 10;

    // What the machine does to the desktop; the window procedure passes the real one.
    class Host {
    public:
        virtual ~Host() = default;
        virtual void ShowPointer() = 0;
        virtual void HidePointer() = 0;
        virtual void StartTimer() = 0; // kTimerId, every kTickMs
        virtual void StopTimer() = 0;
        virtual void PointerPosition(int& x, int& y) = 0; // client coordinates
        virtual bool IsFullScreen() = 0;
    };

    static void OnMouseMove(AppState& state, Host& host, int x, int y);
    static void OnTimer(AppState& state, Host& host);
};
