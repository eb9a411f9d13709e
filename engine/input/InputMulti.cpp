/*
 * Keeps a merge of logical devices for scripts. The platform cluster is given bare member pointers
 * while owned_ holds a shared reference to each, so Append fills both lists together and Release
 * empties both. An update runs the owned members first and the merge second, so the merged counts
 * come from this update and not the last one.
 */
#include "engine/input/InputMulti.h"

#include "engine/input/InputSingle.h"
#include "engine/system/ISystem.h"
#include "sqrat/Binding.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

InputMulti::InputMulti(HSQUIRRELVM vm) : Object(vm) {
    if (system) SetInput(system->GetInput());
}

// The cluster's list is emptied here because owned_ is destroyed before the cluster base, which
// would otherwise still point at devices that may be gone.
InputMulti::~InputMulti() {
    ClearMembers();
}

void InputMulti::ScriptUpdate() {
    RequireSystem();
    for (const auto& member : owned_)
        member->Update();
    Update();
}

void InputMulti::ScriptClear() {
    RequireSystem();
    for (const auto& member : owned_)
        member->Clear();
    Clear();
}

void InputMulti::ScriptWaitButtonUp() {
    RequireSystem();
    WaitButtonUp();
}

void InputMulti::Append(std::shared_ptr<VL4::IInputDevice> device) {
    // Only a device the cluster accepted enters owned_; a refused one is neither kept alive nor
    // updated from here.
    if (device && AddMember(device.get())) owned_.push_back(std::move(device));
}

void InputMulti::Release() {
    RequireSystem();
    // The bare pointers go before the references that keep them valid.
    ClearMembers();
    owned_.clear();
}

int InputMulti::ScriptGetLastDevice() {
    RequireSystem();
    return GetLastDevice();
}

SQInteger InputMulti::AppendNative(HSQUIRRELVM vm) {
    // Two stack values: the instance and its one argument.
    if (sq_gettop(vm) != 2) return Sqrat::detail::WrongCount(vm);
    InputMulti* self = Sqrat::ClassType<InputMulti>::Get(vm, 1, false);
    self->RequireSystem();
    if (auto device = FindLogicalDevice(vm, 2)) self->Append(std::move(device));
    return 0;
}

// InputGlobal is not looked for, so Append ignores one. shared_from_this needs an instance already
// held by a shared_ptr.
std::shared_ptr<VL4::IInputDevice> FindLogicalDevice(HSQUIRRELVM vm, SQInteger idx) {
    if (auto* single = Sqrat::ClassType<InputSingle>::Find(vm, idx))
        return single->shared_from_this();
    if (auto* multi = Sqrat::ClassType<InputMulti>::Find(vm, idx)) return multi->shared_from_this();
    return nullptr;
}

void RegisterInputMulti(Sqrat::TableBase& table) {
    using A = Sqrat::SharedPoolAllocator<InputMulti>;
    Sqrat::Class<InputMulti, A> c(table.GetVM(), "InputMulti");
    c.Doc("devices merged into one: each count is the largest of its members'")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes one with no members")
        .Func("Update", &InputMulti::ScriptUpdate,
              "updates every member, then merges them; call once an update")
        .Func("Clear", &InputMulti::ScriptClear, "sets every count of it and its members to 0")
        .Func("WaitButtonUp", &InputMulti::ScriptWaitButtonUp,
              "held buttons of every member count again only after they are let go")
        .SquirrelFunc("Append", &InputMulti::AppendNative,
                      "(device) adds an InputSingle or InputMulti, kept alive until Release; "
                      "any other value is ignored")
        .Func("Release", &InputMulti::Release, "lets every member go")
        .Func("GetLastDevice", &InputMulti::ScriptGetLastDevice,
              "the device of the member that last changed an input");
    BindDeviceStateProperties(c);
    table.Bind("InputMulti", c);
}

} // namespace Tarn
