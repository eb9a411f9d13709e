#pragma once
// A device object kept in one heap cell that every copy of the handle shares. Copies never
// touch the object's reference count; the object is released once, when the last copy goes
// or when any holder calls Release, and then every copy sees an empty handle. That lets a
// device-loss handler drop a texture that many sprites and layouts hold at once.
#include "port/d3d9/Device.h"

#include <cstdint>
#include <memory>

namespace Mise {

using IUnknown = port::d3d9::Unknown;
using port::d3d9::IDirect3DDevice9;
using port::d3d9::IDirect3DPixelShader9;
using port::d3d9::IDirect3DSurface9;
using port::d3d9::IDirect3DTexture9;
// The device stand-in has a single texture kind, so a texture set on a stage is a texture.
using IDirect3DBaseTexture9 = port::d3d9::IDirect3DTexture9;

struct NullParameterStruct {};

// N has no effect on the handle: 1 marks the handles over IUnknown, 0 the typed ones.
template <class I, class P, int N> class com_ptr : public P {
public:
    com_ptr() : m_cell(MakeCell(nullptr)) {}
    // Takes over the caller's reference.
    explicit com_ptr(I* object) : m_cell(MakeCell(object)) {}
    com_ptr(const com_ptr&) = default;
    com_ptr& operator=(const com_ptr&) = default;
    virtual ~com_ptr() = default;

    // Releases the object once for every copy sharing the cell; they all read null after.
    virtual void Release() {
        if (I* object = *m_cell) {
            *m_cell = nullptr;
            object->Release();
        }
    }

    // Puts object (taking over the caller's reference) into the shared cell in place of the
    // one held, which is released: every copy sees the new object.
    void Reset(I* object) {
        I* old = *m_cell;
        *m_cell = object;
        if (old) old->Release();
    }

    I* get() const { return *m_cell; }
    I* operator->() const { return *m_cell; }
    explicit operator bool() const { return *m_cell != nullptr; }
    // Whether two handles share one cell.
    bool SharesCellWith(const com_ptr& other) const { return m_cell == other.m_cell; }

private:
    static std::shared_ptr<I*> MakeCell(I* object) {
        return std::shared_ptr<I*>(new I*(object), [](I** cell) {
            if (*cell) (*cell)->Release();
            delete cell;
        });
    }
    std::shared_ptr<I*> m_cell;
};

using unknown_ptr = com_ptr<IUnknown, NullParameterStruct, 1>;
using surface_ptr = com_ptr<IDirect3DSurface9, NullParameterStruct, 0>;
using texture_ptr = com_ptr<IDirect3DTexture9, NullParameterStruct, 0>;
using base_texture_ptr = com_ptr<IDirect3DBaseTexture9, NullParameterStruct, 0>;
using pixel_shader_ptr = com_ptr<IDirect3DPixelShader9, NullParameterStruct, 0>;

// What the back end records about a texture beside the object itself.
struct TexturePtrInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t format = 0;
    // The depth-stencil surface made together with a render-target texture.
    unknown_ptr depthSurface;
};

// The texture handle. Release drops only the texture; the depth surface goes with its cell.
using TexturePtr = com_ptr<IUnknown, TexturePtrInfo, 1>;

} // namespace Mise
