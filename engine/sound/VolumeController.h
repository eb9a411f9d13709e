// Script class VolumeController: a volume group over players and other groups.
#pragma once

#include "engine/system/Object.h"
#include "platform/sound/VolumeController.h"
#include "sqrat/Table.h"

#include <memory>

namespace Tarn {

class VolumeController : public VL4::VolumeController,
                         public Object,
                         public std::enable_shared_from_this<VolumeController> {
public:
    explicit VolumeController(HSQUIRRELVM vm);

    void ScriptSetVolume(float volume);
    void ScriptFade(float volume, int milliseconds, float curve);
    // A SoundPlayer, StreamingSoundPlayer or VolumeController instance joins the group; any
    // other value is ignored.
    static SQInteger AddNative(HSQUIRRELVM vm);
};

void RegisterVolumeController(Sqrat::TableBase& table);

} // namespace Tarn
