// The engine tile map over a small document map: walls found by rays and box sweeps where the
// chips' bounding boxes say, events per known chip, and every wall gone with the map.
#include "engine/map/Map2D.h"
#include "engine/map/Map2DScript.h"
#include "engine/render/CommandSlot.h"
#include "engine/world/World2D.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "tests/support/MemoryFileIO.h"
#include "tests/support/TempDir.h"
#include "tools/lib/ChipFileWriter.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <cstring>

#include <BulletCollision/CollisionShapes/btBoxShape.h>

#include <tuple>

#include "sqrat/sqrat.h"

namespace {

using Mise::ChipLayout;

// Builds one chip record whose wall is given as left, top, width and height inside the chip, not
// as two corners: 0, 8, 32, 8 in a 32 x 16 chip covers rows 8 to 16. The bounds and the type are
// cut to 16 bits without a check, so arguments must fit.
Mise::TileInfo Chip(std::uint32_t id, int w, int h, int bl, int bt, int bw, int bh, int type) {
    Mise::TileInfo chip = Tools::ChipRecord(id, 1, 0, 0, w, h);
    chip.boundLeft = std::int16_t(bl), chip.boundTop = std::int16_t(bt);
    chip.boundWidth = std::int16_t(bw), chip.boundHeight = std::int16_t(bh);
    chip.boundType = std::int16_t(type);
    return chip;
}

// Runs src in the root table of vm; "" or the error.
std::string Map2DRunScript(HSQUIRRELVM vm, const char* src) {
    // The level is kept so that one settop at the end clears the closure and any error value,
    // whether the call succeeded or not.
    const SQInteger top = sq_gettop(vm);
    std::string error;
    // A failed compile pushes nothing, so the early return leaves the stack as it was.
    if (SQ_FAILED(sq_compilebuffer(vm, src, SQInteger(std::strlen(src)), "t", SQFalse)))
        return "compile";
    // The root table is the single argument of the call and becomes this in the script, so names
    // made with <- are there for the next script too.
    sq_pushroottable(vm);
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQFalse))) {
        sq_getlasterror(vm);
        const SQChar* text = nullptr;
        // A script may throw something other than a string; that still has to give a text that is
        // not empty, since empty means success.
        if (SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
            error = text;
        else
            error = "error";
    }
    sq_settop(vm, top);
    return error;
}

class Map2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The binders come before Load, which has to turn the type names in the document, such as
        // Map2DLayout, into objects.
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        // Chip 3: a 16 x 16 chip whose wall is its left half; chip 2: 32 x 16 with the lower
        // half as wall; chip 7: 32 x 32, all wall.
        Tools::ChipFileDescription file;
        file.chips = {Chip(3, 16, 16, 0, 0, 8, 16, 5), Chip(2, 32, 16, 0, 8, 32, 8, 6),
                      Chip(7, 32, 32, 0, 0, 32, 32, 7)};
        file.textures = {{1, "none.png"}};
        // Written before LoadResources, as the document's resource line names this file.
        ASSERT_TRUE(Tools::WriteChipFile("chips.bin", file));
        std::string error;
        const auto bytes = Tools::MiseDocumentBytes(
            "document stName=map\n"
            "resource ChipResource resourceID=1 stName=tiles stChipFile=chips.bin\n"
            "layer stName=map layerID=1 resourceID=1\n"
            "key beginFrame=0 activeLength=4\n"
            "layout Map2DLayout\n",
            error);
        ASSERT_EQ(error, "");
        TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
        doc = std::make_unique<Mise::MiseData>();
        ASSERT_TRUE(doc->Load(&io, 1));
        doc->LoadResources("", false);
        layer = doc->layers.at(0);
        layoutRef = layer->keyFrames.at(0)->layout;
        // An unchecked cast, right only because the document text above asks for a Map2DLayout.
        // Another layout type there needs another cast here.
        layout = static_cast<Mise::Map2DLayout*>(layoutRef.get());
        // Left half at 0..8; mirrored left half at 32..48 becomes 40..48; the lower half of
        // chip 2 turned by 90 degrees about (80, 8) spans 72..80 across and -8..24 down; the
        // unknown chip 9 makes nothing.
        layout->SetPlacements({Tools::Placement(3, 0, 0), Tools::Placement(3, 32, 0, -1.0f),
                               Tools::Placement(2, 64, 0, 1.0f, 1.0f, 90.0f),
                               Tools::Placement(9, 100, 0), Tools::Placement(7, 120, 60)});
        ASSERT_EQ(layout->SetLayer(layer), 0);
        world = std::make_shared<Tarn::World2D>();
        world->Init(0, 0, 0, 1280, 720, 0);
    }

    TestSupport::GameFolder folder;
    std::unique_ptr<Mise::MiseData> doc;
    Mise::LayerPtr layer;
    // A share of the layout beside the ones held through the document. A test that wants the
    // layout gone has to drop this, the layer and the document.
    Mise::LayoutPtr layoutRef;
    // A plain view of what layoutRef holds; tests set it to null before they let the owners go.
    Mise::Map2DLayout* layout = nullptr;
    std::shared_ptr<Tarn::World2D> world;
};

