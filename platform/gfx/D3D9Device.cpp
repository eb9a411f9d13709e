/*
 * Keeps a Direct3D device and routes mode changes and Reset to the thread that called Create. A
 * call from another thread is queued as a WindowCall and its caller sleeps until
 * RunWindowThreadCalls has run it, so the owner thread must keep handling events. Mode requests
 * are built from params_, stored in pending_ and become params_ once the device accepts them;
 * paramsLock_ guards both, along with the screen size. Restore callbacks run around a device
 * reset, to let go of resources before it and make them again after it.
 */
#include "platform/gfx/D3D9Device.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <deque>

namespace VL4 {

using namespace port::d3d9;

namespace {

// The first device created successfully stays current until it is released; later ones do not
// replace it.
std::atomic<D3D9Device*> currentDevice{nullptr};

// Device calls waiting for the window thread, with their answers.
struct WindowCall {
    std::function<long()> run;
    long result = 0;
    bool done = false;
};

struct WindowCalls {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<WindowCall*> queue;
    Uint32 eventType = 0;
};

WindowCalls& Calls() {
    static WindowCalls calls;
    return calls;
}

// Registers the event on first use. SDL returns (Uint32)-1 when no event numbers are left, and
// SDL_USEREVENT then serves instead. The function takes mu itself, so it must be called without
// it.
Uint32 WakeEventType() {
    WindowCalls& c = Calls();
    std::lock_guard lock(c.mu);
    if (c.eventType == 0) {
        Uint32 t = SDL_RegisterEvents(1);
        c.eventType = t == Uint32(-1) ? Uint32(SDL_USEREVENT) : t;
    }
    return c.eventType;
}

} // namespace

D3D9Device::~D3D9Device() {
    Release();
}

D3D9Device* D3D9Device::GetCurrent() {
    return currentDevice.load();
}

bool D3D9Device::OnOwnerThread() const {
    // An id never set equals no running thread, so an attached device has no owner thread.
    return ownerThread_ != std::thread::id() && ownerThread_ == std::this_thread::get_id();
}

D3DPRESENT_PARAMETERS D3D9Device::Params() const {
    std::lock_guard lock(paramsLock_);
    return params_;
}

D3DPRESENT_PARAMETERS D3D9Device::Pending() const {
    std::lock_guard lock(paramsLock_);
    return pending_;
}

// pending_ is how a request crosses threads: the caller stores it here and the kApply operation
// reads it on the owner thread.
void D3D9Device::SetPending(const D3DPRESENT_PARAMETERS& p) {
    std::lock_guard lock(paramsLock_);
    pending_ = p;
}

bool D3D9Device::Create(HWND window, int width, int height, bool vsync) {
    direct3d_ = ComPtr<IDirect3D9>::Adopt(Direct3DCreate9(D3D_SDK_VERSION));
    if (!direct3d_ || FAILED(direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode_))) {
        direct3d_.Reset();
        return false;
    }
    // Must be set before CallOnWindowThread below, which then runs the operation here directly
    // instead of queuing it and waiting.
    ownerThread_ = std::this_thread::get_id();

    std::unique_lock lock(paramsLock_);
    params_ = {};
    UINT w = UINT(width > 0 ? width : 0), h = UINT(height > 0 ? height : 0);
    // One missing dimension takes both from the window. Create(window, 640, 0, vsync) on an 800 x
    // 600 window gives an 800 x 600 back buffer and, below, a 640 x 600 screen size.
    if (w == 0 || h == 0) {
        int cw = 0, ch = 0;
        if (window) SDL_GetWindowSize(window, &cw, &ch);
        w = UINT(cw > 0 ? cw : 1);
        h = UINT(ch > 0 ? ch : 1);
    }
    params_.BackBufferWidth = w;
    params_.BackBufferHeight = h;
    params_.BackBufferFormat = displayMode_.Format;
    params_.BackBufferCount = 1;
    params_.MultiSampleType = D3DMULTISAMPLE_NONE;
    params_.MultiSampleQuality = 0;
    params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params_.hDeviceWindow = window;
    params_.Windowed = TRUE;
    params_.EnableAutoDepthStencil = TRUE;
    params_.AutoDepthStencilFormat = D3DFMT_D24S8;
    params_.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    params_.FullScreen_RefreshRateInHz = 0;
    params_.PresentationInterval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // A zero size would reach the screen projection as a division by zero: without a size of
    // its own the picture takes the back buffer's.
    screenWidth_ = width > 0 ? width : int(w);
    screenHeight_ = height > 0 ? height : int(h);
    pending_ = params_;
    // Device creation takes paramsLock_ again through Params, so it must be free by now.
    lock.unlock();

