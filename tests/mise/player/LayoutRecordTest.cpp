// The stored form of every layout kind: the bytes each one writes stay those that documents
// already hold (their size and FNV-1a hash, taken from layouts written before the layouts
// shared a base), and reading them into a layout made by name writes the same bytes again.
#include "mise/layout/IFSMeshLayout.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/layout/MiseLayout.h"
#include "mise/layout/ReservedLayout.h"
#include "mise/layout/SpriteLayout.h"
#include "mise/layout/StringLayout.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/ChipFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace LayoutRecordTest {

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    // The hash is order-sensitive: each byte is xored in before the multiply, and the product
    // wraps modulo 2^64. An empty record gives the starting constant.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// One row of the table below. The size and hash belong to exactly the values that the row's make
// function sets, so changing a stored value there also changes the hash the row needs.
struct Kind {
    const char* name;
    std::function<Mise::LayoutPtr()> make;
    std::size_t size;
    std::uint64_t hash;
};

Mise::LayoutPtr Sprite() {
    auto* l = new Mise::SpriteLayout();
    l->roll_x = 1.5f, l->cor_y = -2.0f, l->scale_z = 0.5f, l->cos_x = 3.0f;
    l->alpha = 0.25f, l->blend = 2, l->textureFilter = 1;
    l->colorR = 10, l->colorG = 20, l->colorB = 30;
    return Mise::AdoptLayout(l);
}

Mise::LayoutPtr Text() {
    // The callable returns 0 on each call, so whatever the layout takes from it is the same on
    // every run and cannot disturb the hash.
    auto* l = new Mise::StringLayout([] { return 0u; });
    l->fontHeight = 24;
    l->colorR2 = 7;
    l->vertical = true;
    l->ruby_size = 11;
    l->stFontFaceName = "Face";
    l->priorDefaultFont = false;
    l->PushBack("queued");
    l->bitmapFonts = {3, 9};
    return Mise::AdoptLayout(l);
}

Mise::LayoutPtr Map() {
    auto* l = new Mise::Map2DLayout();
    l->SetPlacements({Tools::Placement(7, 100, 50, 2.0f, 1.0f, 30.0f), Tools::Placement(1, 0, 0)});
    // No layer is bound and PreArrangement is not called, so the extents are written by hand after
    // the placements are set.
    l->layerType = 1, l->maxChipWidth = 64, l->mapChipRight = 5;
    l->alpha = 0.5f, l->scale = 3.0f, l->alphaTestEnable = false;
    return Mise::AdoptLayout(l);
}

Mise::LayoutPtr Mesh() {
    auto* l = new Mise::IFSMeshLayout();
    l->roll_z = 1.5f, l->cos_z = -2.0f, l->scale_y = 0.5f;
    l->alpha = 0.75f, l->blend = 3, l->colorB = 12, l->use_rhw = false;
    l->Resize(3, 3);
    return Mise::AdoptLayout(l);
}

Mise::LayoutPtr Nested() {
    return Mise::AdoptLayout(new Mise::MiseLayout());
}

Mise::LayoutPtr Reserved() {
    auto* l = new Mise::ReservedLayout();
    l->st_layout_name = "TarnRenderLayout";
    return Mise::AdoptLayout(l);
}

TEST(LayoutRecord, EveryKindWritesTheBytesDocumentsHoldAndReadsThemBack) {
    Mise::RegisterLayoutBinders();
    const Kind kinds[] = {
        {"SpriteLayout", &Sprite, 331, 0xe0adfc6be6ebee5eull},
        {"StringLayout", &Text, 838, 0x2f6e5ce5f1c60468ull},
        {"Map2DLayout", &Map, 421, 0xe1d90c0eb3d033d8ull},
        {"IFSMeshLayout", &Mesh, 347, 0x89a5efe4c27ba5ecull},
        {"MiseLayout", &Nested, 5, 0xd80d6caea7dc7eecull},
        {"ReservedLayout", &Reserved, 47, 0x5543ff33c7f5cca9ull},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const Mise::LayoutPtr layout = k.make();
        TestSupport::MemoryFileIO io;
        ASSERT_TRUE(layout->Save(&io));
        // Size and hash are checked apart: a wrong size points to a field added or dropped, while
        // a wrong hash at the right size points to a changed value or order.
        EXPECT_EQ(io.Bytes().size(), k.size);
        EXPECT_EQ(Fnv1a(io.Bytes()), k.hash) << std::hex << "0x" << Fnv1a(io.Bytes());

        // Save leaves the position behind the last byte, so the stream goes back to its start
        // before the same bytes are loaded.
        io.Rewind();
        const Mise::LayoutPtr back = Mise::CreateLayoutByName(k.name);
        ASSERT_TRUE(back);
        ASSERT_TRUE(back->Load(&io, Mise::RecordVersion));
        // Load has to use up the whole record. Stopping early or late would put whatever follows
        // it in a document out of step.
        EXPECT_EQ(io.Position(), io.Bytes().size());
        TestSupport::MemoryFileIO again;
        ASSERT_TRUE(back->Save(&again));
        // Comparing the second save with the first covers the stored fields of every kind without
        // naming them one by one.
        EXPECT_EQ(again.Bytes(), io.Bytes());
    }
}

} // namespace LayoutRecordTest
