#pragma once
// The device's resources: textures and their surfaces, plain and depth surfaces, vertex and
// index buffers, vertex declarations and shaders. Every resource keeps its data on the CPU
// side, so it can be created, filled and released on any thread; its OpenGL object is made,
// filled and deleted only on the device's render thread.
#include "port/d3d9/DeviceCore.h"
#include "port/d3d9/Unknown.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace port::d3d9 {

class IDirect3DDevice9;

// Storage that starts out zero without being written: large blocks come from the system as
// untouched pages, which read as zero and cost nothing until written, small ones from calloc.
// Elements made without a value keep those zeros. A glyph atlas is megabytes that a text writes
// only where its characters go.
void* AllocateZeroed(std::size_t bytes);
void ReleaseZeroed(void* block, std::size_t bytes) noexcept;

template <class T>
struct ZeroedBytes {
    using value_type = T;
    ZeroedBytes() = default;
    template <class U>
    ZeroedBytes(const ZeroedBytes<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateZeroed(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { ReleaseZeroed(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedBytes<U>&) const noexcept {
        return true;
    }
};

class Resource : public Unknown {
public:
    // The device that made it (with a reference of the caller's own).
    HRESULT GetDevice(IDirect3DDevice9** device);
    D3DPOOL GetPool() const { return pool_; }
    DWORD GetUsage() const { return usage_; }

protected:
    // Device-owned objects (the implicit back buffer and depth surface, views of a texture)
    // are not counted among the default-pool resources a reset waits for.
    Resource(IDirect3DDevice9* device, D3DPOOL pool, DWORD usage, bool deviceOwned);
    ~Resource() override;
    std::shared_ptr<DeviceCore> core_;
    D3DPOOL pool_;
    DWORD usage_;
    bool deviceOwned_;
};

class IDirect3DSurface9;

class IDirect3DTexture9 : public Resource {
public:
    UINT GetLevelCount() const { return UINT(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc);
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface);
    // Locks return a pointer into the texture's own memory with the row pitch (rows of 4x4
    // blocks for the compressed formats); the area locked, unless read-only, is uploaded when
    // the texture is next drawn with. Render targets cannot be locked: read them back with
    // GetRenderTargetData.
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect(UINT level);
    HRESULT AddDirtyRect(const RECT* rect);
    // Uploads now when called on the render thread; elsewhere the upload waits for first use.
    void PreLoad();
    D3DRESOURCETYPE GetType() const { return D3DRTYPE_TEXTURE; }
    D3DFORMAT GetFormat() const { return format_; }
    bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }

    // Device side, render thread only: the OpenGL texture, made and brought up to date.
    unsigned GLName();
    UINT Width(UINT level = 0) const { return levels_[level].width; }
    UINT Height(UINT level = 0) const { return levels_[level].height; }
    // Copies the CPU data of every level from a texture of the same shape (UpdateTexture). A
    // render target keeps the copy only until the render thread has uploaded it.
    HRESULT CopyLevelsFrom(IDirect3DTexture9& src);

private:
    friend class IDirect3DDevice9;
    IDirect3DTexture9(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, bool deviceOwned);
    ~IDirect3DTexture9() override;

    // The part of a level that differs from its OpenGL copy: left, top, right, bottom in
    // pixels; empty when right <= left.
    struct Area {
        UINT left = 0, top = 0, right = 0, bottom = 0;
        bool Empty() const { return right <= left || bottom <= top; }
        void Add(const Area& a);
    };
    struct Level {
        UINT width = 0, height = 0, pitch = 0;
        std::vector<BYTE, ZeroedBytes<BYTE>> bytes; // render targets: only an update waiting for upload
        Area dirty;              // to upload once no lock is open
        Area locked;             // written under the locks open now
        // Ever written under a lock or by a copy; the rest still holds the zeros it was made
        // with, never touched.
        Area written;
        int locks = 0;
        bool allocated = false;
    };
    void UploadLevel(UINT index, bool compressed);
    std::mutex mu_;
    D3DFORMAT format_;
    std::vector<Level> levels_;
    unsigned gl_ = 0;
    bool glAllocated_ = false;
    // Something waits for the render thread: a level to upload, a first allocation.
    bool stale_ = true;
};

class IDirect3DSurface9 : public Resource {
public:
    enum class Kind { TextureLevel, DepthStencil, Plain };

    HRESULT GetDesc(D3DSURFACE_DESC* desc);
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect();
    // The texture this surface is a level of (with a reference), like GetContainer.
    HRESULT GetContainer(IDirect3DTexture9** texture);

    Kind GetKind() const { return kind_; }
    IDirect3DTexture9* Texture() const { return texture_.Get(); }
    UINT Level() const { return level_; }
    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    D3DFORMAT GetFormat() const { return format_; }
    // Render thread only: the depth-stencil renderbuffer, made on first use.
    unsigned GLRenderbuffer();
    // Plain surfaces: their memory, for read-backs.
    BYTE* PlainBytes() { return plain_.data(); }
    UINT PlainPitch() const { return pitch_; }

private:
    friend class IDirect3DDevice9;
    friend class IDirect3DTexture9;
    IDirect3DSurface9(IDirect3DDevice9* device, Kind kind, UINT width, UINT height,
                      D3DFORMAT format, D3DPOOL pool, DWORD usage, bool deviceOwned);
    ~IDirect3DSurface9() override;

    Kind kind_;
    UINT width_, height_;
    D3DFORMAT format_;
    ComPtr<IDirect3DTexture9> texture_;
    UINT level_ = 0;
    std::vector<BYTE> plain_;
    UINT pitch_ = 0;
    unsigned rb_ = 0;
};

// Vertex and index buffers: CPU memory, of which the bytes written under locks go to the OpenGL
// buffer when it is next drawn from. A read-only lock writes nothing; a discarding lock gives
// the buffer new storage instead of waiting for draws that read the old; a lock that promises
// not to overwrite what draws read writes without waiting.
class BufferResource : public Resource {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    void PreLoad();
    UINT Size() const { return size_; }
    // Render thread only.
    unsigned GLName();

protected:
    BufferResource(IDirect3DDevice9* device, UINT length, DWORD usage, D3DPOOL pool);
    ~BufferResource() override;

private:
    // The storage, zero-filled at its first lock or upload: most of a pool of buffers made at
    // start-up waits a long time for its first use, or never sees one.
    BYTE* Bytes();

    std::mutex mu_;
    std::unique_ptr<BYTE[]> bytes_;
    UINT size_;
    bool zeroed_ = false;
    // Bytes written and not yet uploaded [dirtyLow, dirtyHigh), and those written under the
    // locks open now, with the flags of those locks.
    std::size_t dirtyLow_ = 0, dirtyHigh_ = 0, lockedLow_ = 0, lockedHigh_ = 0;
    DWORD dirtyFlags_ = 0, lockedFlags_ = 0;
    int locks_ = 0;
    unsigned gl_ = 0;
};

class IDirect3DVertexBuffer9 : public BufferResource {
public:
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc);

private:
    friend class IDirect3DDevice9;
    IDirect3DVertexBuffer9(IDirect3DDevice9* device, UINT length, DWORD usage, DWORD fvf,
                           D3DPOOL pool)
        : BufferResource(device, length, usage, pool), fvf_(fvf) {}
    DWORD fvf_;
};

class IDirect3DIndexBuffer9 : public BufferResource {
public:
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc);
    D3DFORMAT GetFormat() const { return format_; }

private:
    friend class IDirect3DDevice9;
    IDirect3DIndexBuffer9(IDirect3DDevice9* device, UINT length, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool)
        : BufferResource(device, length, usage, pool), format_(format) {}
    D3DFORMAT format_;
};