    if (CallOnWindowThread(kCreate)) {
        D3D9Device* none = nullptr;
        currentDevice.compare_exchange_strong(none, this);
        return true;
    }
    CallOnWindowThread(kRelease);
    direct3d_.Reset();
    return false;
}

void D3D9Device::Release() {
    if (!direct3d_) return;
    D3D9Device* self = this;
    currentDevice.compare_exchange_strong(self, nullptr);
    ReleaseDeviceObject();
    direct3d_.Reset();
}

// Wraps a device made elsewhere. Clearing params_ leaves no window and clearing ownerThread_ no
// owner, so CallOnWindowThread returns 0 without running anything.
void D3D9Device::Attach(IDirect3DDevice9* device) {
    device_ = ComPtr<IDirect3DDevice9>::Share(device);
    direct3d_.Reset();
    if (device) device->GetDirect3D(direct3d_.Put());
    std::lock_guard lock(paramsLock_);
    params_ = {};
    params_.Windowed = TRUE; // an attached device is not ours to switch
    pending_ = params_;
    ownerThread_ = std::thread::id();
}

IDirect3DDevice9* D3D9Device::GetDevice() {
    return device_.Get();
}

std::shared_ptr<RestoreCallback> D3D9Device::CreateRestoreCallback(std::function<void()> onLost,
                                                                   std::function<void()> onReset) {
    auto* callback = new RestoreCallback{std::move(onLost), std::move(onReset)};
    AddRestoreCallback(callback);
    // The callback keeps the device alive, and leaves its list before its handlers go.
    std::shared_ptr<D3D9Device> self = weak_from_this().lock();
    // self is empty when no shared_ptr holds the device, so the deleter goes through raw; the
    // device must then outlive the callback.
    D3D9Device* raw = this;
    return std::shared_ptr<RestoreCallback>(callback, [self, raw](RestoreCallback* p) {
        raw->RemoveRestoreCallback(p);
        delete p;
    });
}

// Applies the current parameters again. From another thread it waits for the owner thread, whereas
// ResetDevice works at once on the calling thread.
bool D3D9Device::Reset() {
    D3DPRESENT_PARAMETERS p = Params();
    SetPending(p);
    if (OnOwnerThread()) return ApplyParameters(p);
    return CallOnWindowThread(kApply) > 0;
}

void D3D9Device::NotifyLost() {
    // Handlers run with callbacksLock_ held, here and in NotifyReset, so they must not add or
    // remove restore callbacks.
    std::lock_guard lock(callbacksLock_);
    for (RestoreCallback* c : callbacks_)
        if (c->onLost) c->onLost();
}

void D3D9Device::NotifyReset() {
    std::lock_guard lock(callbacksLock_);
    for (RestoreCallback* c : callbacks_)
        if (c->onReset) c->onReset();
}

bool D3D9Device::TestDevice() {
    if (OnOwnerThread()) return device_ && device_->TestCooperativeLevel() == D3D_OK;
    // D3D_OK is 0, so a lost device and one waiting for a reset both give false.
    return CallOnWindowThread(kTestCooperativeLevel) == 0;
}

void D3D9Device::AddRestoreCallback(RestoreCallback* callback) {
    std::lock_guard lock(callbacksLock_);
    for (RestoreCallback* c : callbacks_)
        if (c == callback) return;
    callbacks_.push_back(callback);
}

