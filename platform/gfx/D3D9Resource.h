#pragma once
// The graphics object's resource manager: creates the device resources, keeps the render
// targets and depth surfaces (which a reset destroys) so it can re-create them behind the same
// wrappers, and caches package textures by path hash while anybody holds them.
#include "platform/gfx/IGraphics.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace VL4 {

class D3D9Device;
class FileReader;

class D3D9Resource {
public:
    D3D9Resource() = default;
    ~D3D9Resource();
    D3D9Resource(const D3D9Resource&) = delete;
    D3D9Resource& operator=(const D3D9Resource&) = delete;

    void Init(const std::shared_ptr<D3D9Device>& device);

    std::shared_ptr<D3D9Texture> CreateTextureFromImage(const Image& image, const Palette* palette,
                                                        std::uint32_t* texWidth,
                                                        std::uint32_t* texHeight);
    std::shared_ptr<D3D9Texture> LoadTexture(const char* path, const Palette* palette,
                                             std::uint32_t* texWidth, std::uint32_t* texHeight,
                                             std::uint32_t* imageWidth, std::uint32_t* imageHeight);
    std::shared_ptr<D3D9Texture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                               int format);
    std::shared_ptr<D3D9RenderTarget> CreateRenderTarget(std::uint32_t width, std::uint32_t height,
                                                         int format);
    std::shared_ptr<D3D9DepthStencil> CreateDepthStencil(std::uint32_t width, std::uint32_t height,
                                                         int format);
    std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t bytes, std::uint32_t stride);
    std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t bytes);
    std::shared_ptr<D3D9InputLayout>
    CreateInputLayout(const port::d3d9::D3DVERTEXELEMENT9* elements);

    // The restore handlers.
    void OnLost();
    void OnReset();

    // The size rule chosen from the device's texture capabilities.
    void AdjustSize(std::uint32_t& width, std::uint32_t& height) const;

private:
    struct RestoreEntry {
        std::weak_ptr<D3D9RenderTarget> renderTarget;
        std::weak_ptr<D3D9DepthStencil> depthStencil;
        port::d3d9::D3DFORMAT format;
        std::uint32_t width, height;
    };
    struct Loaded {
        port::d3d9::ComPtr<port::d3d9::IDirect3DTexture9> texture;
        std::uint32_t imageWidth = 0, imageHeight = 0;
        bool cacheable = false;
    };
    bool TextureFromImage(const Image& image, const Palette* palette, std::uint32_t* texWidth,
                          std::uint32_t* texHeight, bool adjust,
                          port::d3d9::ComPtr<port::d3d9::IDirect3DTexture9>& out);
    bool LoadDDS(const std::vector<std::uint8_t>& bytes, std::uint32_t* texWidth,
                 std::uint32_t* texHeight, Loaded& out);
    bool LoadImageTexture(const std::vector<std::uint8_t>& bytes, const Palette* palette,
                          std::uint32_t* texWidth, std::uint32_t* texHeight, bool adjust,
                          Loaded& out);
    bool LoadFromBytes(const std::vector<std::uint8_t>& bytes, const Palette* palette,
                       std::uint32_t* texWidth, std::uint32_t* texHeight, bool adjust, Loaded& out);

    // Guards the two restore lists: resources are created on the game thread while the
    // restore handlers run on the window thread.
    std::mutex listsMu_;
    std::vector<RestoreEntry> renderTargets_;
    std::vector<RestoreEntry> depthStencils_;
    std::shared_ptr<D3D9Device> device_;
    port::d3d9::ComPtr<port::d3d9::IDirect3DDevice9> d3dDevice_;
    std::shared_ptr<RestoreCallback> restoreCallback_;
    std::function<void(std::uint32_t&, std::uint32_t&)> sizeAdjust_;
    // Background loads reach the cache from worker threads.
    std::mutex cacheMu_;
    std::unordered_map<std::uint32_t, std::weak_ptr<D3D9Texture>> textureCache_;
};

} // namespace VL4