TEST_F(Map2DTest, RaysAndSweepsHitTheWallsTheChipsDescribe) {
    auto map = std::make_shared<Tarn::Map2D>();
    // The 1 is the walls' collision group, which the masked ray at the end of the test relies on.
    ASSERT_TRUE(map->CreateCollision(*layout, world, 1, 0, 0));
    ASSERT_EQ(map->CollisionGroups().size(), 1u);
    const auto& records = map->CollisionGroups()[0]->records;
    // Five placements but four walls, because chip 9 is not in the chip file.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(world->ObjectCount(), 4);
    for (const auto& r : records)
        EXPECT_EQ(r->user.kind, Tarn::CollisionUserRecord::TileBox);
    // The index carries the chip's bound type, not its id: placement 2 shows chip 2, whose type is
    // 6.
    EXPECT_EQ(records[2]->user.index, 6);
    EXPECT_EQ(records[2]->user.owner, layout->Placements()[2].get());

    struct Case {
        float x;
        bool hit;
        float top;
    } rays[] = {{4, true, 0},   {12, false, 0}, {34, false, 0},  {46, true, 0},
                {74, true, -8}, {82, false, 0}, {108, false, 0}, {130, true, 60}};
    // Rays run down the screen, from y -100 to 200, so they meet the upper edge of a wall. x 34 is
    // inside the mirrored chip but left of its wall at 40, x 74 meets the turned wall at -8, and x
    // 108 crosses the unknown chip.
    for (const Case& c : rays) {
        SCOPED_TRACE(c.x);
        btVector3 hit;
        EXPECT_EQ(world->RayTest(btVector3(c.x, -100, 0), btVector3(c.x, 200, 0), -1, &hit), c.hit);
        if (c.hit) {
            EXPECT_NEAR(hit.y(), c.top, 0.01);
        }
        // A 2 x 2 box swept down the same line stops a pixel above the wall.
        btBoxShape probe(btVector3(1, 1, 1));
        // With no margin the point of contact can be held to a hundredth of a pixel. The probe
        // reaches one pixel to each side, and each x stays further than that from a wall's edge:
        // 82 covers 81 to 83 while the turned wall ends at 80.
        probe.setMargin(0);
        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        from.setOrigin(btVector3(c.x, -100, 0));
        to.setOrigin(btVector3(c.x, 200, 0));
        btCollisionWorld::ClosestConvexResultCallback sweep(from.getOrigin(), to.getOrigin());
        // The return value says that the sweep was carried out, also where nothing was hit; the
        // hit itself is in the callback.
        ASSERT_TRUE(world->ConvexSweepTest(&probe, from, to, sweep));
        EXPECT_EQ(sweep.hasHit(), c.hit);
        if (sweep.hasHit()) {
            auto* user = static_cast<Tarn::CollisionUserRecord*>(
                sweep.m_hitCollisionObject->getUserPointer());
            EXPECT_EQ(user->kind, Tarn::CollisionUserRecord::TileBox);
            // This is the point on the wall, not the centre of the probe, so it compares with the
            // same number as the ray.
            EXPECT_NEAR(sweep.m_hitPointWorld.y(), c.top, 0.01);
        }
    }
    // Only queries whose mask meets group 1 see the walls.
    btVector3 hit;
    EXPECT_FALSE(world->RayTest(btVector3(4, -100, 0), btVector3(4, 200, 0), 2, &hit));

    map.reset();
    EXPECT_EQ(world->ObjectCount(), 0) << "every wall leaves with the map";
}

