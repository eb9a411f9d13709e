#pragma once
// An effect adapter over a headless graphics object, and a game folder in a temporary
// directory with effect binaries, textures and models made by the project's writers.
#include "engine/effect/BM.h"
#include "engine/effect/BMBinary.h"
#include "engine/effect/BMEffect.h"
#include "port/bm3/BinaryLayout.h"
#include "port/d3d9/Device.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/PNGWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace efx {

using namespace port::d3d9;

// An opaque PNG of one colour (0xRRGGBB), 4 x 4.
inline std::vector<std::uint8_t> SolidPng(std::uint32_t rgb) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGB;
    png.width = png.height = 4;
    for (int i = 0; i < 16; ++i) {
        png.pixels.push_back(std::uint8_t(rgb >> 16));
        png.pixels.push_back(std::uint8_t(rgb >> 8));
        png.pixels.push_back(std::uint8_t(rgb));
    }
    return Tools::WritePNG(png);
}

// A 64 x 64 pixel screen: x right, y down, origin top left.
inline const float* PixelProjection() {
    static const float m[16] = {2.0f / 64, 0, 0, 0, 0, -2.0f / 64, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    return m;
}

class EffectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gfx.Ok()) GTEST_SKIP() << "no headless OpenGL device";
        std::filesystem::create_directories(dir.File("fx/bmsln"));
        std::filesystem::create_directories(dir.File("fx/texture"));
        std::filesystem::create_directories(dir.File("fx/model"));
    }
    void TearDown() override {
        if (bm) bm->Shutdown();
    }

    std::shared_ptr<Tarn::BM> MakeAdapter(bool worker = false) {
        bm = Tarn::BM::Create();
        EXPECT_TRUE(bm->Init(gfx.Graphics(), worker));
        bm->SetProjection(PixelProjection());
        return bm;
    }

    // Writes fx/bmsln/<name>.bmb and returns its path.
    std::string WriteBinary(const std::string& name, const Tools::EffectBinaryWriter& w) {
        std::string path = dir.File("fx/bmsln/" + name + ".bmb");
        EXPECT_TRUE(w.WriteFile(path));
        return path;
    }

    // One emitter of `count` particles of `size` pixels at (x, y), living `life` frames.
    static Tools::EffectBinaryWriter Particles(float x, float y, float size, std::uint32_t life,
                                               std::uint32_t count = 1) {
        Tools::EffectBinaryWriter w;
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        e.origin[0] = x;
        e.origin[1] = y;
        e.sizeStart = e.sizeEnd = size;
        e.life = life;
        e.count = count;
        w.AddEmitter(e);
        return w;
    }

    // An effect that never ends: one emitter whose particles of 30 frames come again and again.
    static Tools::EffectBinaryWriter Endless() {
        Tools::EffectBinaryWriter w;
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        e.flags = port::bm3::kEmitterRepeat;
        e.life = 30;
        w.AddEmitter(e);
        return w;
    }

    static std::shared_ptr<Tarn::BMEffect> AsBM(const std::shared_ptr<Tarn::IBMEffect>& e) {
        return std::static_pointer_cast<Tarn::BMEffect>(e);
    }

    // Clears to black, draws the effect, reads the picture back.
    std::vector<std::uint32_t> DrawFrame(Tarn::IBMEffect& effect) {
        IDirect3DDevice9* d = gfx.Device();
        d->BeginScene();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        effect.Draw();
        d->EndScene();
        return gfx.ReadPixels();
    }

    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px.size() == 64u * 64u ? px[std::size_t(y) * 64 + std::size_t(x)] : 0xDEADBEEF;
    }

    TestSupport::HeadlessGraphics gfx{64, 64};
    TestSupport::TempDir dir;
    std::shared_ptr<Tarn::BM> bm;
};

} // namespace efx
