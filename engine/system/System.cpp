#include "engine/system/System.h"

#include "engine/render/Manager.h"
#include "engine/system/FrameArena.h"
#include "engine/system/ScriptBindings.h"
#include "engine/system/SystemShaders.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "platform/input/IInput.h"
#include "platform/input/IME.h"
#include "platform/sound/ISound.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

namespace Tarn {

// ---------------------------------------------------------------------------------------------
// The process-wide instance and the lookup through the service list.

std::shared_ptr<ISystem>& ISystem::SetInstance(std::shared_ptr<ISystem> system) {
    static std::shared_ptr<ISystem> instance;
    // The previous System goes after the slot holds the new one, so its destructor never sees
    // a half-replaced slot.
    std::shared_ptr<ISystem> previous = std::exchange(instance, std::move(system));
    previous.reset();
    return instance;
}

ISystem::~ISystem() = default;

ISystem* FindSystem(HSQUIRRELVM vm) {
    return static_cast<ISystem*>(Sqrat::FindService(vm, typeid(ISystem)));
}

// ---------------------------------------------------------------------------------------------
// Completions of asynchronous tasks.

class System::Completion {
public:
    explicit Completion(Sqrat::Function function) : function_(std::move(function)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void Run(bool outcome) {
        if (function_.IsNull()) return;
        try {
            function_.Execute(static_cast<SQInteger>(outcome ? 1 : 0));
        } catch (const Sqrat::Exception&) {
            // The VM's error handler has reported it; the other frame tasks still run.
        }
    }
    Sqrat::Function& Function() { return function_; }

private:
    Sqrat::Function function_;
};

void System::AsyncTask::operator()() {
    bool outcome = false;
    if (task) {
        try {
            outcome = task();
        } catch (...) {
            outcome = false;
        }
    }
    // The task's captures die here on the worker; the completion goes on by move only.
    task = nullptr;
    if (completion) owner->Complete(std::move(completion), outcome);
}

// ---------------------------------------------------------------------------------------------
// Threads: the tick thread and the two workers of the asynchronous-task service.

struct System::Threads {
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context service;
    std::optional<WorkGuard> work;
    std::jthread tick;
    std::vector<std::thread> workers;

    void Start(System& system, const std::shared_ptr<TickClock>& clock) {
        work.emplace(service.get_executor());
        TickSignal* tickSignal = &system.tickSignal_;
        tick = std::jthread([tickSignal, clock](std::stop_token stop) {
            while (!stop.stop_requested()) {
                TickClock::TimePoint deadline = clock->Now() + kTickPeriod;
                try {
                    (*tickSignal)();
                } catch (...) {
                    std::fprintf(stderr, "tick: a poll failed\n");
                }
                clock->SleepUntil(deadline, stop);
            }
        });
        for (int i = 0; i < kWorkerCount; ++i)
            workers.emplace_back([this] {
                for (;;) {
                    try {
                        service.run();
                        return;
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "async worker: %s\n", e.what());
                    }
                }
            });
    }

    // Queued handlers still run; the workers return when the queue is empty, the tick thread at
    // its next check.
    void DropWork() {
        work.reset();
        tick.request_stop();
    }

