/*
 * Implements textures, surfaces, vertex and index buffers, vertex declarations and shaders.
 * Textures and buffers keep their contents in CPU memory, which a lock hands out directly; the
 * last unlock turns what was locked into a dirty area or byte range. OpenGL sees the change later,
 * when GLName runs on the render thread and uploads the dirty part, with a mutex in the object
 * guarding this exchange. Render-target textures live in OpenGL and hold CPU bytes only while an
 * update waits to be uploaded. Destructors pass their OpenGL names to the device core instead of
 * deleting them.
 */
#include "port/d3d9/Resources.h"

#include "port/d3d9/Device.h"
#include "port/d3d9/Formats.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace port::d3d9 {

// ---------------------------------------------------------------- zeroed storage

namespace {

// From this size on a block is whole pages of its own, as glibc's large blocks are.
constexpr std::size_t kZeroedPagesFrom = 128 * 1024;

} // namespace

// Both ways return zeroed memory. The pages of a large block are supplied by the kernel when first
// touched, so parts never used cost no physical memory. A request for 0 bytes still gets a valid
// block, and failure throws std::bad_alloc instead of returning null.
void* AllocateZeroed(std::size_t bytes) {
    if (bytes < kZeroedPagesFrom) {
        if (void* block = std::calloc(bytes ? bytes : 1, 1)) return block;
        throw std::bad_alloc();
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

// Needs the same byte count as the allocation: the size alone decides between free and munmap, and
// a wrong one would hand the block to the wrong allocator.
void ReleaseZeroed(void* block, std::size_t bytes) noexcept {
    if (bytes < kZeroedPagesFrom)
        std::free(block);
    else
        munmap(block, bytes);
}

// ---------------------------------------------------------------- Resource

Resource::Resource(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, bool deviceOwned)
    : core_(device->Core()), pool_(pool), usage_(usage), deviceOwned_(deviceOwned) {
    // The destructor repeats this test to take the count back, so pool_ and deviceOwned_ must keep
    // their values for the object's life.
    if (!deviceOwned_ && pool_ == D3DPOOL_DEFAULT) core_->CountDefaultPool(+1);
}

Resource::~Resource() {
    if (!deviceOwned_ && pool_ == D3DPOOL_DEFAULT) core_->CountDefaultPool(-1);
}

// The device comes back with a reference added, which the caller must release. If the core has no
// device to give, the output is null and the call fails.
HRESULT Resource::GetDevice(IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = core_->AddRefDevice();
    return *device ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------- textures

IDirect3DTexture9::IDirect3DTexture9(IDirect3DDevice9* device, UINT width, UINT height, UINT levels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, bool deviceOwned)
    : Resource(device, pool, usage, deviceOwned), format_(format) {
    // Each level halves the one before, never below 1: 8x2 is followed by 4x1, 2x1 and 1x1. Render
    // targets get a size and pitch but no CPU bytes, and an empty byte vector has a meaning for
    // them in GLName.
    levels_.resize(levels);
    for (UINT i = 0; i < levels; ++i) {
        Level& l = levels_[i];
        l.width = width;
        l.height = height;
        l.pitch = RowPitch(format, width);
        if (!IsRenderTarget()) l.bytes.resize(LevelBytes(format, width, height));
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

IDirect3DTexture9::~IDirect3DTexture9() {
    // Passed to the core because this destructor makes no check that it runs on the render thread,
    // where OpenGL calls belong.
    if (gl_) core_->DeleteGL(DeviceCore::GLKind::Texture, gl_);
}

HRESULT IDirect3DTexture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    *desc = {format_,
             D3DRTYPE_SURFACE,
             usage_,
             pool_,
             D3DMULTISAMPLE_NONE,
             0,
             levels_[level].width,
             levels_[level].height};
    return D3D_OK;
}

// Every call makes a new surface object, so asking twice for one level gives two pointers to the
// same pixels. The surface holds a reference to the texture and so keeps it alive. It is created
// as device-owned, which leaves it out of the default-pool count; the texture is counted by
// itself.
HRESULT IDirect3DTexture9::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface || level >= levels_.size()) return D3DERR_INVALIDCALL;
    ComPtr<IDirect3DDevice9> device = ComPtr<IDirect3DDevice9>::Adopt(core_->AddRefDevice());
    if (!device) return D3DERR_INVALIDCALL;
    auto* s = new IDirect3DSurface9(device.Get(), IDirect3DSurface9::Kind::TextureLevel,
                                    levels_[level].width, levels_[level].height, format_, pool_,
                                    usage_, true);
    s->texture_ = ComPtr<IDirect3DTexture9>::Share(this);
    s->level_ = level;
    *surface = s;
    return D3D_OK;
}

// Grows to the bounding box of both areas, so it may cover pixels nobody touched: {0, 0, 4, 4} and
// {12, 12, 16, 16} become {0, 0, 16, 16}. Empty areas are handled first, as their zeros would
// otherwise pull the corner to the origin.
void IDirect3DTexture9::Area::Add(const Area& a) {
    if (a.Empty()) return;
    if (Empty()) {
        *this = a;
        return;
    }
    left = std::min(left, a.left);
    top = std::min(top, a.top);
    right = std::max(right, a.right);
    bottom = std::max(bottom, a.bottom);
}

// Gives out a pointer straight into the level's CPU bytes. Locks on a level are counted and may
// overlap; each needs its own UnlockRect. Render targets are refused, since their pixels are not
// in CPU memory.
HRESULT IDirect3DTexture9::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                    DWORD flags) {
    if (!locked || level >= levels_.size() || IsRenderTarget()) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mu_);
    Level& l = levels_[level];
    std::size_t offset = 0;
    Area area{0, 0, l.width, l.height};
    if (rect) {
        // The sign tests come first, so the casts to UINT below only see values that are not
        // negative.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left ||
            rect->bottom <= rect->top || UINT(rect->right) > l.width ||
            UINT(rect->bottom) > l.height)
            return D3DERR_INVALIDCALL;
        area = {UINT(rect->left), UINT(rect->top), UINT(rect->right), UINT(rect->bottom)};
        if (IsBlockCompressed(format_)) {
            // Joining both values with | tests their low two bits at once: a compressed area must
            // begin on a block corner. In a DXT1 level 64 wide, with a pitch of 128, left 8 and
            // top 4 give offset 1 * 128 + 2 * 8 = 144.
            if ((rect->left | rect->top) & 3) return D3DERR_INVALIDCALL;
            offset = std::size_t(rect->top / 4) * l.pitch +
                     std::size_t(rect->left / 4) * BytesPerBlock(format_);
            // Whole blocks are written, up to the level's edge.
            area.right = std::min((area.right + 3) & ~3u, l.width);
            area.bottom = std::min((area.bottom + 3) & ~3u, l.height);
        } else {
            offset =
                std::size_t(rect->top) * l.pitch + std::size_t(rect->left) * BytesPerBlock(format_);
        }
    }
    // Counted only after all checks, so a refused lock needs no unlock.
    ++l.locks;
    // Read-only locks record nothing and so cause no upload. The area locked lasts until the last
    // unlock, while written keeps growing and tells CopyLevelsFrom which rows can differ from
    // zero.
    if (!(flags & D3DLOCK_READONLY)) {
        l.locked.Add(area);
        l.written.Add(area);
    }
    locked->Pitch = INT(l.pitch);
    locked->pBits = l.bytes.data() + offset;
    return D3D_OK;
}

