/*
 * Lets scripts control streamed music and keeps a player alive after the script has dropped it.
 * The plain wrappers call RequireSystem, which throws when no System is bound, and then forward to
 * the platform player. The two background methods instead hang a task on the System's update
 * signal. That task captures a shared_ptr to the player, so the player lives at least until the
 * task releases it.
 */
#include "engine/sound/StreamingSoundPlayer.h"

#include "engine/system/ISystem.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

StreamingSoundPlayer::StreamingSoundPlayer(HSQUIRRELVM vm) : Object(vm) {}

bool StreamingSoundPlayer::ScriptOpen(const std::string& name, bool loop) {
    return Open(RequireSystem().GetSound(), name, loop);
}

void StreamingSoundPlayer::ScriptPlay() {
    RequireSystem();
    Play();
}

void StreamingSoundPlayer::ScriptStop() {
    RequireSystem();
    Stop();
}

// Takes milliseconds, while ScriptGetPos answers in seconds: 1500 here corresponds to 1.5 there. A
// negative value wraps to a very large unsigned one.
void StreamingSoundPlayer::ScriptSetPos(int milliseconds) {
    RequireSystem();
    SetPos(static_cast<std::uint32_t>(milliseconds));
}

float StreamingSoundPlayer::ScriptGetPos() {
    RequireSystem();
    return GetPos();
}

void StreamingSoundPlayer::ScriptSetVolume(float volume) {
    RequireSystem();
    SetVolume(volume);
}

void StreamingSoundPlayer::ScriptFade(float volume, int milliseconds, float curve) {
    RequireSystem();
    // A negative duration wraps as well: -1 becomes 4294967295 ms, a fade of about 49 days.
    Fade(volume, static_cast<std::uint32_t>(milliseconds), curve);
}

bool StreamingSoundPlayer::IsPlaying() const {
    VL4::BufferHolder holder = GetHolder();
    std::uint32_t status = 0;
    // A missing holder, a missing buffer or a failed status query all count as not playing, so the
    // FadeBackground task ends in those cases instead of holding the player indefinitely. The mask
    // is needed because the status word can carry other flags.
    return holder && holder->Get() && port::sound::SUCCEEDED(holder->Get()->GetStatus(&status)) &&
           (status & port::sound::DSBSTATUS_PLAYING) != 0;
}

void StreamingSoundPlayer::FadeBackground(int milliseconds, float curve) {
    ISystem& sys = RequireSystem();
    FadeOut(static_cast<std::uint32_t>(milliseconds), nullptr, curve);
    // The task is the player's last owner once the script lets go; it ends itself, and the
    // player with it, in the first update that finds the buffer stopped.
    auto link = std::make_shared<FrameTaskConnection>();
    *link = ConnectFrameTask(sys.GetUpdateSignal(), [self = shared_from_this(), link]() mutable {
        // While the buffer plays, each update stops here. If nothing was playing when the fade was
        // requested, the first update already falls through and lets the player go.
        if (!self || self->IsPlaying()) return;
        link->disconnect();
        // Drops the reference now, without waiting for the signal to destroy the disconnected
        // lambda.
        self.reset();
    });
}

void StreamingSoundPlayer::StopBackground() {
    ISystem& sys = RequireSystem();
    // Holding self is the task's whole purpose; when it runs, it only gives that reference up.
    ConnectOneShotTask(sys.GetUpdateSignal(),
                       [self = shared_from_this()]() mutable { self.reset(); });
}

void RegisterStreamingSoundPlayer(Sqrat::TableBase& table) {
    using P = StreamingSoundPlayer;
    using A = Sqrat::SharedPoolAllocator<P>;
    Sqrat::Class<P, A> c(table.GetVM(), "StreamingSoundPlayer");
    c.Doc("music streamed from the mounted packages, with the loop points of a .sfl file of "
          "the same name beside it. What plays: Ogg Vorbis, mono or stereo, of one logical "
          "stream; a chained file (links one after another) plays on through every link of "
          "the first link's rate and channels and ends at a link that changes them, which "
          "opening it says on stderr. A file cut short before its first page of sound, one of "
          "more than two channels, or one that holds more than one logical stream at once (a "
          "multiplexed Ogg) is refused")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a player with no music")
        .Func("Open", &P::ScriptOpen,
              "(path, loop) opens the music; loop plays it again from its loop point at the end; "
              "false, with a line on stderr naming the file and why, for music that cannot be "
              "played from its start")
        .Func("RawOpen", &P::ScriptOpen, "(path, loop) as Open")
        .Func("Play", &P::ScriptPlay, "plays from where it is")
        .Func("Stop", &P::ScriptStop, "stops where it is")
        .Func("SetPos", &P::ScriptSetPos,
              "(milliseconds) seeks there, folded into the loop when past its end")
        .Func("GetPos", &P::ScriptGetPos, "the position being heard, in seconds")
        .Func("SetVolume", &P::ScriptSetVolume, "(volume) its volume, 1 for full")
        .Func("Fade", &P::ScriptFade,
              "(volume, milliseconds, curve) moves the volume there over that time; curve 1 is "
              "linear")
        .Func("FadeBackground", &P::FadeBackground,
              "(milliseconds, curve) fades out and stops, playing on after the script lets go of "
              "the player")
        .Func("StopBackground", &P::StopBackground,
              "keeps the player alive until the next update; it stops nothing");
    table.Bind("StreamingSoundPlayer", c);
}

} // namespace Tarn
