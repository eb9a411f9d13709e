// The tile-map layout: arranging placements, the sorted search, chips under a point, the stored
// form, and what three views of a small map look like on the headless device.
#include "mise/layout/Map2DLayout.h"
#include "mise/graphics/TextureFile.h"
#include "mise/resource/TileResource.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"
#include "tools/lib/ChipFileWriter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace PlayerTest {
namespace {

using namespace port::d3d9;
using Mise::ChipLayout;
using Mise::Map2DLayout;
using ModelTest::DocumentGraphics;

// One layer, bound to the chip resource by resourceID 1, with a single key frame holding a
// Map2DLayout. Load depends on this shape when it takes layer 0 and key frame 0 and casts the
// layout. The 64 x 64 screen matches the pixel buffer that View returns.
const char* const MapDocument = R"(document stName=map screenWidth=64 screenHeight=64
resource ChipResource resourceID=1 stName=tiles stChipFile=chips.bin
layer stName=map layerID=1 resourceID=1
key beginFrame=0 activeLength=4
layout Map2DLayout
)";

// Chips 1 and 2 are the red and green halves of sheet.png (texture 30), chip 3 is blue.png
// (texture 31), chip 4 comes from unused.png (texture 32), which no placement shows; chip 7 is
// 32 x 32.
Tools::ChipFileDescription Chips() {
    Tools::ChipFileDescription file;
    file.version = 3;
    // There is no chip 9 here, and the tests place id 9 to get a placement whose chip is unknown.
    // Chip 7 serves for boxes and lookups; no test reads its pixels.
    file.chips = {{Tools::ChipRecord(1, 30, 0, 0, 16, 16)},
                  {Tools::ChipRecord(2, 30, 16, 0, 16, 16)},
                  {Tools::ChipRecord(3, 31, 0, 0, 16, 16)},
                  {Tools::ChipRecord(4, 32, 0, 0, 16, 16)},
                  {Tools::ChipRecord(7, 31, 0, 0, 32, 32)}};
    file.textures = {{30, "sheet.png"}, {31, "blue.png"}, {32, "unused.png"}};
    return file;
}

// The device and the picture and chip files are made once for the suite, while each test reads its
// own document. A test usually calls Load with its placements, then View to draw part of the map,
// and ExpectProbes to check single pixels of the result.
class Map2DLayoutTest : public VMFixture {
protected:
    static void SetUpTestSuite() {
        shared = new DocumentGraphics();
        // Without a device no files are written; SetUp then fails each test before its body runs.
        if (!shared->Ok()) return;
        Mise::TexturePicture sheet;
        sheet.width = 32;
        sheet.height = 16;
        sheet.bgra.resize(32 * 16 * 4);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // The colour is a packed integer with blue in the low byte, so taking bytes from
                // the bottom up gives B, G, R, A. The split at x = 16 matches the chip rectangles:
                // 0 to 15 is chip 1, 16 to 31 is chip 2.
                const std::uint32_t c = x < 16 ? Red : Green;
                std::uint8_t* px = &sheet.bgra[std::size_t(y * 32 + x) * 4];
                px[0] = std::uint8_t(c), px[1] = std::uint8_t(c >> 8);
                px[2] = std::uint8_t(c >> 16), px[3] = std::uint8_t(c >> 24);
            }
        Mise::WritePngFile("sheet.png", sheet);
        DocumentGraphics::WritePicture("blue.png", 16, 16, Blue);
        DocumentGraphics::WritePicture("unused.png", 16, 16, Blue);
        // MapDocument refers to this file by the same name, so the two have to change together.
        Tools::WriteChipFile("chips.bin", Chips());
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(graphics.Ok()); }

    // The map document with its chips read and these placements arranged.
    Map2DLayout& Load(std::vector<ChipLayout> placements) {
        // A second Load in the same test replaces doc and layer, so a layout reference from an
        // earlier call must not be used afterwards.
        doc = ReadDocument(MapDocument);
        // The expectation is non-fatal because gtest's ASSERT macros need a function returning
        // void, and this one returns the layout.
        EXPECT_TRUE(doc && doc->LoadResources("", false));
        layer = doc->layers.at(0);
        auto* layout = static_cast<Map2DLayout*>(layer->keyFrames.at(0)->layout.get());
        layout->SetPlacements(std::move(placements));
        EXPECT_EQ(layout->SetLayer(layer), 0);
        // Arranging comes last because it needs both inputs: the placements carry chip ids and
        // positions, while the chip sizes come from the resource reached through the layer.
        layout->PreArrangement();
        return *layout;
    }
    Mise::TileResource& Tiles() { return *static_cast<Mise::TileResource*>(layer->resource.get()); }

    std::vector<std::uint32_t> View(Map2DLayout& layout, float l, float t, float r, float b) {
        Mise::CMiseDX_VLCommon& back = graphics.Backend();
        // Clearing to black first is what lets a probe for Black mean that nothing was drawn
        // there, and keeps the picture of an earlier view out of this one.
        back.Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        // UpdateView chooses the chips for the rectangle and Draw puts them out, so the order
        // matters. The rectangle is in map units: with l = 16, a chip at x = 16 lands on pixel
        // column 0.
        EXPECT_EQ(layout.UpdateView(l, t, r, b), 0);
        EXPECT_GE(back.BeginScene(), 0);
        EXPECT_EQ(layout.Draw(0, 0), 0);
        back.EndScene();
        return graphics.Host().ReadPixels();
    }

    // A pixel of the 64 x 64 target and its expected colour. The coordinates are those of the
    // screen, not of the map, so they shift with the view.
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    static void ExpectProbes(const std::vector<std::uint32_t>& pixels,
                             const std::vector<Probe>& probes) {
        // The size is asserted before indexing, since each probe reads at y * 64 + x without a
        // bounds check of its own.
        ASSERT_EQ(pixels.size(), 64u * 64u);
        for (const Probe& p : probes) {
            const std::uint32_t at = pixels[std::size_t(p.y) * 64 + std::size_t(p.x)];
            EXPECT_PRED2(ChannelsNear, at, p.colour)
                << "at " << p.x << "," << p.y << ": " << std::hex << at;
        }
    }

    std::unique_ptr<Mise::MiseData> doc;
    Mise::LayerPtr layer;
    static inline DocumentGraphics* shared = nullptr;
    // Bound when gtest constructs the test object, which happens after SetUpTestSuite has set
    // shared and before TearDownTestSuite deletes it.
    DocumentGraphics& graphics = *shared;
};

