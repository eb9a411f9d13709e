/*
 * Runs render scripts in a Squirrel VM of their own and shares command slots between it and the
 * main VM. Init creates that VM, lists the renderer as live, binds both script APIs and installs
 * an empty default render function, in that order, because the last step needs the root table
 * stored while binding. A slot lives in slots_ and is pushed into both VMs, so both sides work on
 * one object. Render and RenderByName both end in RunRenderFunction. Reset cuts the scripts' links
 * to the renderer before it closes the render VM.
 */
#include "engine/render/Manager.h"

#include "engine/render/CommandSlot.h"
#include "engine/render/Filter.h"
#include "engine/render/RenderStates.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/RendererSprite.h"
#include "engine/script/ScriptErrorReport.h"
#include "engine/script/ScriptHost.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "sqrat/sqrat.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Tarn::Renderer {

namespace {

// Live renderers, so a VM's foreign pointer is taken for a renderer only when it is one.
std::mutex gLiveMu;
std::vector<Manager*> gLive;

// Compares addresses only and never dereferences p, so a pointer to some other kind of object is
// simply not found.
bool IsLive(const void* p) {
    std::lock_guard lock(gLiveMu);
    return std::find(gLive.begin(), gLive.end(), p) != gLive.end();
}

// Sets table[name] = the value on top of the stack (popped). A value that is no longer a
// table (scripts may replace the slot table) is left alone.
void SetEntry(HSQUIRRELVM vm, const HSQOBJECT& table, const std::string& name) {
    // With the value at index 5, the table goes to 6, the key to 7 and a copy of the value to 8,
    // so -3 is the table. Cutting the stack to 4 drops the original value too, whether or not the
    // new slot was made.
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, table);
    sq_pushstring(vm, name.data(), SQInteger(name.size()));
    sq_push(vm, top);
    if (sq_gettype(vm, -3) == OT_TABLE && SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
    sq_settop(vm, top - 1);
}

// The value of root[name] (raw, no delegates); a null object when missing.
Sqrat::Object RawEntry(HSQUIRRELVM vm, const HSQOBJECT& table, const std::string& name) {
    SQInteger top = sq_gettop(vm);
    Sqrat::Object value;
    sq_pushobject(vm, table);
    sq_pushstring(vm, name.data(), SQInteger(name.size()));
    // A missing key is an ordinary answer here, so the error it leaves in the VM is cleared.
    // Restoring the old top serves both outcomes.
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
        value = Sqrat::Object::FromStack(vm, -1);
    else
        sq_reseterror(vm);
    sq_settop(vm, top);
    return value;
}

// The render-state natives call this each time they run, so they see null, and do nothing, once
// the renderer is no longer live.
VL4::IGraphicsContext* ContextOfRenderVM(HSQUIRRELVM vm) {
    Manager* m = Manager::FromRenderVM(vm);
    return m ? m->GetContext() : nullptr;
}

// Renderer.CompileFile(path) of the main VM, and the render VM's global CompileFile(path,
// table).
SQInteger RenderCompileFile(HSQUIRRELVM vm) {
    // The count includes this: index 1 is this, 2 the path and 3 the table, so a script must pass
    // null explicitly to get the root table.
    if (sq_gettop(vm) != 3) return sq_throwerror(vm, "wrong number of parameters");
    bool ok = false;
    const SQChar* path = nullptr;
    if (sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &path))) {
        HSQOBJECT env;
        if (sq_gettype(vm, 3) == OT_NULL) {
            // The root table is pushed only to get a handle to it and stays on the stack until the
            // script has run. A path that is not a string skips all this and answers false.
            sq_pushroottable(vm);
            sq_getstackobj(vm, -1, &env);
            ok = CompileScriptFile(vm, path, env, IfMissing::Report);
            sq_pop(vm, 1);
        } else {
            sq_getstackobj(vm, 3, &env);
            ok = CompileScriptFile(vm, path, env, IfMissing::Report);
        }
    }
    sq_pushbool(vm, ok ? SQTrue : SQFalse);
    return 1;
}

