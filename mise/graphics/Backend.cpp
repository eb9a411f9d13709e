#include "mise/graphics/Backend.h"

#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/io/PackageFileIO.h"
#include "platform/gfx/D3D9Device.h"

namespace Mise {

bool AttachBackend(IDirect3DDevice9* device, VL4::IGraphics* platform) {
    if (device) {
        if (VL4::D3D9Device* current = VL4::D3D9Device::GetCurrent())
            if (IDirect3DDevice9* d = current->GetDevice()) device = d;
        static CMiseDX_VLCommon instance(device, platform);
        *GetGraphicsInstancePtr() = &instance;
    }
    InstallPackageFileIO();
    return true;
}

} // namespace Mise
