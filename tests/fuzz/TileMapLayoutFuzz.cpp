// Tile-map layout records: the layout's record and its placements, read from memory and put on
// the layer of a map document whose chips (from a chip file written by the project's writer)
// include empty, huge and inside-out rectangles. The layout is arranged, viewed through fixed
// rectangles and one taken from the bytes after the record (four floats), and drawn on the
// headless device. A layout that reads must save, and what it saved must read back and save
// the same bytes.

#include "tests/fuzz/FuzzDocuments.h"

#include "mise/binder/ObjectRecord.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/model/MiseData.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/ChipFileWriter.h"

#include <climits>
#include <cmath>
#include <cstring>

using namespace KstFuzz;

namespace {

// Chips 1 and 2 from sheet.png (texture 30), 3 from a texture no file backs; 4 is empty, 5 as
// large as a record holds, 6 inside out, 7 cut from outside its sheet.
Tools::ChipFileDescription Chips() {
    Tools::ChipFileDescription file;
    file.chips = {{Tools::ChipRecord(1, 30, 0, 0, 16, 16)},
                  {Tools::ChipRecord(2, 30, 16, 0, 16, 16)},
                  {Tools::ChipRecord(3, 31, 0, 0, 8, 8)},
                  {Tools::ChipRecord(4, 30, 0, 0, 0, 0)},
                  {Tools::ChipRecord(5, 30, 0, 0, 32767, 32767)},
                  {Tools::ChipRecord(6, 30, 16, 16, -16, -16)},
                  {Tools::ChipRecord(7, 30, -32768, 32000, 16, 16)}};
    file.textures = {{30, "sheet.png"}, {31, "missing.png"}};
    return file;
}

struct World {
    std::unique_ptr<Mise::MiseData> document;
    Mise::LayerPtr layer;
};

World& Map() {
    static World world = [] {
        EnterDocumentWorld();
        ScratchFile("sheet.png", PatternPicture(32, 16));
        ScratchFile("chips.bin", Tools::ChipFileBytes(Chips()));
        World w;
        w.document = DescribedDocument(TileMapDescription("chips.bin"));
        if (!w.document->LoadResources("", false)) Fail("the map document's chips do not load");
        w.layer = w.document->layers.at(0);
        return w;
    }();
    return world;
}

Mise::Map2DLayout* Install(Mise::LayoutPtr layout) {
    World& map = Map();
    map.layer->keyFrames.at(0)->layout = layout;
    auto* tiles = static_cast<Mise::Map2DLayout*>(layout.get());
    tiles->SetLayer(map.layer);
    return tiles;
}

Mise::LayoutPtr Read(const Bytes& bytes, std::size_t* used, Mise::Map2DLayout** out) {
    TestSupport::MemoryFileIO io(bytes);
    auto* layout = new Mise::Map2DLayout();
    Mise::LayoutPtr held = Mise::AdoptLayout(layout);
    if (!layout->Load(&io, Mise::RecordVersion)) return nullptr;
    if (used) *used = io.Position();
    *out = layout;
    return held;
}

void View(Mise::Map2DLayout& layout, float left, float top, float right, float bottom) {
    layout.UpdateView(left, top, right, bottom);
    DocumentFrame([&] { layout.Draw(0.0f, 0.0f); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& map = Map();
    const Bytes input(data, data + size);
    std::size_t used = 0;
    Mise::Map2DLayout* layout = nullptr;
    Mise::LayoutPtr held = Read(input, &used, &layout);
    if (!held) return 0;
    Install(held);
    layout->PreArrangement();
    layout->Update();
    View(*layout, 0, 0, 64, 64);
    View(*layout, -1e9f, -1e9f, 1e9f, 1e9f);
    if (size - used >= 16) {
        float view[4];
        std::memcpy(view, data + used, sizeof view);
        View(*layout, view[0], view[1], view[2], view[3]);
    }
    int x = 0, y = 0;
    if (size - used >= 24) {
        std::memcpy(&x, data + used + 16, 4);
        std::memcpy(&y, data + used + 20, 4);
    }
    layout->GetChipByPosition(x, y);
    std::vector<Mise::Map2DLayout::Collected> near;
    layout->CollectChips(near, x, y, x > INT_MAX - 64 ? INT_MAX : x + 64,
                         y > INT_MAX - 64 ? INT_MAX : y + 64);

    const Bytes saved = SavedRecord(*layout);
    Mise::Map2DLayout* back = nullptr;
    Mise::LayoutPtr heldBack = Read(saved, nullptr, &back);
    if (!heldBack) Fail("a saved tile-map layout does not read back");
    Install(heldBack);
    if (SavedRecord(*back) != saved) Fail("a tile-map layout read back saves other bytes");
    map.layer->keyFrames.at(0)->layout = nullptr;
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    Map();
    auto record = [](std::vector<Mise::ChipLayout> placements, Bytes view = {}) {
        Mise::LayoutPtr held = Mise::AdoptLayout(new Mise::Map2DLayout());
        auto* layout = Install(held);
        layout->SetPlacements(std::move(placements));
        Bytes bytes = SavedRecord(*layout);
        bytes.insert(bytes.end(), view.begin(), view.end());
        Map().layer->keyFrames.at(0)->layout = nullptr;
        return bytes;
    };
    auto floats = [](std::initializer_list<float> values) {
        Bytes out;
        for (float v : values) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            PutU32(out, bits);
        }
        return out;
    };
    using Tools::Placement;
    std::vector<Mise::ChipLayout> grid;
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 6; ++column)
            grid.push_back(Placement(std::uint32_t(1 + (row + column) % 7), column * 16, row * 16));
    return {
        {"empty", record({})},
        {"one", record({Placement(1, 8, 8)}, floats({0, 0, 32, 32}))},
        {"grid", record(grid, floats({10, 10, 50, 50, 20, 20}))},
        {"turned", record({Placement(2, 20, 20, 2.0f, 0.5f, 45.0f), Placement(1, 20, 20, -1.0f),
                           Placement(3, 40, 8, 1.0f, 1.0f, 180.0f)},
                          floats({-16, -16, 80, 80}))},
        {"odd chips", record({Placement(4, 0, 0), Placement(5, 1, 1), Placement(6, 2, 2),
                              Placement(7, 3, 3), Placement(99, 4, 4)})},
        {"far", record({Placement(1, 2147483000, -2147483000), Placement(2, -5, 2147483600),
                        Placement(1, 0, 0, 1e30f, -1e30f)},
                       floats({-3e9f, -3e9f, 3e9f, 3e9f}))},
    };
}

} // namespace KstFuzz