HRESULT IDirect3DTexture9::UnlockRect(UINT level) {
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mu_);
    Level& l = levels_[level];
    if (l.locks == 0) return D3DERR_INVALIDCALL;
    // With locks still open the area stays in locked, so a half-written level is not marked for
    // upload.
    if (--l.locks > 0) return D3D_OK;
    if (!l.locked.Empty()) {
        l.dirty.Add(l.locked);
        l.locked = {};
        stale_ = true;
    }
    return D3D_OK;
}

// The rectangle is ignored and every level is marked whole, which costs a larger upload but misses
// nothing. The written area stays, as no byte changes here.
HRESULT IDirect3DTexture9::AddDirtyRect(const RECT*) {
    std::lock_guard lock(mu_);
    for (Level& l : levels_)
        l.dirty = {0, 0, l.width, l.height};
    stale_ = true;
    return D3D_OK;
}

void IDirect3DTexture9::PreLoad() {
    if (core_->IsRenderThread()) GLName();
}

// Copies level by level from a texture of the same format. The source may have more levels, and
// the extra ones are ignored. All sizes are compared before the first copy, so a failed call
// leaves this texture unchanged.
HRESULT IDirect3DTexture9::CopyLevelsFrom(IDirect3DTexture9& src) {
    if (&src == this || src.format_ != format_ || src.levels_.size() < levels_.size() ||
        src.IsRenderTarget())
        return D3DERR_INVALIDCALL;
    // Takes both mutexes without risk of deadlock when another thread copies the opposite way. The
    // test against this above keeps one mutex from being locked twice.
    std::scoped_lock lock(mu_, src.mu_);
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        if (src.levels_[i].width != levels_[i].width || src.levels_[i].height != levels_[i].height)
            return D3DERR_INVALIDCALL;
    }
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        Level& to = levels_[i];
        const Level& from = src.levels_[i];
        if (!IsRenderTarget() && to.bytes.size() == from.bytes.size()) {
            // Both are zero outside what either has written: only those rows are copied, and
            // the rest of this level's pages stay untouched.
            Area w = to.written;
            // The source's area alone would not do: rows written only here must be overwritten
            // with the source's zeros. If this level wrote rows 0 to 8 and the source 16 to 24,
            // rows 0 to 24 are copied.
            w.Add(from.written);
            const bool blocks = IsBlockCompressed(format_);
            const std::size_t first = std::size_t(blocks ? w.top / 4 : w.top) * to.pitch;
            // A block row counts as soon as one of its pixel rows does, so bottom 5 means two
            // block rows. The limit keeps the copy inside the level's bytes.
            const std::size_t end = std::min(
                std::size_t(blocks ? (w.bottom + 3) / 4 : w.bottom) * to.pitch, to.bytes.size());
            if (!w.Empty() && first < end)
                std::memcpy(to.bytes.data() + first, from.bytes.data() + first, end - first);
            to.written = w;
            // Its OpenGL copy can differ only there too.
            to.dirty.Add(w);
        } else {
            // For a render target this is only a waiting place: GLName uploads the bytes and then
            // empties the vector.
            to.bytes = from.bytes;
            to.written = {0, 0, to.width, to.height};
            to.dirty = {0, 0, to.width, to.height};
        }
    }
    stale_ = true;
    return D3D_OK;
}

