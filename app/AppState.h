#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace port::os {
class Window;
}
namespace Tarn {
class ISystem;
}
struct SQVM;

// The shell's process-wide state, shared by the entry, the window procedure, boot and the
// frame loop.
struct AppState {
    std::shared_ptr<port::os::Window> window; // the game window
    int windowWidth = 1280;                   // client size; also the size of the game picture
    int windowHeight = 720;
    int screenWidth = 0; // display mode the picture is shown in; the window size at boot
    int screenHeight = 0;
    float offsetX = 0; // letterbox offset inside a larger full-screen back buffer
    float offsetY = 0;
    bool refreshInRange = false;     // the display ran at 59, 60 or 61 Hz at boot
    std::atomic<bool> vsync{false};  // also read by the pacing outside the render mutex
    // The game wants vertical sync (boot does; a script says so with SetWindowMode): where the
    // display does not give it, the loop paces itself at 60 a second in the display's place.
    // A script that turns it off keeps the 16 ms passes of a game without vertical sync.
    std::atomic<bool> vsyncAsked{false};
    bool twoStep = false;            // two updates per rendered frame
    bool skipRender = false;         // the next frame skips rendering
    std::atomic<bool> quit{false};   // ends the frame loop; set from either thread
    int renderedFrames = 0;          // since the last FPS sample
    int fps = 0;                     // frames rendered in the last full second
    int updateCount = 0;             // updates since start
    std::int64_t presentNs = 0;      // how long the last frame's present took, in nanoseconds
    Tarn::ISystem* system = nullptr; // cached; the System's owner is its instance slot
    SQVM* vm = nullptr;              // the main script VM
    std::thread gameThread;
    std::mutex renderMutex;     // keeps display-mode changes out of a frame's render
    std::shared_mutex modeLock; // taken shared by the update and by mode changes
    int cursorCountdown = 0;    // pointer auto-hide countdown in 100 ms ticks
    int lastCursorX = -90;      // where the pointer was when it was last hidden
    int lastCursorY = -90;
    int printScreenFrames = 0; // updates PrintScreen has been held
};

AppState& GetAppState();
