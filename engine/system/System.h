// The engine System: owner of the devices, the renderer, the effect adapter and the IME for the
// engine, the per-frame update signal, the 16 ms tick thread that polls input, and the two
// workers of asynchronous tasks. There is one per process, held by ISystem::SetInstance.
#pragma once

#include "engine/system/ISystem.h"
#include "engine/system/TickClock.h"
#include "sqrat/ServiceList.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace Tarn {

class System final : public ISystem, public std::enable_shared_from_this<System> {
    struct PrivateTag {};

public:
    // A completion waiting for its task: the script closure and its environment. Created and
    // run on the game thread; workers only pass the shared pointer on.
    class Completion;

    // What a worker runs: the task, then hands the outcome to the completion as a one-shot frame
    // task. Move-only: the completion's script handles must not be copied off the game thread.
    struct AsyncTask {
        System* owner = nullptr;
        AsyncTaskFunction task;
        std::shared_ptr<Completion> completion;

        AsyncTask() = default;
        AsyncTask(AsyncTask&&) noexcept = default;
        AsyncTask& operator=(AsyncTask&&) noexcept = default;
        AsyncTask(const AsyncTask&) = delete;
        AsyncTask& operator=(const AsyncTask&) = delete;

        void operator()();
    };

    static constexpr std::chrono::milliseconds kTickPeriod{16};
    static constexpr int kWorkerCount = 2;

    // Threads start at once; the clock paces the tick thread (tests inject their own). Null,
    // with the system's reason in *whyNot, when a thread could not be started.
    static std::shared_ptr<System> Create(std::shared_ptr<TickClock> clock = TickClock::Steady(),
                                          std::string* whyNot = nullptr);

    System(PrivateTag, std::shared_ptr<TickClock> clock);
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    std::shared_ptr<ISystem> SharedFromThis() override;
    void Shutdown() override;
    void Update() override;
    void SetGraphics(std::shared_ptr<VL4::IGraphics> graphics) override;
    void SetInput(std::shared_ptr<VL4::IInput> input) override;
    void SetSound(std::shared_ptr<VL4::ISound> sound) override;
    void BindScriptTable(Sqrat::Table table) override;
    void BindRootTable(HSQUIRRELVM vm) override;
    void SetBM(std::shared_ptr<IBM> bm) override;
    std::shared_ptr<IBM>& GetBM() override { return bm_; }
    void CreateRenderer(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics) override;
    void CreateIME(WindowHandle window) override;
    std::shared_ptr<VL4::IME>& GetIME() override { return ime_; }
    void SetWindowHandle(WindowHandle window) override { window_ = window; }
    WindowHandle GetWindowHandle() override { return window_; }
    VL4::IGraphics* GetGraphics() override { return graphicsRaw_; }
    std::shared_ptr<VL4::IInput>& GetInput() override { return input_; }
    std::shared_ptr<VL4::ISound>& GetSound() override { return sound_; }
    HSQUIRRELVM& GetVM() override { return vm_; }
    Sqrat::Table& GetScriptTable() override { return scriptTable_; }
    std::shared_ptr<VL4::D3D9VertexShader>& GetVertexShader(int index) override;
    std::shared_ptr<VL4::D3D9PixelShader>& GetPixelShader(int index) override;
    std::shared_ptr<VL4::D3D9RenderTarget>& GetWorkRenderTarget(int index) override;
    VL4::IGraphicsContext* GetGraphicsContext() override { return contextRaw_; }
    void RenderByName(const std::string& name) override;
    void Render() override;
    bool IsPushKey(int code) override;
    bool IsKeyDown(int code) override;
    int GetPressedKey() override;
    int GetMovedJoyAxis() override;
    int GetPressedJoyButton() override;
    void SetGlobalUpdateFunction(Sqrat::Object function) override;
    void RegisterScriptAPI(Sqrat::Table table) override;
    void RegisterScriptClasses(Sqrat::Table table) override;
    void ReleaseScriptObject(Sqrat::Object& object) override;
    void ReleaseScriptFunction(Sqrat::Function& function) override;
    void ReleaseScriptHandle(HSQOBJECT& handle) override;
    UpdateSignal& GetUpdateSignal() override { return updateSignal_; }
    void ReservedTask1(AsyncTaskFunction task, Sqrat::Object completion) override;
    void RunAsync(AsyncTaskFunction task, Sqrat::Object completion) override;
    void ReservedTask2(AsyncTaskFunction task, Sqrat::Object completion) override;

    // The signal the tick thread fires every 16 ms.
    TickSignal& GetTickSignal() { return tickSignal_; }
    // Completions made by RunAsync that have not run yet.
    std::size_t PendingCompletionCount();

private:
    struct Threads;

    void ReleaseObjectLive(Sqrat::Object& object);
    void ReleaseObjectForget(Sqrat::Object& object);
    void ReleaseFunctionLive(Sqrat::Function& function);
    void ReleaseFunctionForget(Sqrat::Function& function);
    void ReleaseHandleLive(HSQOBJECT& handle);
    void ReleaseHandleForget(HSQOBJECT& handle);
    void SetReleaseLive(bool live);

    void RunGlobalUpdate();
    void Complete(std::shared_ptr<Completion> completion, bool outcome);
    void FinishCompletion(const std::shared_ptr<Completion>& completion);
    void ReleasePendingCompletions();

    std::shared_ptr<VL4::IGraphics> graphics_;
    std::shared_ptr<VL4::IInput> input_;
    std::shared_ptr<VL4::ISound> sound_;
    VL4::IGraphics* graphicsRaw_ = nullptr;
    VL4::IGraphicsContext* contextRaw_ = nullptr;
    HSQUIRRELVM vm_ = nullptr;
    Sqrat::ServiceNode node_;
    std::shared_ptr<IBM> bm_;
    std::shared_ptr<Renderer::Manager> renderer_;
    std::vector<std::shared_ptr<VL4::D3D9VertexShader>> vertexShaders_;
    std::vector<std::shared_ptr<VL4::D3D9PixelShader>> pixelShaders_;
    std::shared_ptr<VL4::IME> ime_;
    WindowHandle window_ = nullptr;
    std::mutex renderMutex_;
    std::vector<std::shared_ptr<VL4::D3D9RenderTarget>> workTargets_;
    Sqrat::Table scriptTable_;
    Sqrat::Function globalUpdate_;
    void (System::*releaseObjectOp_)(Sqrat::Object&) = nullptr;
    void (System::*releaseFunctionOp_)(Sqrat::Function&) = nullptr;
    void (System::*releaseHandleOp_)(HSQOBJECT&) = nullptr;
    UpdateSignal updateSignal_;
    TickSignal tickSignal_;
    boost::signals2::connection globalSlot_;
    boost::signals2::connection inputTick_;

    // Guards the hand-over of finished tasks against Shutdown.
    std::mutex asyncMutex_;
    bool shutDown_ = false;
    std::unordered_set<std::shared_ptr<Completion>> pending_;

    std::shared_ptr<TickClock> clock_;
    std::unique_ptr<Threads> threads_;
};

} // namespace Tarn