void D3D9Device::RemoveRestoreCallback(RestoreCallback* callback) {
    std::lock_guard lock(callbacksLock_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (*it == callback) {
            callbacks_.erase(it);
            return;
        }
    }
}

bool D3D9Device::ResetDevice() {
    if (!device_) return false;
    // onLost goes first because Direct3D 9 refuses to reset while default-pool resources exist;
    // onReset follows only a successful reset. Reset gets a copy, as it may write to the
    // structure.
    NotifyLost();
    D3DPRESENT_PARAMETERS p = Params();
    if (FAILED(device_->Reset(&p))) return false;
    NotifyReset();
    return true;
}

bool D3D9Device::IsFullScreen() {
    return !Params().Windowed;
}

bool D3D9Device::IsVSync() {
    // A zeroed interval is the Direct3D default, which waits for the refresh, so it counts as
    // vsync.
    return Params().PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
}

bool D3D9Device::SetDisplayMode(bool fullScreen, bool vsync) {
    D3DPRESENT_PARAMETERS p;
    if (!BuildParameters(p, fullScreen, vsync)) return false;
    SetPending(p);
    D3DPRESENT_PARAMETERS now = Params();
    if (p.Windowed == now.Windowed && p.BackBufferWidth == now.BackBufferWidth &&
        p.BackBufferHeight == now.BackBufferHeight && p.BackBufferFormat == now.BackBufferFormat)
        return true;
    if (OnOwnerThread()) return ApplyParameters(p);
    return CallOnWindowThread(kApply) > 0;
}

bool D3D9Device::ToggleFullScreen() {
    D3DPRESENT_PARAMETERS p;
    if (!BuildParameters(p, Params().Windowed != FALSE, IsVSync())) return false;
    SetPending(p);
    if (OnOwnerThread()) return ApplyParameters(p);
    return CallOnWindowThread(kApply) > 0;
}

bool D3D9Device::FullScreenSize(int& width, int& height) {
    D3DDISPLAYMODE mode{};
    // A size the display offers is left as it came; otherwise it becomes the desktop's. On failure
    // neither value changes.
    if (FindMode(width, height, mode)) return true;
    if (!DesktopMode(mode)) return false;
    width = int(mode.Width);
    height = int(mode.Height);
    return true;
}

void D3D9Device::SetScreenSize(int width, int height) {
    // A zero or negative size keeps the one before: it would end up dividing the projection.
    if (width <= 0 || height <= 0) return;
    std::lock_guard lock(paramsLock_);
    screenWidth_ = width;
    screenHeight_ = height;
}

void D3D9Device::GetScreenSize(int* width, int* height) {
    std::lock_guard lock(paramsLock_);
    if (width) *width = screenWidth_;
    if (height) *height = screenHeight_;
}

void D3D9Device::GetBackBufferSize(int* width, int* height) {
    D3DPRESENT_PARAMETERS p = Params();
    if (width) *width = int(p.BackBufferWidth);
    if (height) *height = int(p.BackBufferHeight);
}

HWND D3D9Device::GetWindowHandle() {
    return Params().hDeviceWindow;
}

bool D3D9Device::MakeCurrent() {
    return device_ && device_->MakeCurrent() == D3D_OK;
}

bool D3D9Device::ReleaseCurrent() {
    return device_ && device_->ReleaseCurrent() == D3D_OK;
}

// ---------------------------------------------------------------- window-thread calls

long D3D9Device::CallOnWindowThread(int operation) {
    if (OnOwnerThread()) return DispatchDeviceCall(operation);
    if (!Params().hDeviceWindow) return 0;
    // The call lives on this stack and the queue holds its address, so the function may not return
    // before done is set.
    WindowCall call;
    call.run = [this, operation] { return DispatchDeviceCall(operation); };
    Uint32 type = WakeEventType();
    WindowCalls& c = Calls();
    {
        std::lock_guard lock(c.mu);
        c.queue.push_back(&call);
    }
    SDL_Event wake{};
    wake.type = type;
    // The event only wakes the event loop; the work itself is in the queue, so a failed push
    // delays the call until the next event is dispatched.
    SDL_PushEvent(&wake);
    std::unique_lock lock(c.mu);
    c.cv.wait(lock, [&] { return call.done; });
    return call.result;
}