namespace {

// The driver's block formats; the premultiplied forms keep the blocks of their plain forms.
GLenum CompressedFormat(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_DXT1:
        return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default:
        return 0;
    }
}

} // namespace

// Uploads the level's dirty area (all of it, allocating, the first time). Bound texture, render
// thread, texture lock held.
void IDirect3DTexture9::UploadLevel(UINT index, bool compressed) {
    Level& l = levels_[index];
    const GLint level = GLint(index);
    if (!l.allocated) {
        // The first upload has to cover everything, whatever was locked so far. Compressed levels
        // send their data along with the allocation; others allocate empty storage here and go on
        // to the partial upload below.
        l.dirty = {0, 0, l.width, l.height};
        if (compressed) {
            glCompressedTexImage2D(GL_TEXTURE_2D, level, CompressedFormat(format_),
                                   GLsizei(l.width), GLsizei(l.height), 0, GLsizei(l.bytes.size()),
                                   l.bytes.data());
            l.allocated = true;
            l.dirty = {};
            return;
        }
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, GLsizei(l.width), GLsizei(l.height), 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        l.allocated = true;
    }
    const Area a = l.dirty;
    // Cleared after the copy into a, so writes from later locks start a fresh area.
    l.dirty = {};
    const UINT w = a.right - a.left, h = a.bottom - a.top;
    if (compressed) {
        // Whole blocks, packed row after row.
        const UINT blockBytes = BytesPerBlock(format_);
        // LockRect has already aligned the area to block corners or the level's edge, which
        // glCompressedTexSubImage2D demands. At the edge the width may be odd: 6 pixels still take
        // 2 blocks.
        const std::size_t rowBytes = std::size_t((w + 3) / 4) * blockBytes;
        std::vector<BYTE> blocks(rowBytes * ((h + 3) / 4));
        for (UINT by = 0; by < (h + 3) / 4; ++by)
            std::memcpy(blocks.data() + by * rowBytes,
                        l.bytes.data() + std::size_t(a.top / 4 + by) * l.pitch +
                            std::size_t(a.left / 4) * blockBytes,
                        rowBytes);
        glCompressedTexSubImage2D(GL_TEXTURE_2D, level, GLint(a.left), GLint(a.top), GLsizei(w),
                                  GLsizei(h), CompressedFormat(format_), GLsizei(blocks.size()),
                                  blocks.data());
        return;
    }
    const BYTE* first = l.bytes.data() + std::size_t(a.top) * l.pitch;
    // The row length is counted in pixels, hence pitch / 4, and lets OpenGL step over the rest of
    // each row without a copy. It must return to 0, because the staged uploads have tightly packed
    // rows.
    if (format_ == D3DFMT_A8R8G8B8) {
        // Already B, G, R, A: straight from the level's own rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(l.pitch / 4));
        glTexSubImage2D(GL_TEXTURE_2D, level, GLint(a.left), GLint(a.top), GLsizei(w), GLsizei(h),
                        GL_BGRA, GL_UNSIGNED_BYTE, first + std::size_t(a.left) * 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    std::vector<BYTE> staging(std::size_t(w) * h * 4);
    if (IsBlockCompressed(format_)) {
        // Decoded here: whole blocks from the area's first block row.
        std::vector<BYTE> decoded(std::size_t(l.width) * l.height * 4);
        // Decodes the whole level even for a small area, then cuts the area out. This is the path
        // for drivers without block formats of their own.
        ConvertToBGRA8(format_, l.bytes.data(), l.pitch, l.width, l.height, decoded.data());
        for (UINT y = 0; y < h; ++y)
            std::memcpy(staging.data() + std::size_t(y) * w * 4,
                        decoded.data() + (std::size_t(a.top + y) * l.width + a.left) * 4,
                        std::size_t(w) * 4);
    } else {
        ConvertToBGRA8(format_, first + std::size_t(a.left) * BytesPerBlock(format_), l.pitch, w, h,
                       staging.data());
    }
    glTexSubImage2D(GL_TEXTURE_2D, level, GLint(a.left), GLint(a.top), GLsizei(w), GLsizei(h),
                    GL_BGRA, GL_UNSIGNED_BYTE, staging.data());
}

// Returns the texture's OpenGL name with the unlocked changes uploaded, or 0 away from the render
// thread. The mutex is held throughout, so a lock on another thread waits until the upload is
// done.
unsigned IDirect3DTexture9::GLName() {
    if (!core_->IsRenderThread()) return 0;
    std::lock_guard lock(mu_);
    if (gl_ && !stale_) return gl_;
    // Draws still held back were issued against the old contents; sent after the upload, they
    // would sample the new ones.
    core_->SendHeldDraws();
    // Binding on the unit used for uploads leaves the textures bound on other units as they are.
    glActiveTexture(GL_TEXTURE0 + kUploadTextureUnit);
    if (!gl_) {
        glGenTextures(1, &gl_);
        glBindTexture(GL_TEXTURE_2D, gl_);
        // By default OpenGL expects mipmaps down to 1x1. Without this limit a texture with a
        // shorter chain would be incomplete and could not be sampled under a mipmapping filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels_.size()) - 1);
    }
    glBindTexture(GL_TEXTURE_2D, gl_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (IsRenderTarget()) {
        if (!glAllocated_) {
            GLenum internal = format_ == D3DFMT_A1R5G5B5 ? GL_RGB5_A1 : GL_RGBA8;
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), GLsizei(levels_[0].width),
                         GLsizei(levels_[0].height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            // X8R8G8B8 targets are read as opaque whatever alpha was written.
            if (format_ == D3DFMT_X8R8G8B8)
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
            glAllocated_ = true;
        }
        // Contents given by UpdateTexture wait in CPU memory until the render thread takes them.
        std::vector<BYTE> staging;
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            Level& l = levels_[i];
            // Empty means nothing is waiting, so whatever has been rendered into the level stays.
            if (l.bytes.empty()) continue;
            staging.resize(std::size_t(l.width) * l.height * 4);
            ConvertToBGRA8(format_, l.bytes.data(), l.pitch, l.width, l.height, staging.data());
            glTexSubImage2D(GL_TEXTURE_2D, GLint(i), 0, 0, GLsizei(l.width), GLsizei(l.height),
                            GL_BGRA, GL_UNSIGNED_BYTE, staging.data());
            // Swapping with an empty vector gives the memory back, which clear() would not. It
            // also marks the bytes as taken; otherwise the next stale pass would upload them again
            // over newer rendering.
            decltype(l.bytes)().swap(l.bytes);
        }
        stale_ = false;
        return gl_;
    }
    const bool compressed = IsBlockCompressed(format_) && core_->CompressedTextures();
    // Reset before the loop because locked levels may set it again.
    stale_ = false;
    for (UINT i = 0; i < levels_.size(); ++i) {
        Level& l = levels_[i];
        // A level being written keeps its previous picture until it is unlocked.
        if (l.locks > 0) {
            // Work left on a locked level keeps the texture stale, so the next call tries again.
            // If nothing is pending yet, the unlock that ends a write sets the flag itself.
            stale_ = stale_ || !l.allocated || !l.dirty.Empty();
            continue;
        }
        if (!l.allocated || !l.dirty.Empty()) UploadLevel(i, compressed);
    }
    return gl_;
}

// ---------------------------------------------------------------- surfaces

IDirect3DSurface9::IDirect3DSurface9(IDirect3DDevice9* device, Kind kind, UINT width, UINT height,
                                     D3DFORMAT format, D3DPOOL pool, DWORD usage, bool deviceOwned)
    : Resource(device, pool, usage, deviceOwned), kind_(kind), width_(width), height_(height),
      format_(format) {
    // Only plain surfaces own CPU pixels. A texture level uses the bytes of its texture, and a
    // depth surface gets a renderbuffer when first needed.
    if (kind == Kind::Plain) {
        pitch_ = RowPitch(format, width);
        plain_.assign(LevelBytes(format, width, height), 0);
    }
}

IDirect3DSurface9::~IDirect3DSurface9() {
    if (rb_) core_->DeleteGL(DeviceCore::GLKind::Renderbuffer, rb_);
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, width_, height_};
    return D3D_OK;
}

// Texture levels pass the call on and so get the texture's counting and dirty tracking. Plain
// surfaces need neither, as they have no OpenGL copy to refresh; in a compressed one only the
// whole surface can be locked, with a null rectangle.
HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (kind_ == Kind::TextureLevel) return texture_->LockRect(level_, locked, rect, flags);
    if (kind_ != Kind::Plain || !locked) return D3DERR_INVALIDCALL;
    std::size_t offset = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left ||
            rect->bottom <= rect->top || UINT(rect->right) > width_ ||
            UINT(rect->bottom) > height_ || IsBlockCompressed(format_))
            return D3DERR_INVALIDCALL;
        offset = std::size_t(rect->top) * pitch_ + std::size_t(rect->left) * BytesPerBlock(format_);
    }
    locked->Pitch = INT(pitch_);
    locked->pBits = plain_.data() + offset;
    return D3D_OK;
}

