#pragma once
// The document library's graphics back end, attached once per process by the host.
#include "mise/graphics/IGraphics.h"

namespace VL4 {
class IGraphics;
}

namespace Mise {

// Builds the process-wide back end on the first call with a device (the platform's current
// device wins over the argument), makes it the graphics instance and routes the library's file
// reads through the packages. Always true.
bool AttachBackend(IDirect3DDevice9* device, VL4::IGraphics* platform);

} // namespace Mise
