// Script class InputMulti: a merge of devices the script appends (InputSingle or InputMulti
// instances), which it keeps alive until Release.
#pragma once

#include "engine/input/DeviceStateProperties.h"
#include "engine/system/Object.h"
#include "platform/input/InputDeviceCluster.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"

#include <memory>
#include <vector>

namespace Tarn {

class InputMulti : public VL4::InputDeviceCluster,
                   public Object,
                   public std::enable_shared_from_this<InputMulti>,
                   public DeviceStateAccess<InputMulti> {
public:
    explicit InputMulti(HSQUIRRELVM vm);
    ~InputMulti() override;

    // Every member's Update in list order, then the merge.
    void ScriptUpdate();
    void ScriptClear();
    void ScriptWaitButtonUp();
    // Any value but an InputSingle or InputMulti instance is ignored, and so is a merge that
    // already reaches this one (it would update itself without end).
    void Append(std::shared_ptr<VL4::IInputDevice> device);
    void Release();
    int ScriptGetLastDevice();

    static SQInteger AppendNative(HSQUIRRELVM vm);

private:
    std::vector<std::shared_ptr<VL4::IInputDevice>> owned_;
};

// The device of the InputSingle or InputMulti instance at idx; null for any other value.
std::shared_ptr<VL4::IInputDevice> FindLogicalDevice(HSQUIRRELVM vm, SQInteger idx);

void RegisterInputMulti(Sqrat::TableBase& table);

} // namespace Tarn