TEST_F(Map2DTest, WallsKeepTheirPlacementsAfterTheDocumentGoes) {
    auto map = std::make_shared<Tarn::Map2D>();
    ASSERT_TRUE(map->CreateCollision(*layout, world, 1, 0, 0));
    ASSERT_TRUE(map->CreateCollision(*layout, world, 1, 0, 0));
    // A second call adds a second group of four beside the first; it does not replace it.
    EXPECT_EQ(world->ObjectCount(), 8);
    layout = nullptr;
    layoutRef.reset();
    layer.reset();
    doc.reset();
    const auto& record = *map->CollisionGroups()[1]->records[3];
    // The placement is read after the document, the layer and the layout handle are gone, so the
    // wall's record must keep it alive.
    EXPECT_EQ(static_cast<ChipLayout*>(record.user.owner)->chipID, 7u);
    map.reset();
    EXPECT_EQ(world->ObjectCount(), 0);
}

TEST_F(Map2DTest, EventsReportKnownChipsLessTheMargins) {
    Tarn::Map2D map;
    EXPECT_EQ(std::make_tuple(map.left, map.top, map.right, map.bottom),
              std::make_tuple(0.0f, 0.0f, 1280.0f, 800.0f));
    // The fractions are dropped from the margins before they are subtracted. For the last chip 120
    // - 100 gives 20, whereas 120 - 100.7 cut afterwards would give 19.
    map.SetMargin(100.7f, 50.2f);
    std::vector<std::vector<int>> calls;
    map.CreateEvent(*layout, [&](std::uint32_t id, int x0, int y0, int x1, int y1) {
        calls.push_back({int(id), x0, y0, x1, y1});
    });
    // Each rectangle is the chip's full size at its placement, with no regard to walls, mirroring
    // or turning: chip 2 at 64 gives -36 to -4 across although it is turned by 90 degrees. Chip 9
    // gives no call.
    EXPECT_EQ(calls, (std::vector<std::vector<int>>{{3, -100, -50, -84, -34},
                                                    {3, -68, -50, -52, -34},
                                                    {2, -36, -50, -4, -34},
                                                    {7, 20, 10, 52, 42}}));
    // A table-less layout gives neither events nor walls.
    Mise::Map2DLayout bare;
    calls.clear();
    map.CreateEvent(bare, [&](std::uint32_t, int, int, int, int) { calls.push_back({}); });
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(map.CreateCollision(bare, world, 1, 0, 0));
}

