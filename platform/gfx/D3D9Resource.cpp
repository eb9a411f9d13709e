/*
 * Creates textures, render targets, depth surfaces, buffers and vertex declarations on one device
 * and hands them out in shared wrappers. Init must come first: it takes the device, registers the
 * restore handlers and picks the size rule; without a device the creators return null. A texture
 * load goes from file bytes through the DDS reader, or else an image decoder, to a managed
 * texture. Render targets and depth surfaces sit in the default pool, so weak entries remember
 * their format and size, and OnLost and OnReset empty and refill the same wrappers.
 */
#include "platform/gfx/D3D9Resource.h"

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/files/PathHash.h"
#include "platform/gfx/D3D9Device.h"
#include "platform/image/Image.h"
#include "platform/image/Palette.h"
#include "port/d3d9/Formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace VL4 {

using namespace port::d3d9;

namespace {

// Files larger than this are not textures of ours; refuse them before allocating.
constexpr std::uint32_t kMaxTextureFileBytes = 256u << 20;

bool FormatOfIndex(int index, D3DFORMAT* f) {
    // Indexed by TextureFormat.
    static constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_D24S8};
    if (index < 0 || index >= int(std::size(kFormats))) return false;
    *f = kFormats[index];
    return true;
}

// Gives the smallest power of two not below v: 640 gives 1024, 512 stays 512, 0 gives 1. Without
// the bound, a v above 0x80000000 would shift p to 0 and the loop would never end.
std::uint32_t PowerOfTwo(std::uint32_t v) {
    std::uint32_t p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

bool ReadWhole(FileReader& reader, std::vector<std::uint8_t>& out) {
    std::uint32_t size = reader.GetSize();
    if (size == 0 || size > kMaxTextureFileBytes) return false;
    out.resize(size);
    return reader.Read(out.data(), size);
}

std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

} // namespace

D3D9Resource::~D3D9Resource() {
    // The handlers capture this, so the registration is let go first, while the lists and their
    // lock still exist.
    restoreCallback_.reset();
}

// device must not be null, though its Direct3D device may be. The zeroed caps then name no limit
// and sizes pass unchanged.
void D3D9Resource::Init(const std::shared_ptr<D3D9Device>& device) {
    device_ = device;
    d3dDevice_ = ComPtr<IDirect3DDevice9>::Share(device->GetDevice());
    restoreCallback_ = device->CreateRestoreCallback([this] { OnLost(); }, [this] { OnReset(); });
    D3DCAPS9 caps{};
    if (d3dDevice_) d3dDevice_->GetDeviceCaps(&caps);
    bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    bool square = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    // Both limits: round each side up, then take the larger for both, so 600 x 300 becomes 1024 x
    // 512 and then 1024 x 1024.
    if (pow2 && square) {
        sizeAdjust_ = [](std::uint32_t& w, std::uint32_t& h) {
            w = PowerOfTwo(w);
            h = PowerOfTwo(h);
            w = h = std::max(w, h);
        };
    } else if (pow2) {
        sizeAdjust_ = [](std::uint32_t& w, std::uint32_t& h) {
            w = PowerOfTwo(w);
            h = PowerOfTwo(h);
        };
    } else if (square) {
        sizeAdjust_ = [](std::uint32_t& w, std::uint32_t& h) { w = h = std::max(w, h); };
    } else {
        sizeAdjust_ = [](std::uint32_t&, std::uint32_t&) {};
    }
}

void D3D9Resource::AdjustSize(std::uint32_t& width, std::uint32_t& height) const {
    if (sizeAdjust_) sizeAdjust_(width, height);
}

// ---------------------------------------------------------------- textures