void D3D9Device::RunWindowThreadCalls() {
    WindowCalls& c = Calls();
    for (;;) {
        WindowCall* call;
        {
            std::lock_guard lock(c.mu);
            if (c.queue.empty()) return;
            call = c.queue.front();
            c.queue.pop_front();
        }
        // Run without the lock, so other threads can queue meanwhile. Once done is set and the
        // lock dropped, the waiter may return and its WindowCall is gone; nothing here may touch
        // call after that.
        long result = call->run();
        {
            std::lock_guard lock(c.mu);
            call->result = result;
            call->done = true;
        }
        c.cv.notify_all();
    }
}

bool D3D9Device::DispatchWindowEvent(const SDL_Event& event) {
    // The queue is drained on any event, not just the wake event. The result tells the caller
    // whether the event was of the wake type.
    RunWindowThreadCalls();
    return event.type == WakeEventType();
}

long D3D9Device::DispatchDeviceCall(int operation) {
    // kCreate and kApply answer 1 or 0 but kTestCooperativeLevel an HRESULT, so a missing device
    // must give an error code there: 0 would read as D3D_OK.
    switch (operation) {
    case kCreate:
        return CreateDeviceObject() ? 1 : 0;
    case kRelease:
        ReleaseDeviceObject();
        return 0;
    case kTestCooperativeLevel:
        return device_ ? device_->TestCooperativeLevel() : D3DERR_DRIVERINTERNALERROR;
    case kApply:
        return ApplyParameters(Pending()) ? 1 : 0;
    default:
        return 0;
    }
}

