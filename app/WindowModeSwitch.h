#pragma once
// Display-mode changes of the shell: the script's SetWindowMode and the display half of
// Alt+Enter. The callers hold the mode lock shared and the render mutex around these calls;
// nothing here takes a lock or touches the script VM.

struct AppState;

namespace VL4 {
class IGraphics;
}

class WindowModeSwitch {
public:
    // What the switch needs of the graphics object.
    class Display {
    public:
        virtual ~Display() = default;
        virtual bool IsFullScreen() = 0;
        virtual bool IsVSync() = 0;
        virtual void SetScreenSize(int width, int height) = 0;
        virtual bool SetDisplayMode(bool fullScreen, bool vsync) = 0;
        virtual bool ToggleFullScreen() = 0;
        // In: the screen size asked; out: the size full screen takes on this display (the
        // desktop's where no mode of that size is offered). False where it cannot be had.
        virtual bool FullScreenSize(int& width, int& height) = 0;
    };

    // The platform graphics object as a Display.
    class GraphicsDisplay final : public Display {
    public:
        explicit GraphicsDisplay(VL4::IGraphics& graphics) : m_graphics(graphics) {}
        bool IsFullScreen() override;
        bool IsVSync() override;
        void SetScreenSize(int width, int height) override;
        bool SetDisplayMode(bool fullScreen, bool vsync) override;
        bool ToggleFullScreen() override;
        bool FullScreenSize(int& width, int& height) override;

    private:
        VL4::IGraphics& m_graphics;
    };

    // The script's arguments: SetWindowMode(width, height, fullscreen, vsync, twoStep).
    struct Request {
        int width = 1280;
        int height = 720;
        bool fullScreen = false;
        bool vsync = false;
        bool twoStep = false;
    };

    // What a request comes to, decided from AppState and the display's full-screen state.
    struct Plan {
        bool change = false; // false: the mode asked for is the mode there is; nothing is done
        bool fullScreen = false;
        bool vsync = false; // vertical sync as asked of the display
        bool twoStep = false;
        int screenWidth = 0; // AppState's screen size: the display mode's resolution
        int screenHeight = 0;
        float offsetX = 0; // letterbox offset of the picture
        float offsetY = 0;
        int displayWidth = 0; // the graphics object's screen size
        int displayHeight = 0;
    };

    // Windowed at a refresh rate outside 59..61 Hz, and in the double-update mode, vertical sync
    // is dropped; full screen shows the picture centred at (screen - window) / 2. A full screen
    // whose size the display does not offer keeps that screen size and is shown centred on the
    // desktop at its own size, with black around it; where the display has no full screen that
    // holds it, one line says so on stderr and the window stays.
    static Plan PlanMode(const AppState& state, bool fullScreenNow, const Request& request);

    // SetWindowMode: applies the plan to AppState and the display. Arguments that match the
    // current mode do nothing. True when the mode was applied.
    static bool SetMode(AppState& state, Display& display, const Request& request);

    // The display half of Alt+Enter: full screen at AppState's screen size, or back to a window.
    // True when the display toggled; the caller then records the new mode for the scripts. A
    // toggle that fails leaves the offsets and screen size of the mode that stays.
    static bool Toggle(AppState& state, Display& display);
};