bool D3D9Resource::TextureFromImage(const Image& image, const Palette* palette,
                                    std::uint32_t* texWidth, std::uint32_t* texHeight, bool adjust,
                                    ComPtr<IDirect3DTexture9>& out) {
    if (!d3dDevice_ || image.width <= 0 || image.height <= 0) return false;
    std::uint32_t w = std::uint32_t(image.width), h = std::uint32_t(image.height);
    if (adjust) AdjustSize(w, h);
    if (texWidth) *texWidth = w;
    if (texHeight) *texHeight = h;
    D3DFORMAT format;
    switch (image.depth) {
    // An 8-bit image holds only indices, so it fails without a palette, and the palette's own
    // format picks the texture format.
    case 8:
        if (!palette) return false;
        format = palette->format == 16 ? D3DFMT_A1R5G5B5 : D3DFMT_A8R8G8B8;
        break;
    case 16:
        format = D3DFMT_A1R5G5B5;
        break;
    case 24:
    case 32:
        format = D3DFMT_A8R8G8B8;
        break;
    default:
        return false;
    }
    ComPtr<IDirect3DTexture9> tex;
    if (FAILED(d3dDevice_->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, tex.Put())))
        return false;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(tex->LockRect(0, &lr, nullptr, 0))) {
        // Whatever the image does not cover stays transparent black.
        std::memset(lr.pBits, 0, std::size_t(lr.Pitch) * h);
        image.ConvertPixels(lr.pBits, image.depth, lr.Pitch, palette);
        tex->UnlockRect(0);
        // Managed textures otherwise reach video memory at first use; this moves the upload to
        // load time.
        tex->PreLoad();
    }
    out = tex;
    return true;
}

// Applies the size rule, so the texture can be larger than the image: on a power-of-two device 640
// x 480 gives 1024 x 512. The result does not enter the cache.
std::shared_ptr<D3D9Texture> D3D9Resource::CreateTextureFromImage(const Image& image,
                                                                  const Palette* palette,
                                                                  std::uint32_t* texWidth,
                                                                  std::uint32_t* texHeight) {
    ComPtr<IDirect3DTexture9> tex;
    if (!TextureFromImage(image, palette, texWidth, texHeight, true, tex)) return {};
    auto wrapper = std::make_shared<D3D9Texture>();
    wrapper->texture = tex;
    return wrapper;
}

// Reads block-compressed files only, taking the texture size from the header without the size
// rule. On false neither out nor the size outputs have changed, so LoadFromBytes can go on to the
// image decoders.
bool D3D9Resource::LoadDDS(const std::vector<std::uint8_t>& bytes, std::uint32_t* texWidth,
                           std::uint32_t* texHeight, Loaded& out) {
    // The magic and the header take 128 bytes together, so the reads below stay inside; h points
    // past the magic.
    if (bytes.size() < 128 || std::memcmp(bytes.data(), "DDS ", 4) != 0) return false;
    const std::uint8_t* h = bytes.data() + 4;
    std::uint32_t flags = U32(h + 4), height = U32(h + 8), width = U32(h + 12);
    std::uint32_t mipCount = U32(h + 24), fourCC = U32(h + 80), caps2 = U32(h + 108);
    if (caps2 & 0x200) return false; // cube map
    D3DFORMAT format;
    switch (fourCC) {
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        format = D3DFORMAT(fourCC);
        break;
    default:
        return false;
    }
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    // A zero count must not reach CreateTexture, where 0 levels asks for the full mip chain.
    UINT levels = (flags & 0x20000) && mipCount > 0 ? mipCount : 1;
    ComPtr<IDirect3DTexture9> tex;
    if (!d3dDevice_ || FAILED(d3dDevice_->CreateTexture(width, height, levels, 0, format,
                                                        D3DPOOL_MANAGED, tex.Put())))
        return false;
    std::size_t offset = 128;
    for (UINT level = 0; level < tex->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        tex->GetLevelDesc(level, &desc);
        std::size_t size = LevelBytes(format, desc.Width, desc.Height);
        // offset never passes the end, so the subtraction cannot wrap. A 256 x 256 DXT1 level has
        // 64 x 64 blocks of 8 bytes, 32768 in all, so the next level starts at 32896; a file too
        // short for its levels fails as a whole.
        if (size == 0 || size > bytes.size() - offset) return false;
        D3DLOCKED_RECT lr;
        if (FAILED(tex->LockRect(level, &lr, nullptr, 0))) return false;
        std::memcpy(lr.pBits, bytes.data() + offset, size);
        tex->UnlockRect(level);
        offset += size;
    }
    tex->PreLoad();
    if (texWidth) *texWidth = width;
    if (texHeight) *texHeight = height;
    out.texture = tex;
    out.imageWidth = width;
    out.imageHeight = height;
    out.cacheable = true;
    return true;
}

