// Chip files: the chip table with its attached objects and texture descriptors. The first byte
// picks the stream: 0 the tile resource's own read of a file in the scratch game folder (through
// the package layer, as the program reads), 1 a memory stream that hides its size, read from
// the table on with the version the second byte names. A table read from a file is then used by
// a tile map of one placement per chip: the textures it marks load, and it is arranged, viewed
// and drawn on the headless device.

#include "tests/fuzz/FuzzDocuments.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/model/MiseData.h"
#include "mise/resource/TileResource.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/ChipFileWriter.h"

#include <filesystem>

using namespace KstFuzz;

namespace {

struct World {
    std::unique_ptr<Mise::MiseData> document;
    Mise::LayerPtr layer;
    Mise::TileResource* tiles = nullptr;
};

World& Map() {
    static World* world = [] {
        EnterDocumentWorld();
        std::filesystem::create_directories(ScratchFolder() + "/data/chips");
        ScratchFile("data/chips/sheet.png", PatternPicture(32, 16));
        auto* w = new World;
        w->document = DescribedDocument(TileMapDescription("fuzz.chp"));
        w->layer = w->document->layers.at(0);
        w->tiles = dynamic_cast<Mise::TileResource*>(w->document->resources.at(0).get());
        if (!w->tiles) Fail("the map document has no tile resource");
        return w;
    }();
    return *world;
}

void Draw(World& map) {
    Mise::TileResource::ChipTablePtr table = map.tiles->GetChipTable();
    if (!table) return;
    std::vector<Mise::ChipLayout> placements;
    int at = 0;
    for (const auto& [id, chip] : table->chips) {
        if (placements.size() == 64) break;
        placements.push_back(Tools::Placement(id, at % 64, at / 64 * 16));
        at += 16;
    }
    placements.push_back(Tools::Placement(0xFFFFFFFFu, 0, 0));
    auto* layout = new Mise::Map2DLayout();
    map.layer->keyFrames.at(0)->layout = Mise::AdoptLayout(layout);
    layout->SetPlacements(std::move(placements));
    layout->SetLayer(map.layer);
    map.tiles->LoadTextures();
    layout->PreArrangement();
    layout->UpdateView(0, 0, 64, 64);
    DocumentFrame([&] { layout->Draw(0.0f, 0.0f); });
    for (const auto& [id, chip] : table->chips) map.tiles->SetChipFlag(id, 0, true);
    map.layer->keyFrames.at(0)->layout = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& map = Map();
    if (size < 2) return 0;
    if (data[0] % 2 == 0) {
        ScratchFile("fuzz.chp", Bytes(data + 1, data + size));
        map.tiles->LoadChips("");
        Draw(map);
        map.tiles->LoadChips(nullptr); // a new table in place of the one the map used
        return 0;
    }
    TestSupport::MemoryFileIO io(Bytes(data + 2, data + size));
    io.SetSizeKnown(false);
    Mise::TileResource::ChipTable table;
    table.ReadChipTable(&io, data[1] % 5);
    if (table.textureInUse.size() > table.textures.size())
        Fail("more texture marks than textures");
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    Map();
    using Tools::ChipRecord;
    Tools::ChipFileDescription plain;
    plain.chips = {{ChipRecord(1, 30, 0, 0, 16, 16)},
                   {ChipRecord(2, 30, 16, 0, 16, 16)},
                   {ChipRecord(3, 31, 0, 0, 8, 8)},
                   {ChipRecord(2, 30, 0, 0, 4, 4)}};
    plain.textures = {{30, "data/chips/sheet.png"}, {31, "C:/maker/game/data/chips/sheet.png"},
                      {32, "missing.png"}};

    Tools::ChipFileDescription odd = plain;
    odd.version = 1;
    odd.chips.push_back({ChipRecord(4, 30, -16, -16, 0, 0)});
    odd.chips.push_back({ChipRecord(5, 30, 0, 0, -32768, 32767)});
    Tools::ChipFileDescription shortRecords = plain;
    shortRecords.recordSize = 40;
    shortRecords.version = 2;
    Tools::ChipFileDescription longRecords = plain;
    longRecords.recordSize = 200;
    longRecords.header = {1, 2, 3, 4, 5, 6, 7, 8};

    // Chips carrying attached objects: registered classes, and one no reader knows (skipped).
    Tools::ChipFileDescription attached = plain;
    attached.version = 1; // attached objects read with the file's version: records take 1
    Mise::SerializablePtr layout = Mise::CreateByName("SpriteLayout");
    Mise::SerializablePtr other = Mise::CreateByName("TextureResourceInfo");
    if (!layout || !other) Fail("the attached classes are not registered");
    attached.chips[0].attachedClass = "SpriteLayout";
    attached.chips[0].attached = layout.get();
    attached.chips[1].attachedClass = "TextureResourceInfo";
    attached.chips[1].attached = other.get();
    attached.chips[2].attachedClass = "NoSuchClass";
    attached.chips[2].attached = layout.get();

    std::vector<Seed> seeds;
    auto add = [&](const std::string& name, const Tools::ChipFileDescription& file) {
        const Bytes bytes = Tools::ChipFileBytes(file);
        seeds.push_back(Prefixed(name + "-file", 0, bytes));
        // The memory stream starts at the table: magic, version, header size and header skipped.
        Bytes table{1, std::uint8_t(file.version)};
        table.insert(table.end(), bytes.begin() + 12 + std::ptrdiff_t(file.header.size()),
                     bytes.end());
        seeds.push_back({name + "-memory", table});
    };
    add("plain", plain);
    add("version1", odd);
    add("short", shortRecords);
    add("long", longRecords);
    add("attached", attached);
    return seeds;
}

} // namespace KstFuzz