HRESULT IDirect3DSurface9::UnlockRect() {
    if (kind_ == Kind::TextureLevel) return texture_->UnlockRect(level_);
    return kind_ == Kind::Plain ? D3D_OK : D3DERR_INVALIDCALL;
}

// Fails for surfaces that belong to no texture. The reference added here is the caller's to
// release.
HRESULT IDirect3DSurface9::GetContainer(IDirect3DTexture9** texture) {
    if (!texture || !texture_) return D3DERR_INVALIDCALL;
    texture_->AddRef();
    *texture = texture_.Get();
    return D3D_OK;
}

unsigned IDirect3DSurface9::GLRenderbuffer() {
    if (kind_ != Kind::DepthStencil || !core_->IsRenderThread()) return 0;
    // Created at first use and kept until destruction. Every format but D16 gets 24 bits of depth
    // with stencil, D24X8 included, although it exposes none.
    if (!rb_) {
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        glRenderbufferStorage(GL_RENDERBUFFER,
                              format_ == D3DFMT_D16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8,
                              GLsizei(width_), GLsizei(height_));
    }
    return rb_;
}

// ---------------------------------------------------------------- buffers

BufferResource::BufferResource(IDirect3DDevice9* device, UINT length, DWORD usage, D3DPOOL pool)
    : Resource(device, pool, usage, false), bytes_(new BYTE[length]), size_(length) {}