bool D3D9Resource::LoadImageTexture(const std::vector<std::uint8_t>& bytes, const Palette* palette,
                                    std::uint32_t* texWidth, std::uint32_t* texHeight, bool adjust,
                                    Loaded& out) {
    Image image;
    // The decoders are asked for indices only when there is a palette to turn them into colours;
    // an 8-bit result without one fails in TextureFromImage.
    bool keepIndices = palette != nullptr;
    bool decoded = false;
    if (bytes.size() >= 4 && U32(bytes.data()) == Image::kVLBMMagic)
        decoded = image.DecodeVLBM(bytes.data(), bytes.size());
    if (!decoded) decoded = image.DecodeBMP(bytes.data(), bytes.size(), keepIndices);
    if (!decoded) decoded = image.DecodePNG(bytes.data(), bytes.size(), keepIndices);
    if (!decoded) return false;
    // A paletted picture depends on the palette it was given: never shared through the cache.
    out.cacheable = image.depth != 8;
    out.imageWidth = std::uint32_t(image.width);
    out.imageHeight = std::uint32_t(image.height);
    return TextureFromImage(image, palette, texWidth, texHeight, adjust, out.texture);
}

bool D3D9Resource::LoadFromBytes(const std::vector<std::uint8_t>& bytes, const Palette* palette,
                                 std::uint32_t* texWidth, std::uint32_t* texHeight, bool adjust,
                                 Loaded& out) {
    return LoadDDS(bytes, texWidth, texHeight, out) ||
           LoadImageTexture(bytes, palette, texWidth, texHeight, adjust, out);
}

// Returns null for a null path, an unreadable file or an undecodable picture, leaving the outputs
// alone. Paths in a resource directory are read with FileReader; the others go through the cache
// and PackageFileReader. texWidth and texHeight give the texture's size, imageWidth and
// imageHeight the picture's before the size rule.
std::shared_ptr<D3D9Texture> D3D9Resource::LoadTexture(const char* path, const Palette* palette,
                                                       std::uint32_t* texWidth,
                                                       std::uint32_t* texHeight,
                                                       std::uint32_t* imageWidth,
                                                       std::uint32_t* imageHeight) {
    PackageSet* set = PackageSet::GetCurrent();
    if (path && set && set->IsInResourceDirectory(path, std::uint32_t(std::strlen(path)))) {
        // Resource directories are read from the disk as they stand: no palette, no cache.
        FileReader reader;
        std::vector<std::uint8_t> bytes;
        if (!reader.Open(path) || !ReadWhole(reader, bytes)) return {};
        Loaded loaded;
        if (!LoadFromBytes(bytes, nullptr, nullptr, nullptr, false, loaded)) return {};
        if (texWidth) *texWidth = loaded.imageWidth;
        if (texHeight) *texHeight = loaded.imageHeight;
        if (imageWidth && imageHeight) {
            *imageWidth = loaded.imageWidth;
            *imageHeight = loaded.imageHeight;
        }
        auto wrapper = std::make_shared<D3D9Texture>();
        wrapper->texture = loaded.texture;
        return wrapper;
    }

    // Key 0 means no key: a null path, or one whose hash is 0, skips the cache.
    std::uint32_t key = path ? HashFilePath(path) : 0;
    // Call with cacheMu_ held. The entries are weak, so one whose texture has been dropped counts
    // as a miss; the texture size comes from level 0, the picture size from the wrapper.
    auto fromCache = [&]() -> std::shared_ptr<D3D9Texture> {
        auto it = textureCache_.find(key);
        if (it == textureCache_.end()) return {};
        auto held = it->second.lock();
        if (!held) return {};
        D3DSURFACE_DESC desc{};
        held->texture->GetLevelDesc(0, &desc);
        if (texWidth) *texWidth = desc.Width;
        if (texHeight) *texHeight = desc.Height;
        if (imageWidth) *imageWidth = held->imageWidth;
        if (imageHeight) *imageHeight = held->imageHeight;
        return held;
    };
    if (key != 0) {
        // The lock covers the lookup only, not the file read and decode below, so loads on other
        // threads go on meanwhile. The palette is not part of the key, which works because
        // paletted pictures are not stored.
        std::lock_guard lock(cacheMu_);
        if (auto held = fromCache()) return held;
    }

    if (!path) return {};
    PackageFileReader reader;
    std::vector<std::uint8_t> bytes;
    if (!reader.Open(path) || !ReadWhole(reader, bytes)) return {};
    Loaded loaded;
    std::uint32_t tw = 0, th = 0;
    if (!LoadFromBytes(bytes, palette, &tw, &th, true, loaded)) return {};
    auto wrapper = std::make_shared<D3D9Texture>();
    wrapper->texture = loaded.texture;
    wrapper->imageWidth = std::uint16_t(loaded.imageWidth);
    wrapper->imageHeight = std::uint16_t(loaded.imageHeight);
    if (loaded.cacheable && key != 0) {
        std::lock_guard lock(cacheMu_);
        // Another thread may have loaded the same file meanwhile: everybody shares the first.
        if (auto held = fromCache()) return held;
        textureCache_[key] = wrapper;
    }
    if (texWidth) *texWidth = tw;
    if (texHeight) *texHeight = th;
    if (imageWidth) *imageWidth = loaded.imageWidth;
    if (imageHeight) *imageHeight = loaded.imageHeight;
    return wrapper;
}

