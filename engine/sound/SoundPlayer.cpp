/*
 * Lets scripts load and control a sound effect through the platform player. Each wrapper calls
 * RequireSystem first, so without a bound System the script gets an exception and the device is
 * not reached. Both open methods end in the same Open call and differ in the package set they
 * pass: the current one, or null for a plain disk path.
 */
#include "engine/sound/SoundPlayer.h"

#include "engine/system/ISystem.h"
#include "platform/files/PackageSet.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

SoundPlayer::SoundPlayer(HSQUIRRELVM vm) : Object(vm) {}

bool SoundPlayer::ScriptOpen(const std::string& name) {
    // Comes before the package check, so a missing System raises a script error, while a missing
    // package set only returns false.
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
    // The offset is not range checked here: a negative one wraps, so -1 is passed on as
    // 4294967295.
    SetPos(static_cast<std::uint32_t>(offset));
}

void SoundPlayer::ScriptSetVolume(float volume) {
    RequireSystem();
    SetVolume(volume);
}

void RegisterSoundPlayer(Sqrat::TableBase& table) {
    using P = SoundPlayer;
    using A = Sqrat::SharedPoolAllocator<P>;
    // The instances have to be owned by a shared_ptr, because VolumeController::AddNative calls
    // shared_from_this on them. Keep that in mind when changing the allocator.
    Sqrat::Class<P, A> c(table.GetVM(), "SoundPlayer");
    c.Doc("a sound effect held whole in memory, played once a Play. What plays: a RIFF wave of "
          "PCM (format tag 1), 8 or 16 bits, 1 or 2 channels, 100 to 200000 Hz, whose \"fmt \" "
          "chunk follows \"WAVE\" and whose \"data\" chunk follows \"fmt \" at once (a wave "
          "with any other chunk before its samples, such as the \"LIST\" chunk many editors "
          "write, or in the extensible format, is refused), a packed wave (\"VLWA\") of the same "
          "formats, or Ogg Vorbis as the music takes it. A file refused is named on stderr with "
          "what in it cannot be played")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a player with no sound")
        .Func("Open", &P::ScriptOpen,
              "(path) loads the sound from the mounted packages; false, with a line on stderr "
              "naming the file and why, when it cannot be read or played")
        .Func("RawOpen", &P::RawOpen, "(path) loads the sound from a file on the disk")
        .Func("Play", &P::ScriptPlay, "(rewind) plays it, from the start when rewind is true")
        .Func("Stop", &P::ScriptStop, "stops it where it is")
        .Func("SetPos", &P::ScriptSetPos, "(offset) the byte offset in the sound to play from")
        .Func("SetVolume", &P::ScriptSetVolume, "(volume) its volume, 1 for full");
    table.Bind("SoundPlayer", c);
}

} // namespace Tarn
