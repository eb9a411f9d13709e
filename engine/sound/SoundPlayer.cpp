#include "engine/sound/SoundPlayer.h"

#include "engine/system/ISystem.h"
#include "platform/files/PackageSet.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

SoundPlayer::SoundPlayer(HSQUIRRELVM vm) : Object(vm) {}

bool SoundPlayer::ScriptOpen(const std::string& name) {
    ISystem& sys = RequireSystem();
    const VL4::PackageSet* packages = VL4::PackageSet::GetCurrent();
    // Without a mounted set the name would be taken as a disk path, which only RawOpen means.
    if (!packages) return false;
    return Open(sys.GetSound(), name, packages);
}

bool SoundPlayer::RawOpen(const std::string& name) {
    return Open(RequireSystem().GetSound(), name, nullptr);
}

void SoundPlayer::ScriptPlay(bool rewind) {
    RequireSystem();
    Play(rewind);
}

void SoundPlayer::ScriptStop() {
    RequireSystem();
    Stop();
}

void SoundPlayer::ScriptSetPos(int offset) {
    RequireSystem();
    SetPos(static_cast<std::uint32_t>(offset));
}

void SoundPlayer::ScriptSetVolume(float volume) {
    RequireSystem();
    SetVolume(volume);
}

void RegisterSoundPlayer(Sqrat::TableBase& table) {
    using P = SoundPlayer;
    using A = Sqrat::SharedPoolAllocator<P>;
    Sqrat::Class<P, A> c(table.GetVM(), "SoundPlayer");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .Func("Open", &P::ScriptOpen)
        .Func("RawOpen", &P::RawOpen)
        .Func("Play", &P::ScriptPlay)
        .Func("Stop", &P::ScriptStop)
        .Func("SetPos", &P::ScriptSetPos)
        .Func("SetVolume", &P::ScriptSetVolume);
    table.Bind("SoundPlayer", c);
}

} // namespace Tarn
