/*
 * Gives an image a texture that can be drawn into, and carries it through clears, screen copies
 * and device resets. CreateBuffer is the centre: loading, cloning and the first back-buffer
 * capture go through it, and it both makes the texture and registers the device handlers. Clearing
 * and capturing are only noted as flags and carried out by PreDraw, which therefore has to run
 * before the picture is used. When the device is lost the texture is let go, and on reset it is
 * built again from the stored size and format, with the system-memory copy as the source of its
 * contents if there is one.
 */
#include "mise/resource/RenderTarget.h"

#include "mise/binder/FlexibleClass.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Mise {

using namespace port::d3d9;

RenderTarget::RenderTarget() = default;

RenderTarget::~RenderTarget() {
    // The handlers capture `this`, so they go first, while the texture they would touch still
    // exists.
    m_deviceCallbacks.reset();
}

Binder<RenderTarget>& RenderTarget::StaticBinder() {
    static Binder<RenderTarget> binder(std::string(Names::RenderTarget.name),
                                       Names::RenderTarget.Alias(),
                                       &RegisterImageValues<RenderTarget>);
    return binder;
}

bool RenderTarget::Save(IFileIO* io) {
    bool written = false;
    // Success needs both the call's result and the `written` flag, which starts false.
    return io && StaticBinder().SaveRecord(this, io, &written) && written;
}

bool RenderTarget::Load(IFileIO* io, int version) {
    // Only records of exactly RecordVersion are read. `neverLoaded` is cleared after the whole
    // record was read, so a failed load leaves it as it was.
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    neverLoaded = false;
    return true;
}

HRESULT RenderTarget::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<RenderTarget, SqratEx::MiseResourceAllocator<RenderTarget>>(
            vm, "Mise::RenderTarget")
            .Doc("a picture of a document that drawing can go into, or that copies the screen")
            .Func("LoadTexture", ScriptMember<RenderTarget>(&RenderTarget::LoadTexture),
                  "(folder) makes its picture again")
            .Func("SetCapture", ScriptMember<RenderTarget>(&RenderTarget::SetCapture),
                  "copies the screen into it before the next draw")
            .Func("CreateBuffer", ScriptMember<RenderTarget>(&RenderTarget::CreateBuffer),
                  "(width, height, format) a new picture of that size and format, cleared")
            .Func("SaveToSystemMemory",
                  ScriptMember<RenderTarget>(&RenderTarget::SaveToSystemMemory),
                  "keeps a copy of the picture that survives a device reset")
            .Var("resourceID", ScriptMember<RenderTarget>(&Resource::resourceID),
                 "its id in the document")
            .Var("stName", ScriptMember<RenderTarget>(&Resource::stName), "its name")
            .Var("image_width", ScriptMember<RenderTarget>(&ImageResource::image_width),
                 "the picture's width")
            .Var("image_height", ScriptMember<RenderTarget>(&ImageResource::image_height),
                 "the picture's height")
            .Var("src_x", ScriptMember<RenderTarget>(&ImageResource::src_x),
                 "the left of the part drawn")
            .Var("src_y", ScriptMember<RenderTarget>(&ImageResource::src_y),
                 "the top of the part drawn")
            .Var("src_width", ScriptMember<RenderTarget>(&ImageResource::src_width),
                 "the width of the part drawn (0: all)")
            .Var("src_height", ScriptMember<RenderTarget>(&ImageResource::src_height),
                 "the height of the part drawn (0: all)");
    } catch (const Sqrat::Exception&) {
        return E_FAIL;
    }
    return 0;
}

ResourcePtr RenderTarget::Clone() {
    auto* copy = new (std::nothrow) RenderTarget();
    if (!copy) return nullptr;
    CopyTargetValues(*copy);
    return copy->Self();
}

// The target starts with the texture that CopyImageValues put there. It has to be released before
// CreateBuffer runs, because CreateBuffer calls Release on the texture it finds. The new texture
// waits for its clear, so a clone takes over the size and format but not the pixels.
void RenderTarget::CopyTargetValues(RenderTarget& to) const {
    CopyImageValues(to);
    to.captureRequested = captureRequested;
    to.backBufferCapture = backBufferCapture;
    to.clearPending = clearPending;
    to.format = format;
    to.systemCopy = systemCopy;
    if (to.texture) {
        to.ReleaseTexture();
        to.CreateBuffer(image_width, image_height, format);
    }
}

