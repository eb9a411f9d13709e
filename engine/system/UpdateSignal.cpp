#include "engine/system/UpdateSignal.h"

#include <utility>

namespace Tarn {

FrameTaskConnection ConnectFrameTask(UpdateSignal& signal, std::function<void()> task) {
    return signal.connect(std::move(task));
}

FrameTaskConnection ConnectOneShotTask(UpdateSignal& signal, std::function<void()> task) {
    using Extended = UpdateSignal::extended_slot_type;
    return signal.connect_extended(
        Extended([task = std::move(task)](const boost::signals2::connection& self) {
            // Disconnected even when the task throws, so it can never run twice.
            struct Disconnect {
                const boost::signals2::connection& c;
                ~Disconnect() { c.disconnect(); }
            } disconnect{self};
            task();
        }));
}

} // namespace Tarn