SQInteger ManagerCreateCommandSlot(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 2) return sq_throwerror(vm, "wrong number of parameters");
    return Sqrat::detail::Guard(vm, [&] {
        Manager* self = Sqrat::ClassType<Manager>::Get(vm, 1, false);
        const std::string name = Sqrat::Var<std::string>(vm, 2).value;
        // CreateCommandSlot has already stored an instance in the slot table. If a script replaced
        // that table with something that is not a table, nothing was stored, the lookup gives
        // null, and a fresh instance is pushed instead.
        auto slot = self->CreateCommandSlot(name);
        // The caller gets the very instance the slot table holds, so the two compare equal.
        Sqrat::Object entry = RawEntry(vm, self->GetSlotTable().GetObject(), name);
        sq_pushobject(vm, entry.GetObject());
        if (ScriptShared<CommandSlot>::Get(vm, -1) != slot.get()) {
            sq_pop(vm, 1);
            CommandSlot::Push(vm, slot);
        }
        return SQInteger(1);
    });
}

} // namespace

Manager::Manager() = default;

Manager::~Manager() {
    // Reset leaves slots_ and context_ alone, so they are let go here, once the render VM is
    // closed.
    Reset();
    // Script instances may keep a slot alive; like a freed slot, it keeps no drawers.
    for (auto& [name, slot] : slots_)
        slot->Clear();
    slots_.clear();
    context_.reset();
}

Manager* Manager::FromRenderVM(HSQUIRRELVM vm) {
    if (!vm) return nullptr;
    void* p = sq_getforeignptr(vm);
    // The list check must come before the cast: a VM may carry a foreign pointer to something
    // else, and GraphicsFor relies on null here to go on to the System.
    return p && IsLive(p) ? static_cast<Manager*>(p) : nullptr;
}

VL4::IGraphics* Manager::GraphicsFor(HSQUIRRELVM vm) {
    // A render VM's answer is final: if its renderer has no graphics, the result is null and the
    // System is not asked.
    if (Manager* m = FromRenderVM(vm)) return m->GetGraphics();
    if (ISystem* system = FindSystem(vm)) return system->GetGraphics();
    return nullptr;
}

std::shared_ptr<CommandSlot> Manager::FindSlot(const std::string& name) const {
    // find, unlike operator[], adds no empty entry for an unknown name.
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : it->second;
}

bool Manager::Init(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics) {
    if (renderVM_ || !table.GetVM() || table.GetType() != OT_TABLE) return false;
    graphics_ = std::move(graphics);
    if (graphics_) context_ = graphics_->GetContext();

    renderVM_ = CreateVM();
    if (!renderVM_) return false;
    // The error handler goes in before any script runs in the new VM.
    ReportScriptErrors(renderVM_);
    // FromRenderVM needs both the foreign pointer and the entry in gLive before it answers this
    // renderer.
    sq_setforeignptr(renderVM_, this);
    {
        std::lock_guard lock(gLiveMu);
        gLive.push_back(this);
    }
    mainVM_ = table.GetVM();
    tarnTable_ = table;
    // When binding fails, the VM and the gLive entry stay until Reset, which the destructor runs,
    // removes them.
    try {
        BindRenderVM();
        BindMainVM();
    } catch (const Sqrat::Exception& e) {
        std::fprintf(stderr, "renderer: %s\n", e.Message().c_str());
        return false;
    }

    sq_newtable(mainVM_);
    slotTable_ = Sqrat::Object::FromStack(mainVM_, -1);
    sq_pop(mainVM_, 1);

    static const char kDefault[] = "function __RenderDefault(){}";
    SQInteger top = sq_gettop(renderVM_);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(renderVM_, kDefault, SQInteger(sizeof kDefault - 1),
                                            "__RenderDefault", SQFalse));
    // Compiling only leaves a closure for the whole chunk on the stack. Calling it with the root
    // table as this is what defines __RenderDefault there, where SetRenderFunction looks it up.
    if (ok) {
        sq_pushobject(renderVM_, renderRoot_.GetObject());
        ok = SQ_SUCCEEDED(sq_call(renderVM_, 1, SQFalse, SQFalse));
    }
    sq_settop(renderVM_, top);
    if (ok) SetRenderFunction("__RenderDefault");
    Sqrat::Describe(renderRoot_.GetObject(), "__RenderDefault",
                    "() the render function until a script names another: draws nothing");
    return true;
}

