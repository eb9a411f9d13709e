// CPU time of text layouts on a hidden OpenGL window.
// - TextFrame: 2,000 characters rebuilt and drawn every frame with a warm glyph cache (the
//   rebuild, colours, positions and the batched draw). Goal: under 1 ms a frame. Text that did
//   not change keeps its placed characters through the rebuild. draw:0 runs the rebuild and
//   update alone.
// - TextFrameNewText: the same, with text that differs from the last frame's, so that every
//   frame lays all 2,000 characters out again from the glyph cache.
// - TextColdFill: 512 distinct characters rasterised into fresh atlases and uploaded, reported
//   per glyph. Goal: under 20 us a glyph.
// Their anchors, in the same run: the plain back-end draw of 2,000 quads in one triangle list
// (0: 16 x 16 quads with the device's default states; 1: the same with the states the text draw
// sets; 2: the text's own quads, atlas and states, taken from a warm layout); and the bare
// rasteriser drawing the same 512 characters into a coverage canvas. Presenting is outside the
// timed part.
#include "bench/DocumentBenchGraphics.h"
#include "mise/layout/StringLayout.h"
#include "mise/model/Layer.h"
#include "port/font/GlyphFont.h"
#include "port/os/CodePage.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace port::d3d9;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrameCharacters = 2000;
constexpr int kColdCharacters = 512;

struct Setup : DocumentBenchGraphics {
    Setup() : DocumentBenchGraphics(kWidth, kHeight) {}
};

// Lines of Latin letters and kana, broken by the layout at the screen's width; shift starts
// the same sequence further on.
std::string FrameText(int shift = 0) {
    std::string text;
    for (int i = shift; i < kFrameCharacters + shift; ++i) {
        if (i % 3 == 2) {
            text += char('A' + i % 26);
        } else {
            text += '\x82';
            text += char(0x9F + i % 80);
        }
    }
    return text;
}

// Distinct kanji from the first levels of CP932.
std::vector<std::string> ColdCharacters() {
    std::vector<std::string> out;
    for (int lead = 0x89; int(out.size()) < kColdCharacters; ++lead)
        for (int trail = 0x40; trail <= 0xFC && int(out.size()) < kColdCharacters; ++trail)
            if (trail != 0x7F) out.push_back({char(lead), char(trail)});
    return out;
}

std::unique_ptr<Mise::StringLayout> MakeLayout(const Mise::LayerPtr& layer) {
    auto layout = std::make_unique<Mise::StringLayout>();
    layout->SetLayer(layer);
    layout->wordBreakWidth = kWidth - 16;
    layout->baseR = layout->baseG = layout->baseB = 255;
    return layout;
}

void TextFrame(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    Mise::LayerPtr layer = Mise::Layer::Create();
    std::unique_ptr<Mise::StringLayout> layout = MakeLayout(layer);
    layout->PushBack(FrameText());
    layout->Update();
    if (layout->Placed().size() != std::size_t(kFrameCharacters)) {
        state.SkipWithError("the text is not placed");
        return;
    }
    const bool draw = state.range(0) != 0;
    for (auto _ : state) {
        layout->Rebuild();
        layout->Update();
        if (!draw) continue;
        s.graphics->BeginScene();
        layout->Draw(0, 0);
        s.graphics->EndScene();
        s.Present(state);
    }
    state.counters["characters"] = double(layout->Placed().size());
    state.counters["atlases"] = double(layout->Containers().size());
}

void TextFrameNewText(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    Mise::LayerPtr layer = Mise::Layer::Create();
    std::unique_ptr<Mise::StringLayout> layout = MakeLayout(layer);
    const std::string texts[2] = {FrameText(), FrameText(1)};
    for (const std::string& text : texts) {
        layout->SetText(text);
        layout->Update();
    }
    if (layout->Placed().size() != std::size_t(kFrameCharacters)) {
        state.SkipWithError("the text is not placed");
        return;
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        layout->SetText(texts[frame++ % 2]);
        layout->Update();
        s.graphics->BeginScene();
        layout->Draw(0, 0);
        s.graphics->EndScene();
        s.Present(state);
    }
    state.counters["characters"] = double(layout->Placed().size());
    state.counters["atlases"] = double(layout->Containers().size());
}