    void Join() {
        DropWork();
        if (tick.joinable()) tick.join();
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
        workers.clear();
    }
};

// ---------------------------------------------------------------------------------------------
// Construction and destruction.

std::shared_ptr<System> System::Create(std::shared_ptr<TickClock> clock) {
    return std::make_shared<System>(PrivateTag{}, clock ? std::move(clock) : TickClock::Steady());
}

System::System(PrivateTag, std::shared_ptr<TickClock> clock) : clock_(std::move(clock)) {
    node_.type = &typeid(ISystem);
    SetReleaseLive(false);
    FrameArena::Instance().Reset();
    threads_ = std::make_unique<Threads>();
    threads_->Start(*this, clock_);
}

System::~System() {
    threads_->Join();
    // Queued handlers that never ran are destroyed with the service.
    threads_.reset();
    // Without a Shutdown the System is still bound and the VM open: completions that never ran
    // give their handles back to it.
    ReleasePendingCompletions();
    inputTick_.disconnect();
    if (vm_ && !shutDown_) Sqrat::RemoveService(vm_, this, typeid(ISystem));
}

std::shared_ptr<ISystem> System::SharedFromThis() {
    return shared_from_this();
}

// ---------------------------------------------------------------------------------------------
// Shutdown and the frame update.

void System::Shutdown() {
    threads_->DropWork();
    {
        std::lock_guard lock(asyncMutex_);
        shutDown_ = true;
    }
    // Pending frame tasks never run; completions give their handles back while the VM is open.
    updateSignal_.disconnect_all_slots();
    ReleasePendingCompletions();
    updateSignal_();
    globalUpdate_.Release();
    SetReleaseLive(false);
    scriptTable_ = Sqrat::Table();
    renderer_.reset();
    bm_.reset();
    if (vm_) Sqrat::RemoveService(vm_, this, typeid(ISystem));
    node_.object = nullptr;
    inputTick_.disconnect();
    graphics_.reset();
    input_.reset();
    sound_.reset();
    if (ime_) {
        ime_->Detach();
        ime_.reset();
    }
    window_ = nullptr;
}

void System::Update() {
    FrameArena::Instance().Rewind();
    updateSignal_();
}

void System::RunGlobalUpdate() {
    if (globalUpdate_.IsNull()) return;
    try {
        globalUpdate_.Execute();
    } catch (const Sqrat::Exception&) {
        // Reported by the VM's error handler; the frame tasks still run.
    }
}

// ---------------------------------------------------------------------------------------------
// Devices.

void System::SetGraphics(std::shared_ptr<VL4::IGraphics> graphics) {
    graphics_ = std::move(graphics);
    graphicsRaw_ = graphics_.get();
    if (!graphicsRaw_) return;
    contextRaw_ = graphicsRaw_->GetContext().get();
    SystemShaders shaders = CreateSystemShaders(*graphicsRaw_);
    for (auto& vs : shaders.vertex)
        vertexShaders_.push_back(std::move(vs));
    for (auto& ps : shaders.pixel)
        pixelShaders_.push_back(std::move(ps));
    workTargets_.push_back(graphicsRaw_->CreateRenderTarget(256, 256, VL4::TextureFormat_A8R8G8B8));
    workTargets_.push_back(graphicsRaw_->CreateRenderTarget(512, 512, VL4::TextureFormat_A8R8G8B8));
}

void System::SetInput(std::shared_ptr<VL4::IInput> input) {
    input_ = std::move(input);
    // One poll a tick, of the input held now; a replaced input is no longer polled.
    inputTick_.disconnect();
    if (input_) {
        std::shared_ptr<VL4::IInput> polled = input_;
        inputTick_ = tickSignal_.connect([polled] { polled->Update(); });
    }
}

void System::SetSound(std::shared_ptr<VL4::ISound> sound) {
    sound_ = std::move(sound);
}

void System::SetBM(std::shared_ptr<IBM> bm) {
    bm_ = std::move(bm);
}

void System::CreateRenderer(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics) {
    renderer_ = std::make_shared<Renderer::Manager>();
    renderer_->Init(std::move(table), std::move(graphics));
}

void System::CreateIME(WindowHandle window) {
    ime_ = std::make_shared<VL4::IME>();
    ime_->Attach(window);
}

std::shared_ptr<VL4::D3D9VertexShader>& System::GetVertexShader(int index) {
    return vertexShaders_[static_cast<std::size_t>(index)];
}

std::shared_ptr<VL4::D3D9PixelShader>& System::GetPixelShader(int index) {
    return pixelShaders_[static_cast<std::size_t>(index)];
}

std::shared_ptr<VL4::D3D9RenderTarget>& System::GetWorkRenderTarget(int index) {
    return workTargets_[static_cast<std::size_t>(index)];
}

void System::RenderByName(const std::string& name) {
    if (!renderer_) return;
    std::lock_guard lock(renderMutex_);
    renderer_->RenderByName(name);
}

void System::Render() {
    if (!renderer_) return;
    std::lock_guard lock(renderMutex_);
    renderer_->Render();
}

// ---------------------------------------------------------------------------------------------
// Input queries.

bool System::IsPushKey(int) {
    return false;
}

bool System::IsKeyDown(int code) {
    return input_ && input_->IsKeyDown(code);
}

int System::GetPressedKey() {
    if (!input_) return -1;
    for (int code = 0; code < 256; ++code)
        if (input_->IsKeyDown(code)) return code;
    return -1;
}

int System::GetMovedJoyAxis() {
    if (!input_) return -1;
    for (int i = 0; i < input_->GetJoystickCount(); ++i) {
        const VL4::JoystickState* state = input_->GetJoystickState(i);
        if (!state) continue;
        for (int code = VL4::KeyCode::AxisX; code <= VL4::KeyCode::HatY; ++code) {
            float v = input_->GetAnalog(state, code);
            if (v > 0.5f || v < -0.5f) return code;
        }
    }
    return -1;
}

int System::GetPressedJoyButton() {
    if (!input_) return -1;
    for (int i = 0; i < input_->GetJoystickCount(); ++i) {
        const VL4::JoystickState* state = input_->GetJoystickState(i);
        if (!state) continue;
        for (int code = 512; code <= 528; ++code)
            if (input_->GetDigital(state, code)) return code;
        for (int code = VL4::KeyCode::ButtonFirst; code <= VL4::KeyCode::ButtonLast; ++code)
            if (input_->GetDigital(state, code)) return code;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Script binding.

void System::BindScriptTable(Sqrat::Table table) {
    scriptTable_ = std::move(table);
    if (vm_ && node_.object) Sqrat::RemoveService(vm_, this, typeid(ISystem));
    vm_ = scriptTable_.GetVM();
    node_.object = this;
    Sqrat::AppendService(vm_, &node_);
    SetReleaseLive(true);
    RegisterScriptAPI(scriptTable_);
    RegisterScriptClasses(scriptTable_);
    globalSlot_.disconnect();
    globalSlot_ = updateSignal_.connect(1, [this] { RunFrameTask([this] { RunGlobalUpdate(); }); });
}

void System::BindRootTable(HSQUIRRELVM vm) {
    sq_pushroottable(vm);
    Sqrat::Table root(Sqrat::Object::FromStack(vm, -1));
    sq_pop(vm, 1);
    scriptTable_ = root;
    BindScriptTable(scriptTable_);
}

void System::SetGlobalUpdateFunction(Sqrat::Object function) {
    if (function.GetType() == OT_CLOSURE)
        globalUpdate_ = Sqrat::Function(scriptTable_, function);
    else
        globalUpdate_ = Sqrat::Function();
}

void System::RegisterScriptAPI(Sqrat::Table table) {
    BindEngineScriptAPI(*this, table);
}

void System::RegisterScriptClasses(Sqrat::Table table) {
    BindEngineScriptClasses(*this, table);
}

// ---------------------------------------------------------------------------------------------
// Release operations.

void System::SetReleaseLive(bool live) {
    releaseObjectOp_ = live ? &System::ReleaseObjectLive : &System::ReleaseObjectForget;
    releaseFunctionOp_ = live ? &System::ReleaseFunctionLive : &System::ReleaseFunctionForget;
    releaseHandleOp_ = live ? &System::ReleaseHandleLive : &System::ReleaseHandleForget;
}

void System::ReleaseScriptObject(Sqrat::Object& object) {
    (this->*releaseObjectOp_)(object);
}

void System::ReleaseScriptFunction(Sqrat::Function& function) {
    (this->*releaseFunctionOp_)(function);
}

void System::ReleaseScriptHandle(HSQOBJECT& handle) {
    (this->*releaseHandleOp_)(handle);
}

// The handle's own destructor releases it.
void System::ReleaseObjectLive(Sqrat::Object&) {}

void System::ReleaseObjectForget(Sqrat::Object& object) {
    sq_resetobject(&object.GetObject());
    object.GetVM() = nullptr;
}

void System::ReleaseFunctionLive(Sqrat::Function&) {}

void System::ReleaseFunctionForget(Sqrat::Function& function) {
    ReleaseObjectForget(function.GetEnv());
    ReleaseObjectForget(function.GetFunc());
}

void System::ReleaseHandleLive(HSQOBJECT& handle) {
    if (vm_ && ISREFCOUNTED(handle._type)) sq_release(vm_, &handle);
    // The caller's copy no longer owns anything; keep it from being released twice.
    sq_resetobject(&handle);
}

void System::ReleaseHandleForget(HSQOBJECT& handle) {
    sq_resetobject(&handle);
}

// ---------------------------------------------------------------------------------------------
// Asynchronous tasks.

void System::ReservedTask1(AsyncTaskFunction, Sqrat::Object) {}

void System::ReservedTask2(AsyncTaskFunction, Sqrat::Object) {}

void System::RunAsync(AsyncTaskFunction task, Sqrat::Object completion) {
    AsyncTask record;
    record.owner = this;
    record.task = std::move(task);
    if (completion.GetType() == OT_CLOSURE && !scriptTable_.IsNull()) {
        std::lock_guard lock(asyncMutex_);
        if (!shutDown_) {
            record.completion =
                std::make_shared<Completion>(Sqrat::Function(scriptTable_, completion));
            pending_.insert(record.completion);
        }
    }
    boost::asio::post(threads_->service, std::move(record));
}

// Worker thread: the completion becomes a one-shot frame task unless the System is shut down,
// in which case it never runs and its handles were already given back by Shutdown.
void System::Complete(std::shared_ptr<Completion> completion, bool outcome) {
    std::lock_guard lock(asyncMutex_);
    if (shutDown_) return;
    ConnectOneShotTask(updateSignal_, [this, completion = std::move(completion), outcome] {
        completion->Run(outcome);
        FinishCompletion(completion);
    });
}

// Game thread: the closure has run; its handles go now, whichever thread drops the slot later.
void System::FinishCompletion(const std::shared_ptr<Completion>& completion) {
    completion->Function().Release();
    std::lock_guard lock(asyncMutex_);
    pending_.erase(completion);
}

void System::ReleasePendingCompletions() {
    std::unordered_set<std::shared_ptr<Completion>> pending;
    {
        std::lock_guard lock(asyncMutex_);
        pending.swap(pending_);
    }
    for (const auto& c : pending)
        ReleaseScriptFunction(c->Function());
    for (const auto& c : pending)
        c->Function().Release();
}

std::size_t System::PendingCompletionCount() {
    std::lock_guard lock(asyncMutex_);
    return pending_.size();
}

} // namespace Tarn