TexturePtr RenderTarget::MakeTargetTexture(IGraphics& graphics) const {
    // Direct3D 9 allows render targets only in the default pool, whose contents do not survive a
    // device reset; hence the handlers and the system-memory copy.
    return graphics.CreateTexture(image_width, image_height, D3DFORMAT(format), D3DPOOL_DEFAULT,
                                  D3DUSAGE_RENDERTARGET, 1);
}

bool RenderTarget::CreateBuffer(int width, int height, int newFormat) {
    if (texture) texture.Release();
    ReleaseTexture();
    image_width = width;
    image_height = height;
    format = newFormat;
    // The part drawn becomes the whole new picture: a 640 by 480 buffer gets the source rectangle
    // 0, 0, 640, 480.
    src_x = src_y = 0.0f;
    src_width = float(width);
    src_height = float(height);
    neverLoaded = false;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (graphics) texture = MakeTargetTexture(*graphics);
    clearPending = true;
    // Registration does not depend on the texture having been made, so after a refusal
    // OnDeviceReset tries again with the stored size. Assigning here also drops the registration
    // of an earlier call.
    if (graphics)
        m_deviceCallbacks = graphics->RegisterDeviceCallbacks([this] { OnDeviceLost(); },
                                                              [this] { OnDeviceReset(); });
    // The saved copy belongs to the previous picture; if it stayed, the next reset would bring
    // those old contents back.
    systemCopy.Release();
    systemCopy = TexturePtr();
    return true;
}

// Direct3D 9 refuses to reset a device while default-pool resources are alive, so the depth
// surface has to go along with the texture. The system-memory copy is not affected and stays.
void RenderTarget::OnDeviceLost() {
    texture.depthSurface.Release();
    texture.Release();
}

void RenderTarget::OnDeviceReset() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return;
    TexturePtr fresh = MakeTargetTexture(*graphics);
    // Contents brought back from the system-memory copy are not cleared away again.
    const bool restored = systemCopy && fresh && graphics->UpdateTexture(systemCopy, fresh) >= 0;
    if (fresh) {
        // The holder's cell stays the one every sprite shares; its words follow the new texture.
        IUnknown* object = fresh.get();
        // `fresh` gives up its reference at the end of this function, so the shared cell needs one
        // of its own.
        object->AddRef();
        texture.Reset(object);
        texture.width = fresh.width;
        texture.height = fresh.height;
        texture.imageWidth = fresh.imageWidth;
        texture.imageHeight = fresh.imageHeight;
        texture.format = fresh.format;
        texture.depthSurface = fresh.depthSurface;
    }
    // Without a copy, or when the update fails, the new texture's contents are undefined and
    // PreDraw has to clear them.
    clearPending = !restored;
}

void RenderTarget::PreDraw() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return;
    // The clear comes before the capture; the other way round it would wipe the screen copy just
    // taken. The current target is put back afterwards, so the caller's drawing continues where it
    // was.
    if (clearPending) {
        TexturePtr previous = graphics->GetRenderTarget(0);
        graphics->SetRenderTarget(texture, 0);
        graphics->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
        graphics->SetRenderTarget(previous, 0);
        clearPending = false;
    }
    // Both flags are needed: a request on a target that is not a back-buffer snapshot stays
    // pending. Each request gives one copy.
    if (backBufferCapture && captureRequested) {
        graphics->CopyBackBuffer(texture);
        captureRequested = false;
    }
}

bool RenderTarget::CaptureBackBuffer() {
    // An earlier request is dropped, so SetCapture has to be called after this method, not before
    // it.
    captureRequested = false;
    if (!texture) {
        stTextureName.clear();
        int width = 0, height = 0;
        if (IGraphics* graphics = *GetGraphicsInstancePtr())
            graphics->GetRenderTargetSize(&width, &height);
        CreateBuffer(width, height, DefaultFormat);
        backBufferCapture = true;
    }
    return true;
}

bool RenderTarget::SaveToSystemMemory() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return true;
    // GetRenderTargetData needs a system-memory destination of the same size and format. The copy
    // is a snapshot: later drawing is not in it until this is called again.
    systemCopy = graphics->CreateTexture(image_width, image_height, D3DFORMAT(format),
                                         D3DPOOL_SYSTEMMEM, 0, 1);
    graphics->GetRenderTargetData(texture, systemCopy);
    return true;
}

} // namespace Mise
