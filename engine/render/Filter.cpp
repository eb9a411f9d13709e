/*
 * Adds a glow to a picture through a chain of ever smaller render targets. InitBloom checks its
 * input, makes two targets for each level and stores the settings; until it has succeeded once,
 * Draw returns at once. Draw gathers the bright parts into each level's first target, blurs them
 * across into the second and down into the first again, then draws the picture and all levels onto
 * the target that was set on entry. The passes share the context's state, so each relies on what
 * earlier ones set and their order matters.
 */
#include "engine/render/Filter.h"

#include "engine/render/RenderTarget.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "port/d3d9/Device.h"
#include "sqrat/sqrat.h"

#include <cmath>
#include <cstdint>

namespace Tarn::Renderer {

namespace {

// Filter constants, counted from pixel register c8 as the context's SetPixelConstants does.
constexpr int kWeights = 0;   // c8, c9
// Starts at 2 because the eight weights before it fill two registers of four floats.
constexpr int kOffset = 2;    // c10
constexpr int kAlpha = 3;     // c11
constexpr int kLuminance = 4; // c12

// Each corner is x, y, z, u, v, so the stride is 5 floats or 20 bytes, and the fan's four corners
// make two triangles. v runs against y: the top edge, y = 1, has v = 0.
void DrawWholeTarget(VL4::IGraphicsContext& context) {
    static const float kQuad[4][5] = {
        {1, -1, 0.1f, 1, 1}, {-1, -1, 0.1f, 0, 1}, {-1, 1, 0.1f, 0, 0}, {1, 1, 0.1f, 1, 0}};
    context.DrawPrimitiveUP(VL4::PrimitiveType_TriangleFan, 2, kQuad, 20);
}

} // namespace

Sqrat::Object Filter::Bind(HSQUIRRELVM vm) {
    Sqrat::Class<Filter, Sqrat::NoConstructor<Filter>> cls(vm, "Filter");
    cls.Doc("a bloom over a RenderTarget's picture, added where its command slot runs");
    cls.SquirrelFunc("constructor", &ScriptShared<Filter>::Construct,
                     "() makes a filter that does nothing yet")
        .SquirrelFunc("InitBloom", &TargetMethodNative<&Filter::InitBloom>,
                      "(target, width, levels, dispersion, weight, alpha, luminance) blooms the "
                      "target: levels (1 to 3) halving from width, blurred by dispersion, added by "
                      "weight; parts brighter than luminance glow")
        .Func("ConnectRenderSlot", &Filter::ConnectRenderSlot,
              "(slot, order) draws it when that command slot runs, at that place");
    return cls;
}

Filter::~Filter() = default;

// Samples a bell curve at the odd distances 1, 3, 5 up to 15 and scales it so that twice the sum
// of the weights is 1, as for a blur that uses each weight on both sides. Dispersion must be
// positive. With dispersion 1, the first two raw values are 0.607 and 0.011, which become about
// 0.491 and 0.009; a larger dispersion spreads the weight outward.
std::array<float, 8> Filter::GaussianWeights(float dispersion) {
    std::array<float, 8> w{};
    float sum = 0;
    for (int k = 0; k < 8; ++k) {
        const float d = float((2 * k + 1) * (2 * k + 1));
        w[std::size_t(k)] = std::exp(d * -0.5f * (1.0f / dispersion));
        sum += 2 * w[std::size_t(k)];
    }
    for (float& v : w)
        v /= sum;
    return w;
}

void Filter::InitBloom(RenderTarget* target, int width, int levels, float dispersion, float weight,
                       float alpha, float luminance) {
    if (!target || !graphics_) return;
    if (target->GetWidth() <= 0 || target->GetHeight() <= 0 || width <= 0 || levels < 1) return;
    // Keeps the target's proportions: 1280 x 720 with width 512 gives height 288. The product is
    // made in 64 bits because two large ints could overflow, and a very flat target can round down
    // to 0, which is refused next.
    const std::int64_t height = std::int64_t(target->GetHeight()) * width / target->GetWidth();
    if (height <= 0 || height > INT32_MAX) return;
    // The first level is the largest texture the chain makes: the device must be able to hold
    // it, or nothing of the chain could be drawn.
    port::d3d9::IDirect3DDevice9* device = graphics_->GetDevice();
    port::d3d9::D3DCAPS9 caps{};
    if (!device || port::d3d9::FAILED(device->GetDeviceCaps(&caps)) ||
        std::uint32_t(width) > caps.MaxTextureWidth ||
        std::uint64_t(height) > caps.MaxTextureHeight)
        return;

    // Members change only from here on, so a call refused above leaves an earlier set-up working.
    source_ = target->GetTexture();
    levelCount_ = levels < kMaxLevels ? levels : kMaxLevels;
    width_ = width;
    height_ = int(height);
    for (int i = 0; i < levelCount_; ++i) {
        // Each level halves the one before, rounding down: 512 x 288, 256 x 144, 128 x 72. A small
        // first level can reach 0 this way.
        const auto w = std::uint32_t(width_ >> i), h = std::uint32_t(height_ >> i);
        // Two targets per level let a blur pass read one while writing the other.
        levels_[std::size_t(i)].first =
            graphics_->CreateRenderTarget(w, h, VL4::TextureFormat_A8R8G8B8);
        levels_[std::size_t(i)].second =
            graphics_->CreateRenderTarget(w, h, VL4::TextureFormat_A8R8G8B8);
    }
    weights_ = GaussianWeights(dispersion);
    weight_ = weight;
    alpha_ = alpha;
    luminance_ = luminance;
    prepared_ = true;
}

void Filter::Draw() {
    if (!prepared_ || !graphics_ || !graphics_->GetContext()) return;
    // The destructor runs on every return below, so each holder is dropped even when a missing
    // texture ends the drawing early. It covers kMaxLevels rather than the levels in use; the rest
    // were simply not taken.
    struct DropAfterDraw {
        Filter& self;
        ~DropAfterDraw() {
            self.sourceTexture_.Drop();
            for (int i = 0; i < kMaxLevels; ++i) {
                self.firstTextures_[std::size_t(i)].Drop();
                self.secondTextures_[std::size_t(i)].Drop();
            }
        }
    } dropAfterDraw{*this};
    const std::shared_ptr<VL4::D3D9Texture>& source = sourceTexture_.Take(source_);
    if (!source) return;
    // These point at the references Take returned, so they must not be used after the holders are
    // dropped.
    std::array<const std::shared_ptr<VL4::D3D9Texture>*, kMaxLevels> firstOf{}, secondOf{};
    for (int i = 0; i < levelCount_; ++i) {
        const auto at = std::size_t(i);
        firstOf[at] = &firstTextures_[at].Take(levels_[at].first);
        secondOf[at] = &secondTextures_[at].Take(levels_[at].second);
        // A level too small to exist (or lost) would leave holes in the chain.
        if (!*firstOf[at] || !*secondOf[at]) return;
    }
    const auto first = [&](int i) -> const std::shared_ptr<VL4::D3D9Texture>& {
        return *firstOf[std::size_t(i)];
    };
    const auto second = [&](int i) -> const std::shared_ptr<VL4::D3D9Texture>& {
        return *secondOf[std::size_t(i)];
    };
    VL4::IGraphicsContext& context = *graphics_->GetContext();
    const auto level = [&](int i) -> const Level& { return levels_[std::size_t(i)]; };

    // 1. What the chain changes and puts back.
    const std::shared_ptr<VL4::D3D9RenderTarget> savedTarget = context.GetRenderTarget(0);
    // The state is read after the last early return; from here on the function runs through to the
    // lines that put it back.
    const int savedBlend = context.GetBlendMode();
    const int savedFilter = context.GetTextureFilter();
    const int savedAddress[3] = {context.GetTextureAddress(0), context.GetTextureAddress(1),
                                 context.GetTextureAddress(2)};

    // 2. Bright pass set-up.
    context.SetBlendMode(VL4::BlendMode_Alpha);
    context.SetTextureFilter(2, 0);
    context.SetTextureAddress(2, 0);
    context.SetPixelConstants(kWeights, weights_.data(), sizeof(float) * 8);
    context.SetInputLayout(context.GetBuiltinInputLayout(0));
    context.SetVertexShader(context.GetBuiltinVertexShader(6));
    context.SetPixelShader(context.GetBuiltinPixelShader(4));
    const float alphaConst[4] = {alpha_, 0, 0, 0};
    context.SetPixelConstants(kAlpha, alphaConst, sizeof alphaConst);
    // Stretches what lies above the threshold to full range: luminance 0.8 gives 5, and the
    // remaining 0.2 * 5 is 1. From 0.99 up the scale is 1, which avoids dividing by zero or by a
    // negative number.
    const float scale = luminance_ < 0.99f ? 1.0f / (1.0f - luminance_) : 1.0f;
    const float lumConst[4] = {luminance_, scale, 0, 0};
    context.SetPixelConstants(kLuminance, lumConst, sizeof lumConst);

    const auto setSize = [&](int i) {
        // Divides as floats where the textures were sized by shifting, so the two can differ for
        // odd sizes: width 5 gives 2.5 here for a texture 2 wide.
        const float size[4] = {float(width_) / float(1 << i), float(height_) / float(1 << i), 0, 0};
        context.SetTextureSize(size);
    };

    // 3. Bright parts into level 0, each further level down-sampled from the one above.
    for (int i = 0; i < levelCount_; ++i) {
        context.SetRenderTarget(level(i).first, 0);
        // Only level 0 reads the picture itself. The shaders and constants stay the same for all
        // levels, so the bright pass is applied again at each step down.
        context.SetTexture(i == 0 ? source : first(i - 1), 0);
        setSize(i);
        DrawWholeTarget(context);
    }

    // 4. Across.
    context.SetBlendMode(VL4::BlendMode_Copy);
    context.SetTextureAddress(4, 0);
    context.SetVertexShader(context.GetBuiltinVertexShader(7));
    context.SetPixelShader(context.GetBuiltinPixelShader(5));
    for (int i = 0; i < levelCount_; ++i) {
        setSize(i);
        // The offset is 16 texels in texture coordinates: 16 / 512 = 0.03125 at level 0 and 16 /
        // 256 = 0.0625 at level 1. The blur thus reaches twice as far across the picture with each
        // level.
        const float offset[4] = {16.0f / (float(width_) / float(1 << i)), 0, 0, 0};
        context.SetPixelConstants(kOffset, offset, sizeof offset);
        context.SetRenderTarget(level(i).second, 0);
        context.SetTexture(first(i), 0);
        DrawWholeTarget(context);
    }

    // 5. Down.
    context.SetVertexShader(context.GetBuiltinVertexShader(8));
    context.SetPixelShader(context.GetBuiltinPixelShader(6));
    for (int i = 0; i < levelCount_; ++i) {
        setSize(i);
        const float offset[4] = {0, 16.0f / (float(height_) / float(1 << i)), 0, 0};
        context.SetPixelConstants(kOffset, offset, sizeof offset);
        // Writing back into the first target leaves the finished glow there, where the last step
        // reads it; the second one is only scratch space.
        context.SetRenderTarget(level(i).first, 0);
        context.SetTexture(second(i), 0);
        DrawWholeTarget(context);
    }

    // 6. The picture plus the glow of every level, onto the target the slot draws into.
    context.SetBlendMode(savedBlend);
    // The target and blend mode return before the last draw, not after it, because that draw must
    // land in the slot's own target with the slot's own blending.
    context.SetRenderTarget(savedTarget, 0);
    context.SetTextureAddress(2, 0);
    float targetSize[4] = {0, 0, 0, 0};
    port::d3d9::D3DSURFACE_DESC desc{};
    // Without a target surface, or when its description fails, the back buffer's size stands in.
    if (savedTarget && savedTarget->surface &&
        savedTarget->surface->GetDesc(&desc) == port::d3d9::D3D_OK) {
        targetSize[0] = float(desc.Width);
        targetSize[1] = float(desc.Height);
    } else {
        int bw = 0, bh = 0;
        graphics_->GetBackBufferSize(&bw, &bh);
        targetSize[0] = float(bw);
        targetSize[1] = float(bh);
    }
    context.SetTextureSize(targetSize);
    context.SetVertexShader(context.GetBuiltinVertexShader(6));
    // The shader depends on the level count: one level picks 7, two pick 8. The picture is at
    // stage 0 and the glow of level i at stage i + 1.
    context.SetPixelShader(context.GetBuiltinPixelShader(6 + levelCount_));
    context.SetTexture(source, 0);
    for (int i = 0; i < levelCount_; ++i) {
        context.SetTexture(first(i), i + 1);
        context.SetTextureFilter(2, i + 1);
        context.SetTextureAddress(2, i + 1);
    }
    const float weightConst[4] = {weight_, 0, 0, 0};
    // Overwrites the first blur weights, which are no longer needed; the next Draw uploads them
    // again before its blur.
    context.SetPixelConstants(kWeights, weightConst, sizeof weightConst);
    DrawWholeTarget(context);

    // 7. Clean-up.
    for (int i = 0; i <= levelCount_; ++i)
        context.SetTexture(nullptr, i);
    context.SetTextureFilter(savedFilter, 0);
    for (int s = 0; s < 3; ++s)
        context.SetTextureAddress(savedAddress[s], s);
}

} // namespace Tarn::Renderer
