/*
 * Wraps frame tasks into slots of the update signal. Both connect functions move the task into its
 * slot and run it through RunFrameTask, which keeps a failure from reaching the signal.
 */
#include "engine/system/UpdateSignal.h"

#include "sqrat/Exception.h"

#include <cstdio>
#include <utility>

namespace Tarn {

void RunFrameTask(const std::function<void()>& task) {
    Sqrat::Guarded(
        [&] { task(); },
        [](const char* what) { std::fprintf(stderr, "kst: a frame task failed: %s\n", what); });
}

FrameTaskConnection ConnectFrameTask(UpdateSignal& signal, std::function<void()> task) {
    return signal.connect([task = std::move(task)] { RunFrameTask(task); });
}

FrameTaskConnection ConnectOneShotTask(UpdateSignal& signal, std::function<void()> task) {
    using Extended = UpdateSignal::extended_slot_type;
    // The extended slot is handed its own connection, so it can disconnect even if another thread
    // fires the signal before the caller has the returned one.
    return signal.connect_extended(
        Extended([task = std::move(task)](const boost::signals2::connection& self) {
            // Disconnected before anything else can happen, so it can never run twice.
            struct Disconnect {
                const boost::signals2::connection& c;
                ~Disconnect() { c.disconnect(); }
            } disconnect{self};
            RunFrameTask(task);
        }));
}

} // namespace Tarn