void Manager::BindRenderVM() {
    HSQUIRRELVM vm = renderVM_;
    // The root table stays on top of the stack until BindRenderStates has run, since that binds
    // into whatever table is on top.
    sq_pushroottable(vm);
    renderRoot_ = Sqrat::Table(Sqrat::Object::FromStack(vm, -1));
    renderRoot_.SquirrelFunc("CompileFile", &RenderCompileFile,
                             "(path, table) -> bool: runs a script file of the packages in this VM "
                             "with table (null: the root table) as this; false when it does not "
                             "open (said on stderr), compile or run");
    BindRenderStates(vm, &ContextOfRenderVM);
    sq_pop(vm, 1);

    // CreateCommandSlot pushes each slot into both VMs, so the class has to be registered in both.
    CommandSlot::Bind(vm);
    renderRoot_.Bind("RenderTarget", RenderTarget::Bind(vm));
}

void Manager::BindMainVM() {
    HSQUIRRELVM vm = mainVM_;
    CommandSlot::Bind(vm);
    tarnTable_.Bind("RenderTarget", RenderTarget::Bind(vm));
    // Sprite and Filter are bound in the main VM only, while RenderTarget is bound in both.
    tarnTable_.Bind("Sprite", Sprite::Bind(vm));
    tarnTable_.Bind("Filter", Filter::Bind(vm));

    Sqrat::Class<Manager, Sqrat::NoConstructor<Manager>> cls(vm, "Renderer");
    cls.Doc("the renderer: its own VM runs the render function that draws each frame through "
            "the command slots")
        .Func("CompileFile", &Manager::CompileFile,
              "(path) -> bool: runs a script file of the packages in the render VM; false when "
              "it does not open (said on stderr), compile or run")
        .SquirrelFunc("CreateCommandSlot", &ManagerCreateCommandSlot,
                      "(name) -> CommandSlot: a new command slot, also named so in slot and in "
                      "the render VM's root table (replacing one of that name)")
        .Func("SetRenderFunction", &Manager::SetRenderFunction,
              "(name) the render VM's function that draws each frame (\"\" or unknown: none)")
        .Prop("slot", &Manager::GetSlotTable, &Manager::SetSlotTable,
              "the table of the command slots by name");

    // The instance does not own the renderer; Reset empties it, so a script that kept it gets
    // an error instead of a freed renderer.
    SQInteger top = sq_gettop(vm);
    Sqrat::ClassType<Manager>::PushPointer(vm, this);
    rendererInstance_ = Sqrat::Object::FromStack(vm, -1);
    sq_settop(vm, top);
    tarnTable_.Bind("renderer", rendererInstance_, "the renderer");
}

bool Manager::CompileFile(const std::string& path) {
    if (!renderVM_) return false;
    // With the root table as this, functions the file defines become the globals that
    // SetRenderFunction and RenderByName find.
    return CompileScriptFile(renderVM_, path, renderRoot_.GetObject(), IfMissing::Report);
}

std::shared_ptr<CommandSlot> Manager::CreateCommandSlot(const std::string& name) {
    auto slot = std::make_shared<CommandSlot>();
    auto& entry = slots_[name];
    // Replacing a slot drops its drawers even while a script still holds the old one.
    if (entry) entry->Clear();
    entry = slot;
    // Push leaves the new instance on top of the stack, which is where SetEntry takes it from and
    // pops it.
    if (mainVM_ && !slotTable_.IsNull()) {
        CommandSlot::Push(mainVM_, slot);
        SetEntry(mainVM_, slotTable_.GetObject(), name);
    }
    if (renderVM_) {
        CommandSlot::Push(renderVM_, slot);
        // In the root table the slot shares names with the script's globals: a slot named like a
        // render function takes that function's place.
        SetEntry(renderVM_, renderRoot_.GetObject(), name);
    }
    return slot;
}

