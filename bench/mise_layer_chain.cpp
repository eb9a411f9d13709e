// A document whose layers each hang from the one before, beside the anchor in the same run: a
// document of as many layers side by side. Both are read from their files (the whole load:
// records, parent links, resource links), then staged and played, a frame being the game's step
// of the document's time and the player's update, draw preparation and draw on a hidden OpenGL
// window. Both report the time per layer: a chain costs what the flat document costs when the
// two rates stay close, at every size.
#include "bench/DocumentBenchGraphics.h"
#include "mise/io/IFileIO.h"
#include "mise/io/PackageFileIO.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "mise/player/MiseController.h"
#include "mise/player/Player.h"
#include "mise/resource/ImageResource.h"
#include "platform/files/PackageSet.h"
#include "sqrat/sqrat.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace port::d3d9;

enum Shape { kFlat = 0, kChain = 1 };

// The document file of `layers` sprite layers showing one picture, side by side or each the
// child of the one before; each stands 0.25 pixels right of its parent, or of the origin.
std::string DocumentFile(int layers, Shape shape) {
    VL4::PackageSet::ClearCurrent();
    Mise::InstallPackageFileIO();
    Mise::RegisterModelBinders();
    Mise::RegisterLayoutBinders();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("bench_layer_" + std::string(shape == kChain ? "chain_" : "flat_") +
         std::to_string(layers) + ".mse");
    std::string text = "document stName=bench screenWidth=1280 screenHeight=720\n"
                       "resource ImageResource resourceID=1 stName=pic\n";
    for (int i = 1; i <= layers; ++i) {
        text += "layer stName=l" + std::to_string(i) + " layerID=" + std::to_string(i) +
                " resourceID=1";
        if (shape == kChain && i > 1) text += " parentID=" + std::to_string(i - 1);
        text += "\nkey activeLength=100000 layerX=0.25\nlayout SpriteLayout\n";
    }
    std::string error;
    if (!Tools::WriteMiseDocument(text, path.string(), error)) return "";
    return path.string();
}

void Report(benchmark::State& state, int layers) {
    state.SetItemsProcessed(state.iterations() * layers);
    state.counters["per_layer"] =
        benchmark::Counter(double(layers), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void Load(benchmark::State& state, Shape shape) {
    const int layers = int(state.range(0));
    const std::string path = DocumentFile(layers, shape);
    if (path.empty()) {
        state.SkipWithError("the document was not written");
        return;
    }
    for (auto _ : state) {
        Mise::MiseData doc;
        if (!doc.LoadFromFile(path.c_str(), false) || int(doc.layers.size()) != layers)
            state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(doc.layers.data());
    }
    Report(state, layers);
}

void Frame(benchmark::State& state, Shape shape) {
    DocumentBenchGraphics s(1280, 720);
    if (!s.Ok()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int layers = int(state.range(0));
    const std::string path = DocumentFile(layers, shape);
    auto doc = std::make_unique<Mise::MiseData>();
    if (path.empty() || !doc->LoadFromFile(path.c_str(), false)) {
        state.SkipWithError("the document did not load");
        return;
    }
    auto& picture = static_cast<Mise::ImageResource&>(*doc->resources.at(0));
    picture.info.CreateTexture(16, 16, D3DFMT_A8R8G8B8);
    picture.texture = picture.info.texture;
    picture.image_width = picture.image_height = 16;
    picture.src_width = picture.src_height = 16;
    HSQUIRRELVM vm = sq_open(1024);
    {
        Mise::MiseController controller(doc.get());
        Mise::Player player(&controller);
        const Sqrat::Table env(vm);
        if (player.AttachScriptEnv(env, false) != 0 || player.BeginStage(0) != 0) {
            state.SkipWithError("the document does not stage");
        } else {
            for (auto _ : state) {
                player.IncrementFrame();
                player.Update();
                player.PrepareDraw();
                s.graphics->BeginScene();
                player.Draw(0, 0);
                s.graphics->EndScene();
                s.Present(state);
            }
            Report(state, layers);
        }
    }
    doc.reset();
    sq_close(vm);
}

void AnchorFlatLoad(benchmark::State& state) {
    Load(state, kFlat);
}
void ChainLoad(benchmark::State& state) {
    Load(state, kChain);
}
void AnchorFlatFrame(benchmark::State& state) {
    Frame(state, kFlat);
}
void ChainFrame(benchmark::State& state) {
    Frame(state, kChain);
}

} // namespace

BENCHMARK(AnchorFlatLoad)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainLoad)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(AnchorFlatFrame)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainFrame)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