class IDirect3DVertexDeclaration9 : public Resource {
public:
    // Copies the elements and the end marker; `count` receives their number with the marker.
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count);
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }
    bool IsPreTransformed() const { return preTransformed_; }

private:
    friend class IDirect3DDevice9;
    IDirect3DVertexDeclaration9(IDirect3DDevice9* device, std::vector<D3DVERTEXELEMENT9> elements,
                                bool deviceOwned);
    std::vector<D3DVERTEXELEMENT9> elements_; // without the end marker
    bool preTransformed_ = false;
};

// A vertex or pixel program: GLSL under the register contract, compiled on the render thread.
class ShaderResource : public Resource {
public:
    const std::string& Source() const { return source_; }
    unsigned Serial() const { return serial_; }
    bool IsPixel() const { return pixel_; }
    // Render thread only: the compiled OpenGL shader, 0 when it does not compile. The
    // streamed form takes the first constant registers from the draw's record (see
    // DeviceGL.h); it is 0 too where the source cannot be read that way.
    unsigned GLName(bool streamed = false);
    // Whether the source reads constant registers one by one (1), none (0), or uses the
    // register array whole, which the streamed form cannot serve (-1).
    int StreamedReads();
    // Compiler log of the last failure (empty when it compiled).
    std::string CompileLog();

protected:
    ShaderResource(IDirect3DDevice9* device, bool pixel, std::string source, bool deviceOwned);
    ~ShaderResource() override;

private:
    std::mutex mu_;
    bool pixel_;
    std::string source_;
    unsigned serial_;
    struct Compiled {
        unsigned name = 0;
        bool tried = false;
    };
    Compiled plain_, streamed_;
    int streamedReads_ = -2;
    std::string streamedSource_;
    std::string log_;
};

class IDirect3DVertexShader9 : public ShaderResource {
private:
    friend class IDirect3DDevice9;
    IDirect3DVertexShader9(IDirect3DDevice9* device, std::string source, bool deviceOwned)
        : ShaderResource(device, false, std::move(source), deviceOwned) {}
};

class IDirect3DPixelShader9 : public ShaderResource {
private:
    friend class IDirect3DDevice9;
    IDirect3DPixelShader9(IDirect3DDevice9* device, std::string source, bool deviceOwned)
        : ShaderResource(device, true, std::move(source), deviceOwned) {}
};

} // namespace port::d3d9