// Scaling works about the centre of the chip. Chip 7 at (100, 50) has its centre at (116, 66);
// scaled by 2 and 0.5 it measures 64 x 16, so its box starts at 116 - 32 = 84 and 66 - 8 = 58. A
// negative scale leaves the box as it was. Turned by 45 degrees, the side becomes 32 * 1.414,
// about 45.
TEST_F(Map2DLayoutTest, ArrangementGivesBoxesOrderAndMargins) {
    struct Case {
        const char* name;
        ChipLayout placement;
        int boxLeft, boxTop, boxWidth, boxHeight;
    } cases[] = {
        {"plain", Tools::Placement(7, 100, 50), 100, 50, 32, 32},
        {"scaled", Tools::Placement(7, 100, 50, 2.0f, 0.5f), 84, 58, 64, 16},
        {"mirrored", Tools::Placement(7, 100, 50, -1.0f, 1.0f), 100, 50, 32, 32},
        // The diagonal of a 32 x 32 square about its centre (116, 66).
        {"rotated 45", Tools::Placement(7, 100, 50, 1.0f, 1.0f, 45.0f), 93, 43, 45, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map2DLayout& layout = Load({c.placement});
        const ChipLayout& p = *layout.Placements().at(0);
        // One unit of tolerance absorbs the rounding of the rotated case, whose exact left edge is
        // about 93.4.
        EXPECT_NEAR(p.boundLeft, c.boxLeft, 1);
        EXPECT_NEAR(p.boundTop, c.boxTop, 1);
        EXPECT_NEAR(p.boundWidth, c.boxWidth, 1);
        EXPECT_NEAR(p.boundHeight, c.boxHeight, 1);
        // With a single placement the search margin is twice its box width, 64 for the plain case,
        // and the map's extent is that box alone.
        EXPECT_EQ(layout.maxChipWidth, p.boundWidth * 2);
        EXPECT_EQ(layout.mapChipLeft, p.boundLeft);
        EXPECT_EQ(layout.mapChipRight, p.boundLeft + p.boundWidth);
    }

    Map2DLayout& layout = Load({Tools::Placement(1, 40, 0), Tools::Placement(9, 5, 5),
                                Tools::Placement(1, 0, 30), Tools::Placement(1, 0, 10)});
    std::vector<std::pair<int, int>> order;
    for (const auto& p : layout.Placements())
        order.push_back({p->left, p->top});
    // The order is by left first, then by top, so (0, 10) comes before (0, 30). The unknown chip
    // at (5, 5) keeps its place in the list.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 10}, {0, 30}, {5, 5}, {40, 0}}));
    // The rightmost edge is the 16-wide chip at x = 40, giving 56.
    EXPECT_EQ(layout.GetRight(), 56);
}

TEST_F(Map2DLayoutTest, ChipsUnderAPointAndLookupsLeaveTheTable) {
    Map2DLayout& layout = Load({Tools::Placement(7, 100, 50), Tools::Placement(9, 300, 50)});
    struct Case {
        // The box covers 100 to 131 across and 50 to 81 down: its left and top edges belong to it,
        // while 132 and 82 are already outside. The last point lies near the placement of unknown
        // chip 9, which has no area to hit.
        int x, y, index;
    } cases[] = {{110, 60, 0}, {100, 50, 0},  {131, 81, 0}, {132, 60, -1},
                 {99, 60, -1}, {110, 82, -1}, {305, 55, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(layout.GetChipByPosition(c.x, c.y), c.index) << c.x << "," << c.y;
    // Counted before the lookups, so that a lookup which inserted a record for chip 9 would show
    // as a larger table.
    const std::size_t chips = Tiles().GetChipTable()->chips.size();
    std::vector<Map2DLayout::Collected> found;
    ASSERT_EQ(layout.CollectChips(found, 0, 0, 1000, 1000), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[1].chip) << "an unknown chip is reported as none";
    EXPECT_EQ(Tiles().GetChipTable()->chips.size(), chips) << "looking up never adds a record";

    // Moving a placement drops its sprite; its new place answers.
    EXPECT_TRUE(layout.SetChipLayout(0, 10, 10));
    layout.PreArrangement();
    // The box now covers 10 to 41 on both axes. Sorting again keeps the moved placement at index
    // 0, since 10 is still left of 300.
    EXPECT_EQ(layout.GetChipByPosition(20, 20), 0);
    // With two placements, index 2 is the first one out of range and the move is refused.
    // GetChipID reports such an index as -1, but still gives the stored id of an unknown chip.
    EXPECT_FALSE(layout.SetChipLayout(2, 0, 0));
    EXPECT_EQ(layout.GetChipID(1), 9);
    EXPECT_EQ(layout.GetChipID(5), -1);
}

TEST_F(Map2DLayoutTest, SortedSearchFromAHintFindsWhatAFullScanFinds) {
    std::vector<ChipLayout> grid;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            grid.push_back(Tools::Placement(1 + std::uint32_t((x + y) % 3), x * 16, y * 16));
    Map2DLayout& layout = Load(grid);
    const int views[][4] = {{0, 0, 64, 64},      {100, 40, 164, 104}, {200, 200, 264, 264},
                            {40, 100, 104, 164}, {300, 0, 364, 64},   {-50, -50, 10, 10}};
    // The hint is carried from view to view, so each search starts where the last one ended,
    // including jumps back to the left such as from x = 300 to x = -50.
    int hint = 0;
    for (const auto& v : views) {
        SCOPED_TRACE(v[0]);
        std::vector<Map2DLayout::Collected> hinted, full;
        int count = 0;
        ASSERT_EQ(layout.CollectChips(hinted, v[0], v[1], v[2], v[3], &count, &hint), 0);
        // The number of results is taken from count, and the vector is cut to it before the
        // comparison.
        hinted.resize(std::size_t(count));
        std::vector<int> expect;
        for (std::size_t i = 0; i < layout.Placements().size(); ++i) {
            const auto& p = *layout.Placements()[i];
            // A placement is matched by its unscaled corner, so the window reaches one margin
            // beyond the view to the left and above. Chips of 16 give a margin of 32: the view
            // from (100, 40) to (164, 104) takes lefts from 68 to 164 and tops from 8 to 104,
            // which is columns 80 to 160 and rows 16 to 96, 36 placements.
            if (p.left >= v[0] - layout.maxChipWidth && p.left <= v[2] &&
                p.top >= v[1] - layout.maxChipHeight && p.top <= v[3])
                expect.push_back(int(i));
        }
        std::vector<int> got;
        for (const auto& c : hinted)
            got.push_back(c.index);
        EXPECT_EQ(got, expect);
        if (!expect.empty()) {
            // The hint handed back is the index of the first match, so it is compared only when
            // there is one.
            EXPECT_EQ(hint, expect.front());
        }
    }
}

// The selection of a walk over every placement from the hint, the layout's search before it
// jumped within columns: indices in order and the hint it hands back.
std::pair<std::vector<int>, int> WalkEveryPlacement(const Map2DLayout& layout, int l, int t, int r,
                                                    int b, int h) {
    const auto& all = layout.Placements();
    const int n = int(all.size());
    // The margins are subtracted in 64 bits, so a view near the lower end of int cannot overflow.
    const std::int64_t minX = std::int64_t(l) - layout.maxChipWidth;
    const std::int64_t minY = std::int64_t(t) - layout.maxChipHeight;
    auto x = [&](int i) { return std::int64_t(all[std::size_t(i)]->left); };
    auto fits = [&](int i) {
        const std::int64_t y = all[std::size_t(i)]->top;
        return x(i) >= minX && x(i) <= r && y >= minY && y <= b;
    };
    std::vector<int> got;
    // This value is what the caller gets back when nothing matches.
    int hint = 0;
    bool forward = true, backward = false, found = false;
    // A hint of 0, a negative one or one past the end means a plain forward walk from the first
    // placement. Otherwise the column of the hinted placement decides: right of the view walks
    // back only, left of the window walks forward only, and inside it both ways.
    if (h > 0 && h < n) {
        forward = x(h) <= r;
        backward = x(h) >= minX;
    } else {
        h = 0;
    }
    if (backward) {
        // When the forward walk runs too, this one starts at h - 1 so that h is not taken twice.
        // Matches go in at the front to keep the indices rising, and the last one found is the
        // lowest, so it becomes the hint. Stopping at the first column left of the window is
        // correct only while the list is sorted by left.
        for (int i = forward ? h - 1 : h; i >= 0 && x(i) >= minX; --i)
            if (fits(i)) got.insert(got.begin(), i), hint = i, found = true;
    }
    if (forward) {
        for (int i = h; i < n && x(i) <= r; ++i)
            if (fits(i)) {
                // A hint from the backward walk stays, because its index is lower than any found
                // here.
                if (!found) hint = i, found = true;
                got.push_back(i);
            }
    }
    return {got, hint};
}

// Every placement near a view, in the placements' order.
std::vector<int> ScanEveryPlacement(const Map2DLayout& layout, int l, int t, int r, int b) {
    // Neither a hint nor the sort order plays a part here, so the result also holds after
    // placements have moved out of order.
    std::vector<int> got;
    const auto& all = layout.Placements();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::int64_t x = all[i]->left, y = all[i]->top;
        if (x >= std::int64_t(l) - layout.maxChipWidth && x <= r &&
            y >= std::int64_t(t) - layout.maxChipHeight && y <= b)
            got.push_back(int(i));
    }
    return got;
}

TEST_F(Map2DLayoutTest, SearchJumpsWithinColumnsAndFollowsMoves) {
    // Columns of 60 rows, far taller than the views.
    std::vector<ChipLayout> grid;
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 60; ++y)
            grid.push_back(Tools::Placement(1 + std::uint32_t((x + y) % 3), x * 16, y * 16));
    // Once arranged, index = column * 60 + row. Hints 59 and 61 therefore lie on either side of
    // the first column's end, 479 is the last placement and 480 is out of range.
    Map2DLayout& layout = Load(grid);
    ASSERT_EQ(Map2DLayout::RegisterClass(vm), 0);
    sq_pushroottable(vm);
    sq_pushstring(vm, "map", -1);
    // The pointer itself is pushed, so the script variable map works on this very layout. The new
    // slot takes the name and the instance off the stack, and the pop removes the root table.
    Sqrat::ClassType<Map2DLayout>::PushPointer(vm, &layout);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    // The views include one that starts above the map, one a single unit wide, and one so far to
    // the left that nothing matches.
    const int views[][4] = {{0, 0, 64, 64},    {16, 300, 80, 364}, {0, 900, 200, 1000},
                            {40, -90, 90, 10}, {60, 500, 61, 501}, {-400, 0, -200, 64}};
    const int hints[] = {0, 1, 59, 61, 130, 200, 479, 480};
    // Arranged, the search hands back what the walk over every placement does, hint included;
    // moved out of order, every placement that qualifies, in the placements' order (a walk over
    // the list stops at the first placement past the view and misses the rest).
    const auto compare = [&](const char* stage, bool arranged) {
        SCOPED_TRACE(stage);
        for (const auto& v : views)
            for (const int h : hints) {
                SCOPED_TRACE(testing::Message() << v[0] << "," << v[1] << " hint " << h);
                std::vector<Map2DLayout::Collected> got;
                // CollectChips writes to the hint, so each search gets a fresh copy and the
                // starting value h stays available for the walk.
                int count = 0, hint = h;
                ASSERT_EQ(layout.CollectChips(got, v[0], v[1], v[2], v[3], &count, &hint), 0);
                got.resize(std::size_t(count));
                std::vector<int> indices;
                for (const auto& c : got)
                    indices.push_back(c.index);
                if (arranged) {
                    const auto expect = WalkEveryPlacement(layout, v[0], v[1], v[2], v[3], h);
                    EXPECT_EQ(indices, expect.first);
                    EXPECT_EQ(hint, expect.second);
                }
                EXPECT_EQ(indices, ScanEveryPlacement(layout, v[0], v[1], v[2], v[3]));
            }
    };
    compare("arranged", true);
    // Moves that break the order of a column, out of order across columns, through the layout
    // and through scripts, each seen by the next search without arranging again.
    EXPECT_TRUE(layout.SetChipLayout(70, 16, 0));
    // Index 130 is in column 2 at x = 32. Its new left of 96 is that of column 6, while its index
    // stays among those of column 2.
    EXPECT_TRUE(layout.SetChipLayout(130, 96, 320));
    compare("moved by the layout", false);
    // Three ways of moving from a script: top alone, left alone, and the fractional f_left. Index
    // 200 comes from column 3 and index 300 from column 5.
    EXPECT_EQ(Run("map.GetChipLayout(5).top = 950; map.GetChipLayout(200).left = 0;"
                  "map.GetChipLayout(300).f_left = 33.5;"),
              "");
    EXPECT_EQ(layout.Placements()[5]->top, 950);
    compare("moved by a script", false);
    // The walk relies on sorted placements, so the list is arranged before it serves as the
    // reference again.
    layout.PreArrangement();
    compare("arranged again", true);
}

TEST_F(Map2DLayoutTest, StoredFormKeepsPlacementsAndSkipsLongerRecords) {
    Map2DLayout& layout =
        Load({Tools::Placement(7, 100, 50, 2.0f, 1.0f, 30.0f), Tools::Placement(1, 0, 0)});
    layout.scale = 3.0f;
    TestSupport::MemoryFileIO out;
    ASSERT_TRUE(layout.Save(&out));
    // Saving must leave the layout's own scale as it was; the copy read back below starts with 1
    // all the same.
    EXPECT_EQ(layout.scale, 3.0f);
    std::vector<std::uint8_t> bytes = out.Bytes();

    Map2DLayout back;
    TestSupport::MemoryFileIO in(bytes);
    ASSERT_TRUE(back.Load(&in, 1));
    EXPECT_EQ(back.scale, 1.0f);
    ASSERT_EQ(back.Placements().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const ChipLayout& a = *layout.Placements()[i];
        const ChipLayout& b = *back.Placements()[i];
        EXPECT_EQ(b.chipID, a.chipID);
        EXPECT_EQ(b.left, a.left);
        EXPECT_EQ(b.scaleX, a.scaleX);
        EXPECT_EQ(b.rotation, a.rotation);
        EXPECT_EQ(b.boundWidth, a.boundWidth);
        // The id follows the position in the list, and a placement just read is visible and fully
        // opaque.
        EXPECT_EQ(b.layoutID, int(i));
        EXPECT_TRUE(b.visible);
        EXPECT_EQ(b.alpha, 1.0f);
    }

    // Records of 84 and 100 bytes: the positions behind the stored part are read, the rest
    // skipped, so the next record starts where it should.
    const std::size_t record = bytes.size() - 2 * 40;
    // Here record is the offset of the first placement record: the stream ends with two records of
    // 40 bytes each.
    for (std::uint32_t size : {84u, 100u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> longer(bytes.begin(), bytes.begin() + std::ptrdiff_t(record));
        // The four bytes just before the records hold the size of one record, so the header has to
        // announce the longer size.
        std::memcpy(&longer[record - 4], &size, 4);
        for (int i = 0; i < 2; ++i) {
            std::vector<std::uint8_t> r(size, 0);
            // The first 40 bytes are the stored record unchanged and the rest is zero, apart from
            // the float at offset 76. That float ends at byte 80, so both sizes have room for it.
            std::memcpy(r.data(), &bytes[record + std::size_t(i) * 40], 40);
            const float renderLeft = 7.5f + float(i);
            std::memcpy(&r[76], &renderLeft, 4);
            longer.insert(longer.end(), r.begin(), r.end());
        }
        Map2DLayout read;
        TestSupport::MemoryFileIO io(longer);
        ASSERT_TRUE(read.Load(&io, 1));
        ASSERT_EQ(read.Placements().size(), 2u);
        // The second placement is the one checked, because it comes out right only if the first
        // record was passed over in its full length. Its renderLeft was written as 7.5 + 1.
        EXPECT_EQ(read.Placements()[1]->chipID, layout.Placements()[1]->chipID);
        EXPECT_EQ(read.Placements()[1]->renderLeft, 8.5f);
    }

    // A count the stream cannot hold, and a cut record.
    std::vector<std::uint8_t> damaged = bytes;
    const std::uint32_t huge = 0x10000000;
    // The count sits in the four bytes before the record size. That many records would need
    // gigabytes, so Load has to refuse it.
    std::memcpy(&damaged[record - 8], &huge, 4);
    Map2DLayout bad;
    TestSupport::MemoryFileIO hugeIo(damaged);
    EXPECT_FALSE(bad.Load(&hugeIo, 1));
    // One byte short, the second record has 39 of its 40 bytes, and the whole load fails.
    TestSupport::MemoryFileIO cut({bytes.begin(), bytes.end() - 1});
    EXPECT_FALSE(bad.Load(&cut, 1));
}

TEST_F(Map2DLayoutTest, ThreeViewsDrawTheirChipsAndLoadOnlyUsedTextures) {
    // Emptied before Load, because the paths are recorded while the textures load.
    graphics.Backend().tried.clear();
    Map2DLayout& layout = Load({Tools::Placement(1, 0, 0), Tools::Placement(2, 16, 0),
                                Tools::Placement(3, 32, 16), Tools::Placement(1, 48, 48),
                                Tools::Placement(9, 0, 32), Tools::Placement(2, 200, 200)});
    const auto& table = *Tiles().GetChipTable();
    // The flags follow the order of the texture list: sheet.png and blue.png are used by
    // placements, while unused.png belongs to chip 4, which is not placed.
    EXPECT_EQ(table.textureInUse, (std::vector<bool>{true, true, false}));
    const auto& tried = graphics.Backend().tried;
    EXPECT_EQ(
        std::count_if(tried.begin(), tried.end(),
                      [](const std::string& p) { return p.find("unused") != std::string::npos; }),
        0);

    // The drawn count is that of the selection with its margin, not of the visible chips. In the
    // second view the red chip at (0, 0) ends where the view begins at x = 16, yet it is one of
    // the four. The unknown chip 9 is never counted. Probes shift with the view: the blue chip at
    // x = 32 covers pixels 16 to 31.
    struct Case {
        float l, t, r, b;
        std::size_t drawn;
        std::vector<Probe> probes;
    } cases[] = {
        {0,
         0,
         64,
         64,
         4,
         {{8, 8, Red},
          {24, 8, Green},
          {40, 24, Blue},
          {56, 56, Red},
          {8, 40, Black},
          {40, 8, Black}}},
        {16, 0, 80, 64, 4, {{8, 8, Green}, {24, 24, Blue}, {40, 56, Red}, {56, 8, Black}}},
        {180, 180, 244, 244, 1, {{28, 28, Green}, {8, 8, Black}, {50, 50, Black}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        const auto pixels = View(layout, c.l, c.t, c.r, c.b);
        EXPECT_EQ(layout.DrawList().size(), c.drawn);
        ExpectProbes(pixels, c.probes);
    }
    // Placements far from every view never built a sprite.
    EXPECT_TRUE(layout.Placements().at(5)->sprite);
    for (const auto& p : layout.Placements()) {
        if (p->chipID == 9) {
            EXPECT_FALSE(p->sprite) << "an unknown chip has no picture";
        }
    }

    // A new chip rectangle shows at once; a hidden layer draws nothing.
    EXPECT_TRUE(layout.SetChipRect(1, 16, 0, 16, 16));
    ExpectProbes(View(layout, 0, 0, 64, 64), {{8, 8, Green}, {56, 56, Green}});
    layer->visible = false;
    ExpectProbes(View(layout, 0, 0, 64, 64), {{8, 8, Black}, {24, 8, Black}});
    layer->visible = true;
    // The player's own update selects nothing.
    EXPECT_EQ(layout.Update(), 0);
    EXPECT_TRUE(layout.DrawList().empty());
}

TEST_F(Map2DLayoutTest, ScriptPlacementsReferToThePlacementsThemselves) {
    Map2DLayout& layout = Load({Tools::Placement(7, 100, 50), Tools::Placement(1, 0, 0)});
    ASSERT_EQ(Map2DLayout::RegisterClass(vm), 0);
    sq_pushroottable(vm);
    sq_pushstring(vm, "map", -1);
    Sqrat::ClassType<Map2DLayout>::PushPointer(vm, &layout);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    // Sorting puts chip 1 at index 0 and chip 7 at index 1, so the right edge is 100 + 32 = 132.
    // Setting f_left to 12.7 moves left to 12, while f_top leaves top at 50. The box then covers
    // 12 to 43 across and 50 to 81 down, and (20, 60) finds it without a new arrangement.
    EXPECT_EQ(
        Run("if (map.chipCount != 2 || map.left != 0 || map.right != 132) throw \"counts\";"
            "if (map.GetChipLayout(2) != null || map.GetChipLayout(-1) != null) throw \"range\";"
            "local p = map.GetChipLayout(1);"
            "if (p.chipID != 7 || p.left != 100) throw \"read\";"
            "p.f_left = 12.7; p.f_top = 5.5;"
            "if (p.left != 12 || p.top != 50) throw \"f_left\";"
            "if (map.GetChipByPosition(20, 60) != 1) throw \"moved\";"
            "kept <- map.GetChipLayout(1);"
            // Placements come from a map only: one made from their class would name none.
            "local refused = false;"
            "try { map.GetChipLayout(1).getclass()().chipID; } catch (e) { refused = true; }"
            "if (!refused) throw \"made\";"),
        "");
    EXPECT_EQ(layout.Placements()[1]->left, 12);
    // The layout drops its placements while the script still holds one. It must stay readable and
    // writable, so the script's hold has to keep the placement alive.
    layout.SetPlacements({});
    EXPECT_EQ(Run("if (kept.chipID != 7) throw \"kept\"; kept.left = 3;"), "");
}

TEST_F(Map2DLayoutTest, ChipsSharingATextureGoOutTogetherInTheirOrder) {
    // Sorted by position the draw order is red, red (texture 30), blue (31), green, green (30):
    // three runs, and blue lies between the red and the green chips it overlaps.
    Map2DLayout& layout =
        Load({Tools::Placement(1, 0, 0), Tools::Placement(3, 4, 0), Tools::Placement(2, 8, 0),
              Tools::Placement(1, 0, 32), Tools::Placement(2, 16, 32)});
    int& draws = graphics.Backend().draws;
    // Reset after loading, so that the count covers this one view.
    draws = 0;
    const auto pixels = View(layout, 0, 0, 64, 64);
    EXPECT_EQ(draws, 3);
    // The overlaps prove the order: blue starts at x = 4 and covers red at pixel 6, and green
    // starts at x = 8 and covers blue at pixel 10. Drawing both runs of texture 30 together would
    // put blue on top.
    ExpectProbes(pixels, {{2, 8, Red},
                          {6, 8, Blue},
                          {10, 8, Green},
                          {22, 8, Green},
                          {26, 8, Black},
                          {2, 40, Red},
                          {18, 40, Green},
                          {40, 40, Black}});

    // Sprites outlive the arrangement that let the chip table go, and later views; a new read
    // of the chip file builds them again.
    std::vector<std::shared_ptr<Mise::Sprite>> built;
    // Holding the old sprites keeps them alive, so a rebuilt sprite cannot reuse an old address
    // and the final inequality is meaningful.
    for (const auto& p : layout.Placements())
        built.push_back(p->sprite);
    EXPECT_EQ(std::count(built.begin(), built.end(), nullptr), 0);
    View(layout, 0, 0, 64, 64);
    for (std::size_t i = 0; i < built.size(); ++i)
        EXPECT_EQ(layout.Placements()[i]->sprite, built[i]) << i;
    // The new table's textures load once they are marked.
    ASSERT_TRUE(Tiles().LoadChips(""));
    for (std::uint32_t id : {30u, 31u})
        Tiles().SetTextureInUse(id, true);
    ASSERT_TRUE(Tiles().LoadTextures(""));
    ExpectProbes(View(layout, 0, 0, 64, 64), {{6, 8, Blue}, {10, 8, Green}});
    for (std::size_t i = 0; i < built.size(); ++i)
        EXPECT_NE(layout.Placements()[i]->sprite, built[i]) << i;
}

TEST_F(Map2DLayoutTest, CullingFollowsTheCurringTypeAndStatesAreRestored) {
    // A mirrored quad turns its winding round, so each culling mode hides one of the two.
    struct Case {
        int curringType;
        float scaleX;
        // Type 0 shows both windings, type 1 hides the mirrored quad and type 2 the unmirrored
        // one. Black means the chip was culled and the cleared target shows.
        std::uint32_t colour;
    } cases[] = {{0, 1.0f, Red},    {0, -1.0f, Red},  {1, 1.0f, Red},
                 {1, -1.0f, Black}, {2, 1.0f, Black}, {2, -1.0f, Red}};
    Mise::CMiseDX_VLCommon& back = graphics.Backend();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curringType << " " << c.scaleX);
        Map2DLayout& layout = Load({Tools::Placement(1, 0, 0, c.scaleX, 1.0f)});
        layout.curringType = c.curringType;
        // Depth test and depth write are switched on in different cases, so mixing up the two
        // states would be noticed.
        layout.zTestEnable = c.curringType == 1;
        layout.zWriteEnable = c.curringType == 2;
        // These three states are set to known values just before the view, so the checks after it
        // show whether drawing put them back.
        back.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        back.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        back.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        ExpectProbes(View(layout, 0, 0, 64, 64), {{8, 8, c.colour}});
        EXPECT_EQ(back.GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
        EXPECT_EQ(back.GetSamplerState(0, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
        EXPECT_EQ(back.GetSamplerState(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
        // The depth states stay as the layout set them.
        EXPECT_EQ(back.GetRenderState(D3DRS_ZENABLE), DWORD(layout.zTestEnable));
        EXPECT_EQ(back.GetRenderState(D3DRS_ZWRITEENABLE), DWORD(layout.zWriteEnable));
    }
    // The device is shared by the whole suite, so the states changed here are reset for the tests
    // that follow.
    back.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    back.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    back.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    back.SetZState(false, false);
}

TEST_F(Map2DLayoutTest, ClonesCopyPlacementsAndShareSprites) {
    Map2DLayout& layout = Load({Tools::Placement(1, 0, 0), Tools::Placement(3, 16, 16)});
    layout.alpha = 0.5f;
    layout.blend = 2;
    layout.curringType = 1;
    // The view builds the sprites before cloning. Without it the sprite comparison below could
    // pass with two null pointers.
    View(layout, 0, 0, 64, 64);
    Mise::LayoutPtr copy = layout.Clone();
    ASSERT_TRUE(copy);
    auto& clone = static_cast<Map2DLayout&>(*copy);
    EXPECT_EQ(clone.alpha, 0.5f);
    EXPECT_EQ(clone.blend, 2);
    EXPECT_EQ(clone.curringType, 1);
    EXPECT_EQ(clone.maxChipWidth, layout.maxChipWidth);
    ASSERT_EQ(clone.Placements().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(clone.Placements()[i], layout.Placements()[i]) << "a placement of its own";
        EXPECT_EQ(clone.Placements()[i]->left, layout.Placements()[i]->left);
        EXPECT_EQ(clone.Placements()[i]->sprite, layout.Placements()[i]->sprite);
    }
    // The clone already names the same layer, yet it is bound again below before it draws.
    EXPECT_EQ(clone.GetLayer(), layer);

    // Bound again to the layer, the clone finds the tile resource on its first view, and its
    // placements move alone.
    ASSERT_EQ(clone.SetLayer(layer), 0);
    EXPECT_EQ(clone.GetTileResource(), nullptr);
    // Full alpha lets the probes compare with pure colours. It is set on the clone alone, as is
    // the move, which takes the blue chip from (16, 16) to (40, 40) and leaves pixel (24, 24)
    // black.
    clone.alpha = 1.0f;
    EXPECT_TRUE(clone.SetChipLayout(1, 40, 40));
    ExpectProbes(View(clone, 0, 0, 64, 64), {{8, 8, Red}, {48, 48, Blue}, {24, 24, Black}});
    EXPECT_EQ(clone.GetTileResource(), &Tiles());
    EXPECT_EQ(layout.Placements()[1]->left, 16);
}

TEST_F(Map2DLayoutTest, ChipRectangleChangesReachEveryLayoutOfTheResource) {
    // Two layers refer to the same resourceID, so both layouts take their chips from one tile
    // resource.
    doc = ReadDocument(R"(document stName=map screenWidth=64 screenHeight=64
resource ChipResource resourceID=1 stName=tiles stChipFile=chips.bin
layer stName=a layerID=1 resourceID=1
key beginFrame=0 activeLength=4
layout Map2DLayout
layer stName=b layerID=2 resourceID=1
key beginFrame=0 activeLength=4
layout Map2DLayout
)");
    ASSERT_TRUE(doc && doc->LoadResources("", false));
    std::vector<Map2DLayout*> layouts;
    for (const Mise::LayerPtr& l : doc->layers) {
        auto* m = static_cast<Map2DLayout*>(l->keyFrames.at(0)->layout.get());
        m->SetPlacements({Tools::Placement(1, 0, 0), Tools::Placement(3, 16, 0)});
        ASSERT_EQ(m->SetLayer(l), 0);
        m->PreArrangement();
        layouts.push_back(m);
    }
    ASSERT_EQ(layouts.size(), 2u);
    // Both layouts are drawn before the change, so each already has sprites for the old rectangle
    // and the change has to reach those too.
    for (Map2DLayout* m : layouts)
        ExpectProbes(View(*m, 0, 0, 64, 64), {{8, 8, Red}, {24, 8, Blue}});
    // Chip 1 now shows the green half of the sheet in both layouts; chip 3 is untouched.
    EXPECT_TRUE(layouts[0]->SetChipRect(1, 16, 0, 16, 16));
    for (Map2DLayout* m : layouts) {
        SCOPED_TRACE(m == layouts[0] ? "changed through" : "sharing");
        ExpectProbes(View(*m, 0, 0, 64, 64), {{8, 8, Green}, {24, 8, Blue}});
    }
    // The change is refused for a chip the table lacks, and also for a layout that was never bound
    // to a layer.
    EXPECT_FALSE(layouts[1]->SetChipRect(9, 0, 0, 16, 16)) << "an unknown chip";
    Map2DLayout bare;
    EXPECT_FALSE(bare.SetChipRect(1, 0, 0, 16, 16)) << "no tile resource";
}

} // namespace
} // namespace PlayerTest
