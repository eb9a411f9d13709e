// Loading a packaged animation data file of 200 takes x 8 key frames x 3 layers with boxes into
// a fresh set (textures and effect binaries already cached, as in a running game), beside the
// anchor: reading and deciphering the same entry through PackageFileReader in the same run.
// "repeated" is the file whose key frames all place their layers and boxes alike; "varied" has
// the same shape, but each key frame its own cut, anchor, turn and boxes, so that nothing made
// for one key frame serves the next.
#include "bench/BenchFolder.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/effect/BM.h"
#include "engine/system/System.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/Graphics.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr char kPath[] = "data/chr/bench.anm";
constexpr char kVariedPath[] = "data/chr/bench-varied.anm";

std::vector<std::uint8_t> AnimationFile(bool varied) {
    Tools::AnimationDataWriter w;
    for (const char* name : {"a.png", "b.png"}) {
        Tools::AnimTexture t;
        t.name = name;
        w.textures.push_back(t);
    }
    w.effects = {"spark.bmb"};
    for (int take = 0; take < 200; ++take) {
        Tools::AnimTake t;
        t.id = take;
        t.effects.resize(1);
        for (int f = 0; f < 8; ++f) {
            Tools::AnimKeyFrame k;
            k.duration = 3;
            const int d = varied ? (take + f) % 16 : 0;
            Tools::AnimLayer sprite;
            sprite.texture = f % 2;
            sprite.x = std::int16_t(varied ? (f % 2) * 32 : 0);
            sprite.w = sprite.h = 32;
            sprite.anchorX = 16;
            sprite.anchorY = std::int16_t(30 + d);
            Tools::AnimLayer turned = sprite;
            turned.transformKind = 2;
            turned.blendIndex = 1;
            turned.rotation = {0, 0, std::int16_t(15 + d)};
            Tools::AnimLayer effect;
            effect.kind = 2;
            k.layers = {sprite, turned, effect};
            k.boxes[0] = {{-8, -30 - d, 8, 0, 0}};
            k.boxes[1] = {{-6, -28, 6, -2 - d, 0}, {-4, -40, 4 + d, -30, 0}};
            k.boxes[2] = {{d, -20, 20, -10, 30}};
            k.points = {{0, -30}, {4, -10}};
            t.keyFrames.push_back(k);
        }
        w.takes.push_back(t);
    }
    return w.Build();
}

std::vector<std::uint8_t> Png() {
    Tools::PngFixture png;
    png.width = png.height = 64;
    png.pixels.assign(64 * 64 * 3, 0x80);
    return Tools::WritePNG(png);
}

// The package, a hidden OpenGL window with the graphics object, the System and the effect
// adapter, and one loaded set that keeps the textures and binaries in their caches.
struct Fixture : BenchFolder {
    VL4::PackageSet set;
    SDL_Window* window = nullptr;
    std::shared_ptr<VL4::Graphics> graphics = std::make_shared<VL4::Graphics>();
    std::shared_ptr<Tarn::System> system;
    std::shared_ptr<Tarn::BM> bm;
    std::shared_ptr<Tarn::AnimationSet2D> warm;
    bool ok = false;

    Fixture() {
        if (folder.empty()) return;
        auto key = Tools::PackageKeyPair::Generate(512);
        Tools::PackageWriter writer;
        Tools::EffectBinaryWriter effect;
        effect.AddEmitter(Tools::EffectBinaryWriter::DefaultEmitter());
        if (!key || !writer.AddFile(kPath, AnimationFile(false)) ||
            !writer.AddFile(kVariedPath, AnimationFile(true)) ||
            !writer.AddFile("data/chr/a.png", Png()) || !writer.AddFile("data/chr/b.png", Png()) ||
            !writer.AddFile("data/chr/bmsln/spark.bmb", effect.Build()) ||
            !writer.Write(folder + "/bench.pak", *key) ||
            !set.Mount(folder + "/bench.pak", key->GetPublicKey()))
            return;
        set.SetCurrent();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !graphics->Create(window, 64, 64, false)) return;
        system = Tarn::System::Create();
        system->SetGraphics(graphics);
        bm = Tarn::BM::Create();
        bm->Init(graphics, false);
        system->SetBM(bm);
        warm = std::make_shared<Tarn::AnimationSet2D>(system.get());
        ok = warm->LoadFromFile(kPath, nullptr) && warm->LoadFromFile(kVariedPath, nullptr);
    }
    ~Fixture() {
        warm.reset();
        if (bm) bm->Shutdown();
        if (system) system->Shutdown();
        system.reset();
        graphics->Release();
        if (window) SDL_DestroyWindow(window);
        VL4::PackageSet::ClearCurrent();
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The anchor: the entry's bytes read and deciphered in one pass.
void BM_ReadEntry(benchmark::State& state, const char* path) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        VL4::PackageFileReader reader;
        if (!reader.Open(path)) state.SkipWithError("open failed");
        buffer.resize(reader.GetSize());
        if (!reader.Read(buffer.data(), std::uint32_t(buffer.size())))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}
BENCHMARK_CAPTURE(BM_ReadEntry, repeated, kPath)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadEntry, varied, kVariedPath)->Unit(benchmark::kMicrosecond);

// The whole load into a fresh set, and the set given back.
void BM_LoadAnimation(benchmark::State& state, const char* path) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state) {
        Tarn::AnimationSet2D set(f.system.get());
        if (!set.LoadFromFile(path, nullptr)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(set.layers.data());
    }
}
BENCHMARK_CAPTURE(BM_LoadAnimation, repeated, kPath)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadAnimation, varied, kVariedPath)->Unit(benchmark::kMicrosecond);

} // namespace