// The constructor leaves its memory unset and the first use clears it. Lock and GLName call this
// with mu_ held, which also protects zeroed_.
BYTE* BufferResource::Bytes() {
    if (!zeroed_) {
        std::memset(bytes_.get(), 0, size_);
        zeroed_ = true;
    }
    return bytes_.get();
}

BufferResource::~BufferResource() {
    if (gl_) core_->DeleteGL(DeviceCore::GLKind::Buffer, gl_);
}

// Offset 0 with size 0 means the whole buffer. Locks are counted, and the bytes of writing locks
// that overlap in time merge into one range.
HRESULT BufferResource::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    std::lock_guard lock(mu_);
    if (size == 0 && offset == 0) size = size_;
    // Written as a subtraction because offset + size could wrap around. For a buffer of 100 bytes,
    // offset 90 with size 20 fails, as 20 > 10.
    if (offset > size_ || size > size_ - offset) return D3DERR_INVALIDCALL;
    ++locks_;
    if (!(flags & D3DLOCK_READONLY) && size > 0) {
        // A range whose end is not above its start counts as empty, here and for the dirty range.
        if (lockedHigh_ <= lockedLow_) {
            lockedLow_ = offset;
            lockedHigh_ = std::size_t(offset) + size;
        } else {
            lockedLow_ = std::min<std::size_t>(lockedLow_, offset);
            lockedHigh_ = std::max<std::size_t>(lockedHigh_, std::size_t(offset) + size);
        }
        lockedFlags_ |= flags;
    }
    *data = Bytes() + offset;
    return D3D_OK;
}

