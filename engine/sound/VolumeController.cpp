/*
 * Lets scripts group players, and other groups, under a common volume. The platform base gets its
 * sound device at construction, while later volume changes, fades and additions first require a
 * bound System. AddNative works on the raw script stack because its argument may be an instance of
 * any of three classes.
 */
#include "engine/sound/VolumeController.h"

#include "engine/sound/SoundPlayer.h"
#include "engine/sound/StreamingSoundPlayer.h"
#include "engine/system/ISystem.h"
#include "sqrat/Binding.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

namespace {

// A free function because the VL4 base is constructed before Object, so the System pointer that
// Object stores is not yet available. Yields null when the VM has no System.
std::shared_ptr<VL4::ISound> SoundOf(HSQUIRRELVM vm) {
    ISystem* system = FindSystem(vm);
    return system ? system->GetSound() : nullptr;
}

} // namespace

VolumeController::VolumeController(HSQUIRRELVM vm)
    : VL4::VolumeController(SoundOf(vm)), Object(vm) {}

void VolumeController::ScriptSetVolume(float volume) {
    RequireSystem();
    SetVolume(volume);
}

void VolumeController::ScriptFade(float volume, int milliseconds, float curve) {
    RequireSystem();
    // The platform call takes the curve before the duration, the reverse of the script order and
    // of StreamingSoundPlayer's Fade. Swapped arguments would still compile through implicit
    // conversion.
    Fade(volume, curve, static_cast<std::uint32_t>(milliseconds));
}

SQInteger VolumeController::AddNative(HSQUIRRELVM vm) {
    // Slot 1 is the group itself and slot 2 the member, so exactly one script argument is
    // accepted.
    if (sq_gettop(vm) != 2) return Sqrat::detail::WrongCount(vm);
    VolumeController* self = Sqrat::ClassType<VolumeController>::Get(vm, 1, false);
    self->RequireSystem();
    std::shared_ptr<VL4::IVolume> member;
    if (auto* effect = Sqrat::ClassType<SoundPlayer>::Find(vm, 2))
        member = effect->shared_from_this();
    else if (auto* music = Sqrat::ClassType<StreamingSoundPlayer>::Find(vm, 2))
        member = music->shared_from_this();
    else if (auto* group = Sqrat::ClassType<VolumeController>::Find(vm, 2))
        member = group->shared_from_this();
    // Still null when no class matched; the call then does nothing and raises no error.
    if (member) self->Add(member);
    return 0;
}

void RegisterVolumeController(Sqrat::TableBase& table) {
    using V = VolumeController;
    using A = Sqrat::SharedPoolAllocator<V>;
    Sqrat::Class<V, A> c(table.GetVM(), "VolumeController");
    c.Doc("a volume group: its volume multiplies that of every player and group added to it")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a group at volume 1")
        .Func("SetVolume", &V::ScriptSetVolume, "(volume) the group's factor, 1 for full")
        .SquirrelFunc("Add", &V::AddNative,
                      "(member) a SoundPlayer, StreamingSoundPlayer or VolumeController joins "
                      "the group (held weakly); other values and loops are ignored")
        .Func("Fade", &V::ScriptFade,
              "(volume, milliseconds, curve) moves the volume there over that time; curve 1 is "
              "linear, above 1 starts slowly, below 1 quickly");
    table.Bind("VolumeController", c);
}

} // namespace Tarn