TEST_F(Map2DTest, RenderSlotsViewTheMapUntilTheMapOrTheLayoutGoes) {
    auto slot = std::make_shared<Tarn::Renderer::CommandSlot>();
    auto map = std::make_shared<Tarn::Map2D>();
    map->ConnectRenderSlot(layoutRef, *slot, 0, 0, 0);
    map->ConnectRenderSlot(layoutRef, *slot, 1, 0, 0);
    EXPECT_EQ(slot->DrawerCount(), 2u);
    // The layer's offset moves the view. The first placement stands at 0, so it is drawn at 3, and
    // that value appears only once the slot has executed.
    layer->dst_x = 3;
    const auto& first = *layout->Placements()[0];
    slot->Execute();
    EXPECT_EQ(first.f_left, 3.0f) << "the view selected the placement";
    map.reset();
    EXPECT_EQ(slot->DrawerCount(), 0u) << "a destroyed map draws no more";

    auto other = std::make_shared<Tarn::Map2D>();
    other->ConnectRenderSlot(layoutRef, *slot, 0, 0, 0);
    layout = nullptr;
    layoutRef.reset();
    layer.reset();
    doc.reset();
    slot->Execute();
    // The drawer stays connected as long as the map lives, even without its layout, so executing
    // the slot has to cope with a layout whose owners have all let go.
    EXPECT_EQ(slot->DrawerCount(), 1u);
}

TEST_F(Map2DTest, WallsStayWherePlacementsWereWhenTheyChange) {
    auto map = std::make_shared<Tarn::Map2D>();
    ASSERT_TRUE(map->CreateCollision(*layout, world, 1, 0, 0));
    const auto& records = map->CollisionGroups()[0]->records;
    ASSERT_EQ(records.size(), 4u);
    // A bare pointer that is still compared after the placements are replaced; it stays good
    // because the wall's record holds the placement.
    const ChipLayout* walled = layout->Placements()[0].get();
    ASSERT_EQ(records[0]->user.owner, walled);
    auto wallAt = [&](float x) {
        btVector3 hit;
        return world->RayTest(btVector3(x, -100, 0), btVector3(x, 200, 0), -1, &hit);
    };

    // Boxes are not rebuilt: a moved placement leaves its wall where it was.
    ASSERT_TRUE(layout->SetChipLayout(0, 200, 0));
    // The moved chip would have its wall at 200 to 208, which x 204 would meet, yet the box still
    // stands at 0 to 8.
    EXPECT_TRUE(wallAt(4));
    EXPECT_FALSE(wallAt(204));
    // Replaced placements live on in the boxes that stand for them.
    layout->SetPlacements({Tools::Placement(7, 300, 0)});
    EXPECT_EQ(world->ObjectCount(), 4);
    EXPECT_EQ(records[0]->user.owner, walled);
    // The record points at the live placement, so its position is the new one and may differ from
    // where the box stands. Code that needs the wall's place must ask the box.
    EXPECT_EQ(static_cast<ChipLayout*>(records[0]->user.owner)->left, 200);
    EXPECT_FALSE(wallAt(310));
    // Walls for the new placements come from a new call only.
    ASSERT_TRUE(map->CreateCollision(*layout, world, 1, 0, 0));
    // Four old walls and one new one: the call adds to the map and clears nothing.
    EXPECT_EQ(world->ObjectCount(), 5);
    EXPECT_TRUE(wallAt(310));
    map.reset();
    EXPECT_EQ(world->ObjectCount(), 0);
}