// Only the last open unlock passes the range on. Read-only locks leave it empty and so cause no
// upload.
HRESULT BufferResource::Unlock() {
    std::lock_guard lock(mu_);
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    if (--locks_ > 0 || lockedHigh_ <= lockedLow_) return D3D_OK;
    if (dirtyHigh_ <= dirtyLow_) {
        dirtyLow_ = lockedLow_;
        dirtyHigh_ = lockedHigh_;
        dirtyFlags_ = lockedFlags_;
    } else {
        // One range is kept, so the gap is included: 0 to 64 and 128 to 192 upload as 0 to 192.
        // The CPU bytes in between are current, and sending them again does no harm to the
        // contents.
        dirtyLow_ = std::min(dirtyLow_, lockedLow_);
        dirtyHigh_ = std::max(dirtyHigh_, lockedHigh_);
        // A promise not to overwrite holds only when every lock made it.
        dirtyFlags_ = (dirtyFlags_ & lockedFlags_ & D3DLOCK_NOOVERWRITE) |
                      ((dirtyFlags_ | lockedFlags_) & D3DLOCK_DISCARD);
    }
    lockedLow_ = lockedHigh_ = 0;
    lockedFlags_ = 0;
    return D3D_OK;
}

void BufferResource::PreLoad() {
    if (core_->IsRenderThread()) GLName();
}

