#pragma once
// Window messages from the document back end to the host, carried as SDL user events.
#include "port/d3d9/D3D9Types.h"

#include <cstdint>

namespace Mise {

// The window message queued once when presenting finds the device lost.
constexpr std::uint32_t DeviceLostMessage = 0x10017;

// The SDL event type that carries window messages; user.code holds the message number and
// windowID the window it is addressed to.
std::uint32_t WindowMessageEventType();

// Queues the message for the window unless the same message for it already waits, so however
// many times it is posted before the host reacts, the host sees it once.
void PostWindowMessageOnce(port::d3d9::HWND window, std::uint32_t message);

} // namespace Mise
