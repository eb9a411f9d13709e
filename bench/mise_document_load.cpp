// Loading documents of 125, 250 and 500 layers (each with a key frame, a time line and a
// script) from files through the package reader, in layers a second: the rate stays the same
// when the load grows linearly. Beside them, the anchor: the same files' bytes read whole
// through the same reader.
#include "mise/io/IFileIO.h"
#include "mise/io/PackageFileIO.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "platform/files/PackageSet.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string DocumentFile(int layers) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("bench_document_" + std::to_string(layers) + ".mse");
    Mise::RegisterModelBinders();
    Mise::MiseData doc;
    for (int i = 0; i < layers; ++i) {
        Mise::LayerPtr layer = Mise::Layer::Create();
        layer->layerID = i;
        layer->parentID = i > 0 ? (i - 1) / 4 : -1;
        layer->stName = "item_" + std::to_string(i);
        auto key = std::make_unique<Mise::KeyFrame>();
        key->activeLength = 60;
        layer->keyFrames.push_back(std::move(key));
        layer->timeLines.push_back(std::make_unique<Mise::TimeLine>());
        const std::string code = "function OnOK() { return " + std::to_string(i) + "; }";
        layer->script.SetSource(code.data(), int(code.size()));
        doc.layers.push_back(layer);
    }
    std::unique_ptr<Mise::IFileIO> io(Mise::OpenFileWriter(path.c_str()));
    doc.SaveFile(io.get());
    io->Close();
    return path.string();
}

void Prepare() {
    VL4::PackageSet::ClearCurrent();
    Mise::InstallPackageFileIO();
}

void LoadDocument(benchmark::State& state) {
    Prepare();
    const int layers = int(state.range(0));
    const std::string path = DocumentFile(layers);
    for (auto _ : state) {
        Mise::MiseData doc;
        if (!doc.LoadFromFile(path.c_str(), false) || int(doc.layers.size()) != layers)
            state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(doc.layers.data());
    }
    state.SetItemsProcessed(state.iterations() * layers);
}
BENCHMARK(LoadDocument)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

// The anchor: the bytes of the same files, read whole through the same reader.
void ReadDocumentBytes(benchmark::State& state) {
    Prepare();
    const int layers = int(state.range(0));
    const std::string path = DocumentFile(layers);
    std::vector<char> bytes;
    for (auto _ : state) {
        std::unique_ptr<Mise::IFileIO> io(Mise::OpenFileReader(path.c_str()));
        bytes.resize(std::size_t(io->GetSize()));
        io->Read(bytes.data(), std::uint32_t(bytes.size()));
        io->Close();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * layers);
}
BENCHMARK(ReadDocumentBytes)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