unsigned BufferResource::GLName() {
    if (!core_->IsRenderThread()) return 0;
    std::lock_guard lock(mu_);
    const GLenum usage = (usage_ & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    if (!gl_) {
        glGenBuffers(1, &gl_);
        // Binding to this target leaves the vertex array's index buffer binding alone, which
        // GL_ELEMENT_ARRAY_BUFFER would replace.
        glBindBuffer(GL_COPY_WRITE_BUFFER, gl_);
        // Creation sends all the bytes, so the dirty range can be dropped. The flags may stay,
        // since Unlock overwrites them when it finds the range empty.
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(size_), Bytes(), usage);
        dirtyLow_ = dirtyHigh_ = 0;
        return gl_;
    }
    // While a lock is open the old contents stay in use, and the dirty range waits for a later
    // call.
    if (dirtyHigh_ <= dirtyLow_ || locks_ > 0) return gl_;
    // Held draws must read the data they were issued with, so they go out before the buffer
    // changes.
    core_->SendHeldDraws();
    glBindBuffer(GL_COPY_WRITE_BUFFER, gl_);
    const GLintptr offset = GLintptr(dirtyLow_);
    const GLsizeiptr size = GLsizeiptr(dirtyHigh_ - dirtyLow_);
    const BYTE* from = Bytes() + dirtyLow_;
    bool written = false;
    if (dirtyFlags_ & D3DLOCK_DISCARD) {
        // New storage: draws still reading the old keep it; what was not locked is undefined,
        // as after a discarding lock on the platform.
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(size_), nullptr, usage);
    } else if (dirtyFlags_ & D3DLOCK_NOOVERWRITE) {
        // Unsynchronized mapping skips waiting for draws in flight. That is sound only because the
        // caller promised not to touch bytes those draws use.
        if (void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, offset, size,
                                       GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT |
                                           GL_MAP_INVALIDATE_RANGE_BIT)) {
            std::memcpy(p, from, std::size_t(size));
            written = glUnmapBuffer(GL_COPY_WRITE_BUFFER) == GL_TRUE;
        }
    }
    // Serves plain locks and discarding ones, and also a mapping that failed or whose contents
    // were lost, which glUnmapBuffer reports with GL_FALSE.
    if (!written) glBufferSubData(GL_COPY_WRITE_BUFFER, offset, size, from);
    dirtyLow_ = dirtyHigh_ = 0;
    dirtyFlags_ = 0;
    return gl_;
}

HRESULT IDirect3DVertexBuffer9::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, Size(), fvf_};
    return D3D_OK;
}

HRESULT IDirect3DIndexBuffer9::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, Size()};
    return D3D_OK;
}

// ---------------------------------------------------------------- declarations

IDirect3DVertexDeclaration9::IDirect3DVertexDeclaration9(IDirect3DDevice9* device,
                                                         std::vector<D3DVERTEXELEMENT9> elements,
                                                         bool deviceOwned)
    : Resource(device, D3DPOOL_MANAGED, 0, deviceOwned), elements_(std::move(elements)) {
    // A single pre-transformed position marks the whole declaration; it is worked out once here
    // because the elements are fixed from then on.
    for (const auto& e : elements_)
        if (e.Usage == D3DDECLUSAGE_POSITIONT) preTransformed_ = true;
}

// With null elements only the count is returned, so a caller can ask for the size first. The count
// includes the end marker, which elements_ does not store, and the array must have room for it:
// three elements need four places.
HRESULT IDirect3DVertexDeclaration9::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    if (!count) return D3DERR_INVALIDCALL;
    if (elements) {
        std::memcpy(elements, elements_.data(), elements_.size() * sizeof(D3DVERTEXELEMENT9));
        elements[elements_.size()] = D3DDECL_END();
    }
    *count = UINT(elements_.size() + 1);
    return D3D_OK;
}

// ---------------------------------------------------------------- shaders

namespace {
// Atomic, so shaders created on different threads still get different serials.
std::atomic<unsigned> nextShaderSerial{1};
}

ShaderResource::ShaderResource(IDirect3DDevice9* device, bool pixel, std::string source,
                               bool deviceOwned)
    : Resource(device, D3DPOOL_MANAGED, 0, deviceOwned), pixel_(pixel), source_(std::move(source)),
      serial_(nextShaderSerial.fetch_add(1)) {}

ShaderResource::~ShaderResource() {
    // Identified by serial, because an address or an OpenGL name can be reused by a later shader.
    core_->ForgetShader(serial_);
    // Either form has name 0 if it was never compiled or failed to, and then there is nothing to
    // delete.
    for (const Compiled* c : {&plain_, &streamed_})
        if (c->name) core_->DeleteGL(DeviceCore::GLKind::Shader, c->name);
}

// Returns a copy made under the lock, since GLName may write the log on the render thread. It is
// empty until the plain form fails to compile; a failure of the streamed form is not recorded.
std::string ShaderResource::CompileLog() {
    std::lock_guard lock(mu_);
    return log_;
}

} // namespace port::d3d9
