// CPU time of one frame of a tile-map layout: the view update (selection from the previous
// view's hint, sprites built on first sight) and the draw of a screen-sized view scrolling over
// maps of 64 x 64, 128 x 128 and 256 x 256 placements of 16 x 16 chips, on a hidden OpenGL
// window; draw:0 runs the view update alone, the layout's own part of the frame. The view
// scrolls over the first 768 pixels, so it is always covered on the two larger maps (the same
// placements show on both: the time must not follow the map's size) and partly on the smallest;
// "drawn" is the mean of placements drawn a frame. Its anchors, in the same run, are the plain
// back-end draws of the quads one full view shows, made once beforehand: one draw a quad, and
// all of them as one triangle list, with the device's default states (states:0) or with the
// states the layout draws with (states:1: point sampling, alpha test, no culling). All report
// the time per frame; presenting is outside the timed part.
#include "bench/BenchFolder.h"
#include "bench/DocumentBenchGraphics.h"
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "mise/resource/TextureResourceInfo.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/ChipFileWriter.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using namespace port::d3d9;

constexpr int kWidth = 1280, kHeight = 720, kChip = 16;

struct Setup : DocumentBenchGraphics {
    Setup() : DocumentBenchGraphics(kWidth, kHeight) {}
};

// What the anchors draw with: the graphics and one chip-sized texture.
struct AnchorSetup : Setup {
    AnchorSetup() {
        if (Ok()) info.CreateTexture(kChip, kChip, D3DFMT_A8R8G8B8);
    }
    Mise::TextureResourceInfo info;
};

// The view's left edge in frame i: a slow scroll across the first 768 pixels.
float ViewLeft(std::int64_t frame) {
    return float((frame * 4) % 768);
}

void TileMapFrame(benchmark::State& state) {
    Setup s;
    BenchFolder folder;
    if (!s.Ok() || folder.folder.empty()) {
        state.SkipWithError("no OpenGL device or folder");
        return;
    }
    Mise::RegisterModelBinders();
    Mise::RegisterLayoutBinders();
    Tools::ChipFileDescription chips;
    chips.chips = {Tools::ChipRecord(1, 1, 0, 0, kChip, kChip),
                   Tools::ChipRecord(2, 1, 0, 0, kChip, kChip)};
    chips.textures = {{1, "tiles.png"}};
    Tools::WriteChipFile(folder.folder + "/chips.bin", chips);
    std::string error;
    std::unique_ptr<Mise::MiseData> doc = Tools::BuildMiseDocument(
        "document stName=bench\n"
        "resource ChipResource resourceID=1 stName=tiles stChipFile=chips.bin\n"
        "layer stName=map resourceID=1\nkey activeLength=100000\nlayout Map2DLayout\n",
        error);
    if (!doc || !doc->LoadResources(folder.folder.c_str(), false)) {
        state.SkipWithError("the map does not load");
        return;
    }
    Mise::LayerPtr layer = doc->layers.at(0);
    // A document made in memory has not linked its layers to their resources yet.
    if (!layer->resource) layer->SetResource(doc->resources.at(0));
    auto* layout = static_cast<Mise::Map2DLayout*>(layer->keyFrames.at(0)->layout.get());
    auto* tiles = static_cast<Mise::TileResource*>(layer->resource.get());
    static_cast<Mise::TextureResourceInfo&>(*tiles->GetChipTable()->textures[0])
        .CreateTexture(kChip, kChip, D3DFMT_A8R8G8B8);
    const int side = int(state.range(0));
    std::vector<Mise::ChipLayout> grid;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            grid.push_back(Tools::Placement(1 + std::uint32_t((x + y) & 1), x * kChip, y * kChip));
    layout->SetPlacements(std::move(grid));
    layout->SetLayer(layer);
    layout->PreArrangement();
    const bool draw = state.range(1) != 0;
    double drawn = 0;
    for (auto _ : state) {
        const float left = ViewLeft(state.iterations());
        layout->UpdateView(left, 0, left + kWidth, kHeight);
        drawn += double(layout->DrawList().size());
        if (!draw) continue;
        s.graphics->BeginScene();
        layout->Draw(0, 0);
        s.graphics->EndScene();
        s.Present(state);
    }
    state.counters["drawn"] = benchmark::Counter(drawn, benchmark::Counter::kAvgIterations);
}

using ViewQuad = std::array<Mise::Sprite::Vertex, 4>;

// The quads a 1280 x 720 view of 16 x 16 chips shows, with the layout's margin of a chip.
std::vector<ViewQuad> ViewQuads() {
    std::vector<ViewQuad> quads;
    for (int y = 0; y <= kHeight / kChip; ++y)
        for (int x = 0; x <= kWidth / kChip; ++x) {
            const float px = float(x * kChip) - 0.5f, py = float(y * kChip) - 0.5f;
            quads.push_back({{{px, py, 0, 1, 0xFFFFFFFF, 0, 0},
                              {px + kChip, py, 0, 1, 0xFFFFFFFF, 1, 0},
                              {px, py + kChip, 0, 1, 0xFFFFFFFF, 0, 1},
                              {px + kChip, py + kChip, 0, 1, 0xFFFFFFFF, 1, 1}}});
        }
    return quads;
}

void AnchorBackendDraw(benchmark::State& state) {
    AnchorSetup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const Mise::TexturePtr& texture = s.info.texture;
    const std::vector<ViewQuad> quads = ViewQuads();
    for (auto _ : state) {
        s.graphics->BeginScene();
        s.graphics->SetBlendMode(1);
        for (const auto& quad : quads) {
            s.graphics->SetTexture(texture, 0);
            s.graphics->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(),
                                        sizeof(Mise::Sprite::Vertex), Mise::Sprite::VertexFormat);
        }
        s.graphics->SetTexture(Mise::TexturePtr(), 0);
        s.graphics->EndScene();
        s.Present(state);
    }
    state.counters["drawn"] = double(quads.size());
}

void AnchorBackendList(benchmark::State& state) {
    AnchorSetup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const Mise::TexturePtr& texture = s.info.texture;
    // Each quad as the two triangles of its strip.
    std::vector<Mise::Sprite::Vertex> list;
    for (const ViewQuad& q : ViewQuads())
        for (int c : {0, 1, 2, 2, 1, 3})
            list.push_back(q[std::size_t(c)]);
    if (state.range(0) == 1) {
        // What the layout's draw sets for its defaults (filter 0, alpha test on, curringType 0).
        Mise::IGraphics& g = *s.graphics;
        g.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        g.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        for (D3DSAMPLERSTATETYPE f : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
            g.SetSamplerState(0, f, D3DTEXF_POINT);
        g.SetZState(false, false);
        g.SetBlendMode(0);
        g.SetAlphaBlend(true, true);
        g.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    for (auto _ : state) {
        s.graphics->BeginScene();
        s.graphics->SetBlendMode(1);
        s.graphics->SetTexture(texture, 0);
        s.graphics->DrawPrimitiveUP(D3DPT_TRIANGLELIST, unsigned(list.size() / 3), list.data(),
                                    sizeof(Mise::Sprite::Vertex), Mise::Sprite::VertexFormat);
        s.graphics->SetTexture(Mise::TexturePtr(), 0);
        s.graphics->EndScene();
        s.Present(state);
    }
    state.counters["drawn"] = double(list.size() / 6);
}

} // namespace

// 0: the device's default states; 1: the states the layout draws with.
BENCHMARK(AnchorBackendList)->ArgName("states")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnchorBackendDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(TileMapFrame)
    ->ArgNames({"side", "draw"})
    ->ArgsProduct({{64, 128, 256}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);
