#pragma once
// The document library's graphics back end, attached by the host at each boot.
#include "mise/graphics/IGraphics.h"

namespace VL4 {
class IGraphics;
}

namespace Mise {

// With a device (the platform's current device wins over the argument): binds the process-wide
// back end to it and makes it the graphics instance. Attaching again to the device it is bound
// to keeps it as it is; another device (a later boot in the same process) gets a back end of its
// own, the old one let go. Whatever the device, the library's file reads go through the packages
// from here on. Always true.
bool AttachBackend(IDirect3DDevice9* device, VL4::IGraphics* platform);

// The host's shutdown: the back end lets go of the device's surfaces and its device-reset
// registration, and the graphics instance is unset until the next attachment.
void DetachBackend();

} // namespace Mise
