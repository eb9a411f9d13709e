#pragma once
// The program's one device: creation over the game window, present parameters, window and
// full-screen switching, resets, and the restore callbacks told around every reset.
//
// Creation and resets run on the thread that created the device (the window thread). Calls
// from other threads are handed to it and wait for the answer; the window thread's event loop
// passes its events through DispatchWindowEvent, which runs them.
#include "platform/gfx/RestoreCallback.h"
#include "port/d3d9/Device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

union SDL_Event;

namespace VL4 {

using port::d3d9::IDirect3DDevice9;

class D3D9Device : public std::enable_shared_from_this<D3D9Device> {
public:
    D3D9Device() = default;
    virtual ~D3D9Device();
    D3D9Device(const D3D9Device&) = delete;
    D3D9Device& operator=(const D3D9Device&) = delete;

    virtual bool Create(port::d3d9::HWND window, int width, int height, bool vsync);
    virtual void Release();
    virtual void Attach(IDirect3DDevice9* device);
    virtual IDirect3DDevice9* GetDevice();
    virtual std::shared_ptr<RestoreCallback> CreateRestoreCallback(std::function<void()> onLost,
                                                                   std::function<void()> onReset);
    virtual bool Reset();
    virtual void NotifyLost();
    virtual void NotifyReset();
    virtual bool TestDevice();
    virtual void AddRestoreCallback(RestoreCallback* callback);
    virtual void RemoveRestoreCallback(RestoreCallback* callback);
    virtual bool ResetDevice();
    virtual bool IsFullScreen();
    virtual bool IsVSync();
    virtual bool SetDisplayMode(bool fullScreen, bool vsync);
    virtual bool ToggleFullScreen();
    // The size full screen takes for a screen of width x height: that size where the display
    // offers a mode of it, else the desktop's own size (full screen without a change of mode,
    // the screen centred in it when it is smaller); false where the display offers neither.
    virtual bool FullScreenSize(int& width, int& height);
    virtual void SetScreenSize(int width, int height);
    virtual void GetScreenSize(int* width, int* height);
    virtual void GetBackBufferSize(int* width, int* height);
    virtual port::d3d9::HWND GetWindowHandle();

    // The OpenGL context follows the render thread: the creating thread lets go of it, the
    // game thread takes it before its first frame.
    bool MakeCurrent();
    bool ReleaseCurrent();

    // The first device whose Create succeeded, until it is released (not owning).
    static D3D9Device* GetCurrent();
    // The window thread's part of the hand-off: runs the device calls waiting for it. True when
    // the event was the wake-up of such a call (the caller need not look at it further).
    static bool DispatchWindowEvent(const SDL_Event& event);
    // Runs every device call waiting for the window thread (also done by DispatchWindowEvent).
    static void RunWindowThreadCalls();

    // For tests: the display modes the full-screen search sees, and the underlying adapter.
    port::d3d9::IDirect3D9* GetDirect3D() { return direct3d_.Get(); }

private:
    enum Operation { kCreate = 0, kRelease = 1, kTestCooperativeLevel = 2, kApply = 3 };
    long CallOnWindowThread(int operation);
    long DispatchDeviceCall(int operation);
    bool CreateDeviceObject();
    void ReleaseDeviceObject();
    bool ApplyParameters(const port::d3d9::D3DPRESENT_PARAMETERS& p);
    bool BuildParameters(port::d3d9::D3DPRESENT_PARAMETERS& out, bool fullScreen, bool vsync);
    // The display mode of exactly width x height nearest to 60 Hz.
    bool FindMode(int width, int height, port::d3d9::D3DDISPLAYMODE& mode);
    bool DesktopMode(port::d3d9::D3DDISPLAYMODE& mode);
    bool OnOwnerThread() const;
    port::d3d9::D3DPRESENT_PARAMETERS Params() const;
    port::d3d9::D3DPRESENT_PARAMETERS Pending() const;
    void SetPending(const port::d3d9::D3DPRESENT_PARAMETERS& p);

    port::d3d9::ComPtr<port::d3d9::IDirect3D9> direct3d_;
    port::d3d9::ComPtr<IDirect3DDevice9> device_;
    port::d3d9::D3DDISPLAYMODE displayMode_{};
    // The parameters change on the window thread during a mode switch while the game thread
    // reads them in its updates: every access goes through paramsLock_, which is never held
    // across a device call or a callback.
    mutable std::mutex paramsLock_;
    port::d3d9::D3DPRESENT_PARAMETERS params_{};
    port::d3d9::D3DPRESENT_PARAMETERS pending_{};
    int screenWidth_ = 0, screenHeight_ = 0;
    std::vector<RestoreCallback*> callbacks_;
    std::mutex callbacksLock_;
    std::thread::id ownerThread_{};
};

} // namespace VL4
