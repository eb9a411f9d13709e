#include "engine/system/System.h"

#include "engine/script/ScriptErrorReport.h"
#include "engine/system/FrameArena.h"
#include "engine/system/ScriptBindings.h"
#include "engine/system/SystemThreads.h"
#include "platform/input/IME.h"

#include <utility>

namespace Tarn {

std::shared_ptr<System> System::Create(std::shared_ptr<TickClock> clock, std::string* whyNot) {
    auto system =
        std::make_shared<System>(PrivateTag{}, clock ? std::move(clock) : TickClock::Steady());
    if (!system->threads_->Start(*system, system->clock_, whyNot)) return nullptr;
    return system;
}

System::System(PrivateTag, std::shared_ptr<TickClock> clock) : clock_(std::move(clock)) {
    node_.type = &typeid(ISystem);
    SetReleaseLive(false);
    FrameArena::Instance().Reset();
    threads_ = std::make_unique<Threads>();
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
    HSQUIRRELVM vm = globalUpdate_.GetVM();
    const bool suspendedBefore = sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED;
    try {
        globalUpdate_.Execute();
    } catch (const Sqrat::Exception&) {
        // Reported by the VM's error handler; the frame tasks still run.
    }
    // As with the boot script, nothing wakes a suspended VM: the call ended at its suspend().
    if (!suspendedBefore && sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED)
        ReportSuspendedCall(vm, "the update function");
}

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

} // namespace Tarn