TEST_F(Map2DTest, ScriptRenderSlotsDrawTheScriptsViewUntilTheMapGoes) {
    layout->PreArrangement();
    auto slot = std::make_shared<Tarn::Renderer::CommandSlot>();
    HSQUIRRELVM vm = sq_open(1024);
    {
        // The Sqrat objects live in an inner scope because they release their references through
        // the VM and must be gone before sq_close.
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        Tarn::RegisterMap2D(tarn);
        Tarn::Renderer::CommandSlot::Bind(vm);
        ASSERT_EQ(Mise::Map2DLayout::RegisterClass(vm), 0);
        sq_pushroottable(vm);
        sq_pushstring(vm, "layout", -1);
        // The script gets a pointer to the fixture's layout, which layoutRef keeps alive while
        // scripts use it.
        Sqrat::ClassType<Mise::Map2DLayout>::PushPointer(vm, layout);
        sq_newslot(vm, -3, SQFalse);
        sq_pushstring(vm, "slot", -1);
        Tarn::Renderer::CommandSlot::Push(vm, slot);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);

        // Arguments of the wrong kind connect nothing.
        EXPECT_EQ(Map2DRunScript(vm, "m <- tarn.Map2D(); m.right = 10;"
                                     "m.ConnectRenderSlot(12, slot, 0, 0, 0);"
                                     "m.ConnectRenderSlot(layout, 12, 0, 0, 0);"
                                     "m.ConnectRenderSlot(layout, slot, 0, -100, 0);"),
                  "");
        // Of the three calls only the last has a layout and a slot in the right places.
        EXPECT_EQ(slot->DrawerCount(), 1u);
        // The map's rectangle less the slot's x, 100 to 110 across, selects the placements
        // from 64 (the search margin is twice the widest chip) to 100.
        for (const auto& p : layout->Placements())
            p->f_left = -1;
        slot->Execute();
        std::vector<int> selected;
        for (const auto& p : layout->Placements())
            if (p->f_left >= 0) selected.push_back(p->left);
        // The rectangle is 0 to 10 less -100, that is 100 to 110. The widest chip is 32, so the
        // search begins at 100 - 64 = 36: the placement at 32 just misses it, 64 and 100 are in,
        // and 120 lies past the right edge. Chip 9 at 100 is selected even though its id is
        // unknown.
        EXPECT_EQ(selected, (std::vector<int>{64, 100}));

        // The variable held the only reference, and Squirrel counts references, so the map is
        // destroyed at once and not at some later collection.
        EXPECT_EQ(Map2DRunScript(vm, "m = null;"), "");
        EXPECT_EQ(slot->DrawerCount(), 0u) << "the map went with its script instance";
    }
    sq_close(vm);
}

TEST_F(Map2DTest, ScriptEventsCallTheClosureWithFiveArguments) {
    HSQUIRRELVM vm = sq_open(1024);
    {
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        Tarn::RegisterMap2D(tarn);
        ASSERT_EQ(Mise::Map2DLayout::RegisterClass(vm), 0);
        sq_pushroottable(vm);
        sq_pushstring(vm, "layout", -1);
        Sqrat::ClassType<Mise::Map2DLayout>::PushPointer(vm, layout);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
        auto run = [&](const char* src) { return Map2DRunScript(vm, src); };
        // The third argument is the closure's this. With null the script reaches its array through
        // ::calls; with env the bare name seen is found in that table. The last call has no
        // layout, so its closure, which would throw, must not run.
        EXPECT_EQ(run("calls <- [];"
                      "local m = tarn.Map2D(); m.SetMargin(100, 50);"
                      "m.CreateEvent(layout, function(id, x0, y0, x1, y1) {"
                      "  ::calls.append([id, x0, y0, x1, y1]); }, null);"
                      "if (calls.len() != 4) throw \"count \" + calls.len();"
                      "local last = calls[3];"
                      "if (last[0] != 7 || last[1] != 20 || last[2] != 10 || last[3] != 52 ||"
                      "    last[4] != 42) throw \"last\";"
                      "local env = { seen = 0 };"
                      "m.CreateEvent(layout, function(id, a, b, c, d) { seen++; }, env);"
                      "if (env.seen != 4) throw \"environment\";"
                      "m.CreateEvent(12, function(id, a, b, c, d) { throw \"called\"; }, null);"),
                  "");
        // The closure takes four values where five are passed. The failure comes back as an error
        // of CreateEvent itself, and so does an error thrown inside the closure.
        EXPECT_EQ(run("tarn.Map2D().CreateEvent(layout, function(id, a, b, c) {}, null);"),
                  "wrong number of parameters");
        EXPECT_EQ(run("tarn.Map2D().CreateEvent(layout, function(id, a, b, c, d) {"
                      "  throw \"stop\"; }, null);"),
                  "stop");
    }
    sq_close(vm);
}

} // namespace
