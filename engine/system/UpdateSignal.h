// The per-frame signal of the engine System and the two kinds of frame task connected to it.
// Work from any thread reaches the game thread only this way: the signal fires on the game
// thread once per update, and its connection list has its own lock, so any thread may connect.
#pragma once

#include <boost/signals2/signal.hpp>

#include <functional>

namespace Tarn {

using UpdateSignal = boost::signals2::signal<void()>;
using TickSignal = boost::signals2::signal<void()>;
using FrameTaskConnection = boost::signals2::connection;

// Runs one frame task: a C++ exception it lets out is written to stderr as that task's failure
// and goes no further, so the other tasks of the update still run. Every task connected here
// runs through it.
void RunFrameTask(const std::function<void()>& task);

// Runs at every update, after the global update function and the tasks connected before it,
// until the returned connection is disconnected. A task connected while the signal fires first
// runs in the next update.
FrameTaskConnection ConnectFrameTask(UpdateSignal& signal, std::function<void()> task);

// Runs once, in the first update that starts after the connection, then disconnects itself.
// The task is destroyed when the signal lets go of the slot, which need not be the game thread:
// a task holding script handles releases them itself when it runs.
FrameTaskConnection ConnectOneShotTask(UpdateSignal& signal, std::function<void()> task);

} // namespace Tarn