void Manager::SetRenderFunction(const std::string& name) {
    // Releasing first means that an empty or unknown name leaves no render function. The closure
    // itself is kept, not its name, so a script that redefines the function must set it again.
    // Native functions such as CompileFile are not OT_CLOSURE and are not accepted.
    renderFunction_.Release();
    if (!renderVM_) return;
    Sqrat::Object value = RawEntry(renderVM_, renderRoot_.GetObject(), name);
    if (value.GetType() == OT_CLOSURE) renderFunction_ = std::move(value);
}

void Manager::Render() {
    // Reset releases the function as well, so this test also keeps a closed render VM from being
    // used.
    if (renderFunction_.IsNull()) return;
    RunRenderFunction(renderFunction_);
}

void Manager::RenderByName(const std::string& name) {
    if (!renderVM_) return;
    // Looked up afresh on each call, and the current render function stays as it is. A value that
    // cannot be called ends in the failure path of RunRenderFunction.
    Sqrat::Object function = RawEntry(renderVM_, renderRoot_.GetObject(), name);
    if (function.IsNull()) return;
    RunRenderFunction(function);
}

void Manager::RunRenderFunction(const Sqrat::Object& function) {
    if (context_) {
        context_->ResetStateCache();
        context_->ClearStencil(0);
    }
    SQInteger top = sq_gettop(renderVM_);
    sq_pushobject(renderVM_, function.GetObject());
    // The root table is the call's this, and the only argument counted.
    sq_pushobject(renderVM_, renderRoot_.GetObject());
    if (SQ_FAILED(sq_call(renderVM_, 1, SQFalse, SQTrue))) {
        // The frame goes on; the VM's error handler has reported where the function failed.
        sq_settop(renderVM_, top);
        return;
    }
    // sq_call leaves the function itself on the stack, so the top is restored after success too.
    sq_settop(renderVM_, top);
    if (context_) {
        // Shaders bound by the last drawer do not stay bound after the function ends.
        context_->SetPixelShader(nullptr);
        context_->SetVertexShader(nullptr);
    }
}

// Script objects are released while their VMs are still open, and the VM pointers are cleared
// last. A second call, such as the destructor's after an explicit one, finds both VMs null and
// skips the script work.
void Manager::Reset() {
    graphics_.reset();
    renderFunction_.Release();
    if (mainVM_) {
        if (!tarnTable_.IsNull()) {
            SQInteger top = sq_gettop(mainVM_);
            sq_pushobject(mainVM_, tarnTable_.GetObject());
            sq_pushstring(mainVM_, "renderer", -1);
            sq_pushnull(mainVM_);
            // sq_set changes only a key that exists. If a script has removed it, the call fails
            // and the error is cleared.
            if (SQ_FAILED(sq_set(mainVM_, -3))) sq_reseterror(mainVM_);
            sq_settop(mainVM_, top);
        }
        if (!rendererInstance_.IsNull()) {
            SQInteger top = sq_gettop(mainVM_);
            sq_pushobject(mainVM_, rendererInstance_.GetObject());
            sq_setinstanceup(mainVM_, -1, nullptr);
            sq_settop(mainVM_, top);
        }
    }
    rendererInstance_.Release();
    tarnTable_.Release();
    renderRoot_.Release();
    slotTable_.Release();
    if (renderVM_) {
        {
            std::lock_guard lock(gLiveMu);
            // Leaves the list before the VM closes, so anything that runs during sq_close gets
            // null from FromRenderVM.
            gLive.erase(std::remove(gLive.begin(), gLive.end(), this), gLive.end());
        }
        sq_close(renderVM_);
        renderVM_ = nullptr;
    }
    mainVM_ = nullptr;
}

} // namespace Tarn::Renderer
