// Effect binaries: a ".bmb" file read by the effect adapter from fx/bmsln/ of the scratch game
// folder, with the textures, models and child binaries its name tables list resolved beside it
// (fx/texture/spark.png, fx/model/rock.m3r and fx/bmsln/child.bmb exist; a child may name the
// binary itself). An effect made from it plays a few steps and draws each on the headless
// device; then everything is let go, so the next input is read afresh. The first byte is the
// number of steps to play (at most 8) and whether the relocated flag is set before the read.

#include "tests/fuzz/FuzzDocuments.h"

#include "engine/effect/BM.h"
#include "engine/effect/IBMEffect.h"
#include "port/bm3/BinaryLayout.h"
#include "port/d3d9/Device.h"
#include "tests/support/HeadlessDevice.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <filesystem>

using namespace KstFuzz;

namespace {

// A 64 x 64 pixel screen: x right, y down, origin top left.
const float PixelProjection[16] = {2.0f / 64, 0, 0, 0, 0, -2.0f / 64, 0, 0,
                                   0,         0, 1, 0, -1, 1,         0, 1};

Tools::EffectBinaryWriter Sparks(float x, float y, std::uint32_t count) {
    Tools::EffectBinaryWriter w;
    auto e = Tools::EffectBinaryWriter::DefaultEmitter();
    e.origin[0] = x;
    e.origin[1] = y;
    e.count = count;
    w.AddEmitter(e);
    return w;
}

std::shared_ptr<Tarn::BM>& Adapter() {
    static std::shared_ptr<Tarn::BM>* adapter = [] {
        EnterScratchFolder();
        TestSupport::HeadlessGraphics* host = HeadlessHost();
        if (!host) Fail("no headless device for the effect harness");
        for (const char* folder : {"fx/bmsln", "fx/texture", "fx/model"})
            std::filesystem::create_directories(ScratchFolder() + "/" + folder);
        ScratchFile("fx/texture/spark.png", PatternPicture(4, 4));
        ScratchFile("fx/model/rock.m3r", Tools::BuildModelImage({1, 2, 3, 4, 5, 6, 7, 8}));
        ScratchFile("fx/bmsln/child.bmb", Sparks(8, 8, 2).Build());
        auto* made = new std::shared_ptr<Tarn::BM>(Tarn::BM::Create());
        if (!(*made)->Init(host->Graphics(), false)) Fail("the effect adapter does not start");
        (*made)->SetProjection(PixelProjection);
        return made;
    }();
    return *adapter;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<Tarn::BM>& adapter = Adapter();
    if (size == 0) return 0;
    Bytes image(data + 1, data + size);
    if ((data[0] & 0x80) && image.size() > port::bm3::layout::kFlags)
        image[port::bm3::layout::kFlags] |= port::bm3::layout::kFlagRelocated;
    const std::string path = ScratchFile("fx/bmsln/fuzz.bmb", image);
    std::shared_ptr<Tarn::IBMBinary> binary = adapter->LoadBinary(path);
    if (!binary) return 0;
    std::shared_ptr<Tarn::IBMEffect> effect = adapter->CreateEffect(binary);
    if (!effect) return 0;
    effect->SetColor(1, 1, 1, 1);
    port::d3d9::IDirect3DDevice9* device = HeadlessHost()->Device();
    const int steps = data[0] & 7;
    for (int step = 1; step <= steps; ++step) {
        effect->SetTargetTime(float(step * step));
        effect->Update();
        device->BeginScene();
        device->Clear(0, nullptr, port::d3d9::D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        effect->Draw();
        device->EndScene();
    }
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    Adapter();
    std::vector<Seed> seeds;
    auto add = [&](const std::string& name, const Tools::EffectBinaryWriter& w) {
        const Bytes bytes = w.Build();
        seeds.push_back(Prefixed(name, 4, bytes));
        seeds.push_back(Prefixed(name + "-relocated", 0x82, bytes));
    };
    add("dot", Sparks(32, 32, 1));

    Tools::EffectBinaryWriter textured;
    auto plain = Tools::EffectBinaryWriter::DefaultEmitter();
    plain.sizeStart = 12;
    plain.sizeEnd = 2;
    auto spark = plain;
    spark.texture = 0;
    spark.blend = port::bm3::kBlendAdd;
    spark.count = 40;
    spark.interval = 1;
    spark.flags = port::bm3::kEmitterRepeat;
    textured.AddEmitter(plain);
    textured.AddEmitter(spark);
    textured.AddTexture(u"spark");
    textured.AddTexture(u"missing");
    textured.SetLife(30);
    add("textured", textured);

    Tools::EffectBinaryWriter family = Sparks(10, 50, 3);
    family.AddModel(u"rock");
    family.AddModel(u"absent");
    family.AddModelTexture(u"spark");
    family.AddChild(u"child");
    family.AddChild(u"absent");
    family.AddChild(u"fuzz"); // itself
    add("family", family);

    Tools::EffectBinaryWriter foreign;
    foreign.SetForeignDescription(Bytes(200, 0x5A), "OTHR");
    foreign.AddTexture(u"spark");
    add("foreign", foreign);
    return seeds;
}

} // namespace KstFuzz
