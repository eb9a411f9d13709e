#include "mise/graphics/Backend.h"

#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/io/PackageFileIO.h"
#include "platform/gfx/D3D9Device.h"

#include <optional>

namespace Mise {
namespace {

// The back end of the boot under way, with what it was attached to. The device and the platform
// graphics object are borrowed: both are gone once the boot that made them shut down.
struct Attachment {
    std::optional<CMiseDX_VLCommon> backend;
    IDirect3DDevice9* device = nullptr;
    VL4::IGraphics* platform = nullptr;
};

Attachment& TheAttachment() {
    static Attachment attachment;
    return attachment;
}

} // namespace

bool AttachBackend(IDirect3DDevice9* device, VL4::IGraphics* platform) {
    if (device) {
        if (VL4::D3D9Device* current = VL4::D3D9Device::GetCurrent())
            if (IDirect3DDevice9* d = current->GetDevice()) device = d;
        Attachment& attached = TheAttachment();
        if (!attached.backend || attached.device != device || attached.platform != platform) {
            DetachBackend();
            attached.backend.emplace(device, platform);
            attached.device = device;
            attached.platform = platform;
        }
        *GetGraphicsInstancePtr() = &*attached.backend;
    }
    InstallPackageFileIO();
    return true;
}

void DetachBackend() {
    Attachment& attached = TheAttachment();
    if (!attached.backend) return;
    IGraphics** instance = GetGraphicsInstancePtr();
    if (*instance == &*attached.backend) *instance = nullptr;
    attached.backend.reset();
    attached.device = nullptr;
    attached.platform = nullptr;
}

} // namespace Mise