bool D3D9Device::CreateDeviceObject() {
    D3DCAPS9 caps{};
    const D3DPRESENT_PARAMETERS requested = Params();
    HWND window = requested.hDeviceWindow;
    // Shader versions below 2.0 only bring up a warning; creation goes on.
    if (SUCCEEDED(direct3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps)) &&
        (caps.VertexShaderVersion < D3DVS_VERSION(2, 0) ||
         caps.PixelShaderVersion < D3DPS_VERSION(2, 0))) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "warning",
                                 "ご使用の環境では正常に描画ができません", window);
    }
    const struct {
        D3DDEVTYPE type;
        DWORD flags;
    } attempts[] = {
        {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
        {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
        {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
    };
    // Hardware vertex processing comes first, then software, then the reference device, and the
    // first success ends the search. Each attempt starts from the request again, because
    // CreateDevice may write to the structure; what it wrote becomes both params_ and pending_.
    for (const auto& a : attempts) {
        D3DPRESENT_PARAMETERS p = requested;
        if (SUCCEEDED(direct3d_->CreateDevice(D3DADAPTER_DEFAULT, a.type, window, a.flags, &p,
                                              device_.Put()))) {
            std::lock_guard lock(paramsLock_);
            params_ = p;
            pending_ = p;
            return true;
        }
    }
    return false;
}

void D3D9Device::ReleaseDeviceObject() {
    device_.Reset();
}

bool D3D9Device::ApplyParameters(const D3DPRESENT_PARAMETERS& p) {
    if (!device_) return false;
    // A device that is still lost cannot be reset: give up after about 60 ms, touching nothing.
    int polls = 0;
    for (;;) {
        HRESULT hr = device_->TestCooperativeLevel();
        // D3DERR_DEVICENOTRESET means the device can be reset now. Other answers are retried:
        // after 60 sleeps the 61st failed test returns, before any callback has run.
        if (hr == D3D_OK || hr == D3DERR_DEVICENOTRESET) break;
        if (++polls > 60) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NotifyLost();
    // p stays as requested for the comparison below; Reset may change applied, and that is what
    // params_ keeps.
    D3DPRESENT_PARAMETERS applied = p;
    if (FAILED(device_->Reset(&applied))) return false;
    NotifyReset();
    D3DPRESENT_PARAMETERS before;
    int screenWidth = 0, screenHeight = 0;
    {
        std::lock_guard lock(paramsLock_);
        before = params_;
        params_ = applied;
        screenWidth = screenWidth_;
        screenHeight = screenHeight_;
    }
    // In windowed mode a changed mode or back buffer size also resizes and centres the window;
    // applying the same parameters again leaves it where it is.
    if (p.hDeviceWindow &&
        (p.Windowed != before.Windowed || p.BackBufferWidth != before.BackBufferWidth ||
         p.BackBufferHeight != before.BackBufferHeight)) {
        if (p.Windowed) {
            SDL_SetWindowSize(p.hDeviceWindow, screenWidth, screenHeight);
            SDL_SetWindowPosition(p.hDeviceWindow, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    return true;
}

bool D3D9Device::FindMode(int width, int height, D3DDISPLAYMODE& mode) {
    if (!direct3d_) return false;
    bool found = false;
    UINT count = direct3d_->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE m;
        if (FAILED(direct3d_->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, i, &m))) break;
        if (m.Width != UINT(width) || m.Height != UINT(height)) continue;
        // Unsigned subtraction would wrap below 60, hence the two branches. 59 Hz is 1 away and 75
        // Hz 15, so 59 wins; between 59 and 61 the first listed stays.
        auto distance = [](UINT hz) { return hz > 60 ? hz - 60 : 60 - hz; };
        if (!found || distance(m.RefreshRate) < distance(mode.RefreshRate)) {
            mode = m;
            found = true;
        }
    }
    return found;
}

bool D3D9Device::DesktopMode(D3DDISPLAYMODE& mode) {
    return direct3d_ && SUCCEEDED(direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)) &&
           mode.Width > 0 && mode.Height > 0;
}

bool D3D9Device::BuildParameters(D3DPRESENT_PARAMETERS& out, bool fullScreen, bool vsync) {
    int screenWidth = 0, screenHeight = 0;
    {
        std::lock_guard lock(paramsLock_);
        // Starting from params_ carries over the window, the depth format and the flags.
        out = params_;
        screenWidth = screenWidth_;
        screenHeight = screenHeight_;
    }
    UINT interval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    if (!fullScreen) {
        out.Windowed = TRUE;
        out.BackBufferWidth = UINT(screenWidth);
        out.BackBufferHeight = UINT(screenHeight);
        out.SwapEffect = D3DSWAPEFFECT_DISCARD;
        out.BackBufferFormat = displayMode_.Format;
        out.FullScreen_RefreshRateInHz = 0;
        out.PresentationInterval = interval;
        return true;
    }
    if (!direct3d_) return false;
    // The mode of exactly the screen size nearest to 60 Hz; where the display offers none but
    // the desktop holds the screen, the desktop's full screen without a change of mode (refresh
    // rate 0), the picture centred in it as it is presented. Without either the request fails
    // rather than silently staying in a window.
    D3DDISPLAYMODE best{};
    // Where a 1920 x 1080 desktop offers no 1280 x 720 mode, a 1280 x 720 screen keeps its back
    // buffer size with rate 0; a 2560 x 1440 screen without a mode of its own fails.
    if (!FindMode(screenWidth, screenHeight, best)) {
        if (!DesktopMode(best) || best.Width < UINT(screenWidth) ||
            best.Height < UINT(screenHeight))
            return false;
        best.RefreshRate = 0;
    }
    out.Windowed = FALSE;
    out.BackBufferWidth = UINT(screenWidth);
    out.BackBufferHeight = UINT(screenHeight);
    out.BackBufferFormat = D3DFMT_X8R8G8B8;
    out.FullScreen_RefreshRateInHz = best.RefreshRate;
    out.SwapEffect = D3DSWAPEFFECT_DISCARD;
    out.PresentationInterval = interval;
    return true;
}

} // namespace VL4
