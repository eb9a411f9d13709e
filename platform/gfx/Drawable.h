#pragma once
// What every drawable shares: a world matrix and a colour (wherever the drawable keeps them),
// a texture and the two programs it draws with.
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/IColor.h"
#include "platform/gfx/IRender.h"
#include "platform/gfx/ITransform.h"
#include "platform/gfx/TD3D9Texture.h"

#include <memory>

namespace VL4 {

class Drawable : public ITransform, public IRender, public IColor {
public:
    void SetIdentity() override;
    void SetMatrix(const float* matrix) override;
    float* GetMatrix(float* out) override;
    void Scale(float x, float y, float z) override;
    void Rotate(float x, float y, float z) override;
    void Translate(float x, float y, float z) override;
    void MultiplyMatrix(const float* matrix) override;

    void SetColor(const float* rgba) override;
    void SetColorARGB(std::uint32_t argb) override;
    float* GetColor() override { return colour_; }
    void MultiplyColor(const float* rgba) override;
    void MultiplyColorARGB(std::uint32_t argb) override;

    virtual void SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) {
        vertexShader_ = shader;
    }
    virtual void SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) {
        pixelShader_ = shader;
    }

protected:
    Drawable(float* matrix, float* colour) : matrix_(matrix), colour_(colour) {}
    ~Drawable() = default;
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    // world = matrix, or matrix x parent, transposed for the shaders' row dot products.
    void WorldFor(const float* parent, float* transposed) const;
    // Level-0 size of the texture; 1 by 1 without one.
    static void TextureSize(const std::shared_ptr<D3D9Texture>& texture, float* w, float* h);

    float* matrix_;
    float* colour_;
    std::shared_ptr<D3D9Texture> texture_;
    std::shared_ptr<D3D9VertexShader> vertexShader_;
    std::shared_ptr<D3D9PixelShader> pixelShader_;
};

} // namespace VL4
