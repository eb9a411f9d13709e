#pragma once
#include <functional>

namespace VL4 {

// A pair of handlers told about a device reset: onLost before it, onReset after a successful
// one. Either may be empty. Only ever held through D3D9Device::CreateRestoreCallback's pointer.
struct RestoreCallback {
    std::function<void()> onLost;
    std::function<void()> onReset;
};

} // namespace VL4
