// Script class StreamingSoundPlayer: music streamed from the mounted packages, with loop points,
// fades, and fading out after the script has let go of it.
#pragma once

#include "engine/system/Object.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "sqrat/Table.h"

#include <memory>
#include <string>

namespace Tarn {

class StreamingSoundPlayer : public VL4::StreamingSoundPlayer,
                             public Object,
                             public std::enable_shared_from_this<StreamingSoundPlayer> {
public:
    explicit StreamingSoundPlayer(HSQUIRRELVM vm);

    // Music is always read from the mounted packages; RawOpen is the same call.
    bool ScriptOpen(const std::string& name, bool loop);
    void ScriptPlay();
    void ScriptStop();
    void ScriptSetPos(int milliseconds);
    float ScriptGetPos();
    void ScriptSetVolume(float volume);
    void ScriptFade(float volume, int milliseconds, float curve);
    // Fades out and stops; a frame task keeps the player alive until the buffer has stopped.
    void FadeBackground(int milliseconds, float curve);
    // Keeps the player alive until the next update; stops nothing.
    void StopBackground();

    // Whether the ring buffer is playing.
    bool IsPlaying() const;
};

void RegisterStreamingSoundPlayer(Sqrat::TableBase& table);

} // namespace Tarn