// The size is used as given, without the size rule. Managed textures survive a reset, so no
// restore entry is needed.
std::shared_ptr<D3D9Texture> D3D9Resource::CreateTexture(std::uint32_t width, std::uint32_t height,
                                                         int format) {
    D3DFORMAT f;
    ComPtr<IDirect3DTexture9> tex;
    if (!d3dDevice_ || !FormatOfIndex(format, &f) ||
        FAILED(d3dDevice_->CreateTexture(width, height, 1, 0, f, D3DPOOL_MANAGED, tex.Put())))
        return {};
    auto wrapper = std::make_shared<D3D9Texture>();
    wrapper->texture = tex;
    return wrapper;
}

// ---------------------------------------------------------------- render targets and depth

std::shared_ptr<D3D9RenderTarget>
D3D9Resource::CreateRenderTarget(std::uint32_t width, std::uint32_t height, int format) {
    D3DFORMAT f;
    if (!d3dDevice_ || !FormatOfIndex(format, &f)) return {};
    // width and height are adjusted in place, so the entry below records the final size and
    // OnReset can use it as it stands.
    AdjustSize(width, height);
    ComPtr<IDirect3DTexture9> tex;
    if (FAILED(d3dDevice_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, f,
                                         D3DPOOL_DEFAULT, tex.Put())))
        return {};
    auto wrapper = std::make_shared<D3D9RenderTarget>();
    wrapper->texture = tex;
    tex->GetSurfaceLevel(0, wrapper->surface.Put());
    std::lock_guard lock(listsMu_);
    // Dead entries go at each creation, or the list would grow with targets long released.
    std::erase_if(renderTargets_, [](const RestoreEntry& e) { return e.renderTarget.expired(); });
    renderTargets_.push_back({wrapper, {}, f, width, height});
    return wrapper;
}

std::shared_ptr<D3D9DepthStencil>
D3D9Resource::CreateDepthStencil(std::uint32_t width, std::uint32_t height, int format) {
    D3DFORMAT f;
    if (!d3dDevice_ || !FormatOfIndex(format, &f)) return {};
    auto wrapper = std::make_shared<D3D9DepthStencil>();
    if (FAILED(d3dDevice_->CreateDepthStencilSurface(width, height, f, D3DMULTISAMPLE_NONE, 0,
                                                     FALSE, wrapper->surface.Put())))
        return {};
    std::lock_guard lock(listsMu_);
    std::erase_if(depthStencils_, [](const RestoreEntry& e) { return e.depthStencil.expired(); });
    depthStencils_.push_back({{}, wrapper, f, width, height});
    return wrapper;
}