void AnchorQuadDraw(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    Mise::TexturePtr texture =
        s.graphics->CreateTexture(256, 256, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0, 1);
    std::vector<Mise::Sprite::Vertex> list;
    Mise::LayerPtr layer = Mise::Layer::Create();
    std::unique_ptr<Mise::StringLayout> layout;
    if (state.range(0) == 2) {
        layout = MakeLayout(layer);
        layout->PushBack(FrameText());
        layout->Update();
        for (const auto& c : layout->Placed())
            c->sprite.AppendTriangles(list, 0.0f, 0.0f, 0.0f);
        if (layout->Containers().size() != 1 || list.size() != 6u * kFrameCharacters) {
            state.SkipWithError("the text is not on one atlas");
            return;
        }
        texture = layout->Placed().front()->sprite.Texture();
    }
    for (int i = 0; i < kFrameCharacters && state.range(0) != 2; ++i) {
        const float x = float(i % 80 * 16) - 0.5f, y = float(i / 80 * 18) - 0.5f;
        const Mise::Sprite::Vertex a{x, y, 0, 1, 0xFFFFFFFF, 0, 0},
            b{x + 16, y, 0, 1, 0xFFFFFFFF, 0.0625f, 0},
            c{x, y + 16, 0, 1, 0xFFFFFFFF, 0, 0.0625f},
            d{x + 16, y + 16, 0, 1, 0xFFFFFFFF, 0.0625f, 0.0625f};
        list.insert(list.end(), {a, b, c, c, b, d});
    }
    if (state.range(0) != 0) {
        // What the text draw sets: blending on, bilinear sampling.
        s.graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        s.graphics->SetAlphaBlend(true, false);
        s.graphics->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        s.graphics->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        s.graphics->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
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
    state.counters["characters"] = double(kFrameCharacters);
}

void TextColdFill(benchmark::State& state) {
    Setup s;
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    std::string text;
    for (const std::string& c : ColdCharacters()) text += c;
    Mise::LayerPtr layer = Mise::Layer::Create();
    std::size_t placed = 0;
    for (auto _ : state) {
        std::unique_ptr<Mise::StringLayout> layout = MakeLayout(layer);
        layout->PushBack(text);
        layout->Update();
        placed = layout->Placed().size();
        state.PauseTiming();
        layout.reset();
        state.ResumeTiming();
    }
    if (placed != std::size_t(kColdCharacters)) state.SkipWithError("not every glyph was placed");
    state.SetItemsProcessed(state.iterations() * kColdCharacters);
}

void AnchorRasterise(benchmark::State& state) {
    std::vector<char32_t> codes;
    for (const std::string& c : ColdCharacters()) {
        std::u16string wide;
        port::os::Cp932ToUtf16(c, &wide, port::os::BadText::Fail);
        if (wide.size() == 1) codes.push_back(wide[0]);
    }
    std::vector<std::uint8_t> canvas(64 * 64);
    for (auto _ : state) {
        std::unique_ptr<port::font::GlyphFont> font =
            port::font::GlyphFont::Open("IPAGothic", 16, 400, true);
        if (!font) {
            state.SkipWithError("no font");
            return;
        }
        for (const char32_t code : codes) {
            int w = 0, h = 0;
            font->Measure(code, &w, &h);
            font->Draw(code, 0, 0, canvas.data(), 64, 64, 64);
        }
        benchmark::DoNotOptimize(canvas.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(codes.size()));
}

} // namespace

BENCHMARK(AnchorQuadDraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextFrame)->ArgName("draw")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextFrameNewText)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnchorRasterise)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextColdFill)->Unit(benchmark::kMicrosecond);
