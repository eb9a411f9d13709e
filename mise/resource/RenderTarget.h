#pragma once
// An image resource whose texture is a render target: layers and nested documents draw into
// it, sprites draw it like any picture, and it can take copies of the back buffer. A device
// reset loses video memory, so the target rebuilds its texture in the cell every holder
// shares, and brings back the contents it saved to system memory.
#include "mise/resource/ImageResource.h"

#include <memory>

namespace Mise {

class RenderTarget : public ResourceKind<RenderTarget, ImageResource> {
public:
    RenderTarget();
    ~RenderTarget() override;

    static Binder<RenderTarget>& StaticBinder();
    // The stored size of the source is written as it is.
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // A target of its own of the same size and format, when this one has a texture.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return "@RenderTarget VRAM"; }
    // The clear a new texture waits for, then the back-buffer copy asked for by SetCapture.
    void PreDraw() override;

    bool LoadContent(const std::string&) override {
        return CreateBuffer(image_width, image_height, DefaultFormat);
    }
    bool RestoreContent(const std::string&) override {
        return CreateBuffer(image_width, image_height, DefaultFormat);
    }

    // A new target texture of that size and format, cleared before its first use; the old one
    // and the system-memory copy are let go. True also when the device refuses the texture.
    bool CreateBuffer(int width, int height, int format);
    void SetCapture() { captureRequested = true; }
    // Makes the target a back-buffer snapshot of the current target's size when it has no
    // texture; SetCapture then asks for a copy at the next PreDraw.
    bool CaptureBackBuffer();
    // Keeps a copy of the contents in system memory, which comes back after a device reset.
    bool SaveToSystemMemory();

    static constexpr int DefaultFormat = 21; // D3DFMT_A8R8G8B8

    bool captureRequested = false;
    bool backBufferCapture = false;
    bool clearPending = false;
    int format = DefaultFormat;
    TexturePtr systemCopy;

protected:
    // The render-target part of a clone: every value, and a target texture of its own when
    // this one has one.
    void CopyTargetValues(RenderTarget& to) const;

private:
    TexturePtr MakeTargetTexture(IGraphics& graphics) const;
    void OnDeviceLost();
    void OnDeviceReset();

    // Last, so the handlers are unregistered before anything they touch goes.
    std::shared_ptr<void> m_deviceCallbacks;
};

} // namespace Mise