// Direct3D 9 refuses a reset while default-pool resources are alive. The wrappers stay with their
// holders but are empty until OnReset.
void D3D9Resource::OnLost() {
    std::lock_guard lock(listsMu_);
    std::erase_if(renderTargets_, [](const RestoreEntry& e) { return e.renderTarget.expired(); });
    std::erase_if(depthStencils_, [](const RestoreEntry& e) { return e.depthStencil.expired(); });
    for (auto& e : renderTargets_) {
        // The last holder may let go on another thread after the sweep above, so each entry is
        // locked before use.
        if (auto rt = e.renderTarget.lock()) {
            rt->surface.Reset();
            rt->texture.Reset();
        }
    }
    for (auto& e : depthStencils_) {
        if (auto ds = e.depthStencil.lock()) ds->surface.Reset();
    }
}

// Rebuilds the objects but not their contents, which must be drawn again. Entries exist only if
// there was a device to create them, hence no null check.
void D3D9Resource::OnReset() {
    std::lock_guard lock(listsMu_);
    std::erase_if(renderTargets_, [](const RestoreEntry& e) { return e.renderTarget.expired(); });
    std::erase_if(depthStencils_, [](const RestoreEntry& e) { return e.depthStencil.expired(); });
    for (auto& e : renderTargets_) {
        auto rt = e.renderTarget.lock();
        if (!rt) continue;
        ComPtr<IDirect3DTexture9> tex;
        // On failure the wrapper stays empty and its entry stays listed, so the next reset tries
        // again.
        if (SUCCEEDED(d3dDevice_->CreateTexture(e.width, e.height, 1, D3DUSAGE_RENDERTARGET,
                                                e.format, D3DPOOL_DEFAULT, tex.Put()))) {
            rt->texture = tex;
            tex->GetSurfaceLevel(0, rt->surface.Put());
        }
    }
    for (auto& e : depthStencils_) {
        auto ds = e.depthStencil.lock();
        if (!ds) continue;
        d3dDevice_->CreateDepthStencilSurface(e.width, e.height, e.format, D3DMULTISAMPLE_NONE, 0,
                                              FALSE, ds->surface.Put());
    }
}

// ---------------------------------------------------------------- buffers and layouts

std::shared_ptr<D3D9VertexBuffer> D3D9Resource::CreateVertexBuffer(std::uint32_t bytes,
                                                                   std::uint32_t stride) {
    auto wrapper = std::make_shared<D3D9VertexBuffer>();
    if (!d3dDevice_ ||
        FAILED(d3dDevice_->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, wrapper->buffer.Put())))
        return {};
    wrapper->buffer->PreLoad();
    // The stride is only recorded in the wrapper; the buffer itself is created from its byte size
    // alone.
    wrapper->stride = stride;
    return wrapper;
}

// bytes is a size, not a count: with 16-bit indices, two triangles of 6 indices need 12.
std::shared_ptr<D3D9IndexBuffer> D3D9Resource::CreateIndexBuffer(std::uint32_t bytes) {
    auto wrapper = std::make_shared<D3D9IndexBuffer>();
    if (!d3dDevice_ || FAILED(d3dDevice_->CreateIndexBuffer(
                           bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, wrapper->buffer.Put())))
        return {};
    wrapper->buffer->PreLoad();
    return wrapper;
}

std::shared_ptr<D3D9InputLayout>
D3D9Resource::CreateInputLayout(const D3DVERTEXELEMENT9* elements) {
    // elements must end with Direct3D's end marker, since no count is passed. Declarations belong
    // to no pool and outlast a reset, so none is listed for restoring.
    auto wrapper = std::make_shared<D3D9InputLayout>();
    if (!d3dDevice_ ||
        FAILED(d3dDevice_->CreateVertexDeclaration(elements, wrapper->declaration.Put())))
        return {};
    return wrapper;
}

} // namespace VL4
