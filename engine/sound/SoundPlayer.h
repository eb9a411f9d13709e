// Script class SoundPlayer: a sound effect in one static buffer, played once.
#pragma once

#include "engine/system/Object.h"
#include "platform/sound/SoundPlayer.h"
#include "sqrat/Table.h"

#include <memory>
#include <string>

namespace Tarn {

class SoundPlayer : public VL4::SoundPlayer,
                    public Object,
                    public std::enable_shared_from_this<SoundPlayer> {
public:
    explicit SoundPlayer(HSQUIRRELVM vm);

    // The effect from the mounted packages; false when none is mounted.
    bool ScriptOpen(const std::string& name);
    // The effect from a plain file.
    bool RawOpen(const std::string& name);
    void ScriptPlay(bool rewind);
    void ScriptStop();
    void ScriptSetPos(int offset);
    void ScriptSetVolume(float volume);
};

void RegisterSoundPlayer(Sqrat::TableBase& table);

} // namespace Tarn
