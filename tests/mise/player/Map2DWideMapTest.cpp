// Tile maps as the demo's data tool lays them out, row by row or column by column, wider than the
// screen: every row draws, at every scroll position, on a 1280 x 720 headless device; what a map
// cannot show is said.
#include "mise/layout/LayoutBinders.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace PlayerTest {
namespace {

using namespace port::d3d9;
using Mise::Map2DLayout;

constexpr int kScreenW = 1280, kScreenH = 720, kChip = 32, kRows = 23;

// Chip 1 is red, chip 2 green; rows take them in turn, so a row drawn in another row's place
// shows.
std::uint32_t RowColour(int row) {
    return row % 2 == 0 ? Red : Green;
}

class Map2DWideMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        ASSERT_TRUE(graphics.Ok());
    }

    // Writes a description for demodata, runs it in the game folder and loads the map it made.
    Map2DLayout* MakeMap(const std::string& placements, bool withPicture = true) {
        std::ofstream("stage.txt") << "picture tiles.png 64 32 0xFF0000\n"
                                      "fill 32 0 32 32 0x00FF00\n"
                                      "chips chips.bin\n"
                                      "chip 1 0 0 32 32\n"
                                      "chip 2 32 0 32 32\n"
                                      "map stage.mse\n"
                                   << placements;
        const TestSupport::ToolResult made = TestSupport::RunTool(
            "demodata",
            "stage.txt " + TestSupport::ShellQuote(std::filesystem::current_path().string()), true);
        EXPECT_EQ(made.status, 0) << made.out;
        if (!withPicture) std::filesystem::remove("tiles.png");
        doc = std::make_unique<Mise::MiseData>();
        if (!doc->LoadFromFile("stage.mse", false) || doc->layers.empty()) return nullptr;
        EXPECT_TRUE(doc->LoadResources("", false));
        layer = doc->layers.at(0);
        return static_cast<Map2DLayout*>(layer->keyFrames.at(0)->layout.get());
    }

    // Draws the view whose left edge is scroll and checks the middle of every cell on the
    // screen: the row's colour where the map has a chip, black past its right end.
    void ExpectWholeView(Map2DLayout& layout, int chipsARow, int scroll) {
        SCOPED_TRACE("scrolled to " + std::to_string(scroll));
        Mise::CMiseDX_VLCommon& back = graphics.Backend();
        back.Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        ASSERT_EQ(layout.UpdateView(float(scroll), 0, float(scroll + kScreenW), float(kScreenH)),
                  0);
        ASSERT_GE(back.BeginScene(), 0);
        ASSERT_EQ(layout.Draw(0, 0), 0);
        back.EndScene();
        const std::vector<std::uint32_t> pixels = graphics.Host().ReadPixels();
        ASSERT_EQ(pixels.size(), std::size_t(kScreenW) * kScreenH);
        for (int row = 0; row * kChip < kScreenH; ++row) {
            int wrong = 0;
            std::ostringstream first;
            for (int x = kChip / 2 - scroll % kChip; x < kScreenW; x += kChip) {
                const int y = std::min(row * kChip + kChip / 2, kScreenH - 1);
                const bool onMap = (x + scroll) / kChip < chipsARow && row < kRows;
                const std::uint32_t want = onMap ? RowColour(row) : Black;
                const std::uint32_t at = pixels[std::size_t(y) * kScreenW + std::size_t(x)];
                if (!ChannelsNear(at, want) && wrong++ == 0)
                    first << " first at x " << x << ": " << std::hex << at << " for " << want;
            }
            EXPECT_EQ(wrong, 0) << "row " << row << first.str();
        }
    }

    ModelTest::DocumentGraphics graphics{kScreenW, kScreenH};
    std::unique_ptr<Mise::MiseData> doc;
    Mise::LayerPtr layer;
};

// One `place` a row, left to right, top to bottom.
std::string RowByRow(int chipsARow) {
    std::string text;
    for (int row = 0; row < kRows; ++row)
        text += "place " + std::to_string(row % 2 + 1) + " 0 " + std::to_string(row * kChip) + " " +
                std::to_string(chipsARow) + " 32 0\n";
    return text;
}

TEST_F(Map2DWideMapTest, RowsWiderThanTheScreenDrawWholeAtEveryScroll) {
    for (int chipsARow : {42, 80}) {
        SCOPED_TRACE(std::to_string(chipsARow) + " chips a row");
        Map2DLayout* layout = MakeMap(RowByRow(chipsARow));
        ASSERT_TRUE(layout);
        const int far = chipsARow * kChip - kScreenW;
        // A map held away from its start from the first view, then scrolled both ways.
        for (int scroll : {far, 0, 16, 640, far / 2, far, 0})
            ExpectWholeView(*layout, chipsARow, scroll);
    }
}

TEST_F(Map2DWideMapTest, PlacementsInAnyOrderDrawWhole) {
    // Column by column from the right, each column bottom up, and the rows in reverse order.
    std::string columns, backwards;
    for (int col = 79; col >= 0; --col)
        for (int row = kRows - 1; row >= 0; --row)
            columns += "place " + std::to_string(row % 2 + 1) + " " + std::to_string(col * kChip) +
                       " " + std::to_string(row * kChip) + "\n";
    for (int row = kRows - 1; row >= 0; --row)
        backwards += "place " + std::to_string(row % 2 + 1) + " " + std::to_string(79 * kChip) +
                     " " + std::to_string(row * kChip) + " 80 -32 0\n";
    for (const std::string& placements : {columns, backwards}) {
        Map2DLayout* layout = MakeMap(placements);
        ASSERT_TRUE(layout);
        for (int scroll : {0, 640, 1280, 300})
            ExpectWholeView(*layout, 80, scroll);
    }
}

TEST_F(Map2DWideMapTest, AMissingPictureAndAnUnknownChipAreSaidOnce) {
    ::testing::internal::CaptureStderr();
    Map2DLayout* layout = MakeMap("place 1 0 0 3 32 0\nplace 9 0 32\nplace 2 0 64 3 32 0\n", false);
    const int views[][2] = {{0, 0}, {16, 0}, {0, 8}};
    if (layout) {
        for (const auto& v : views) {
            EXPECT_EQ(layout->UpdateView(float(v[0]), float(v[1]), 1280, 720), 0);
            EXPECT_EQ(layout->SetLayer(layer), 0);
        }
        EXPECT_EQ(layout->GetChipByPosition(8, 8), 0) << "the chips are placed all the same";
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(layout);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("kst: tiles.png: the picture of the chip file \"chips.bin\" that the tile "
                        "map \"map\" of stage.mse shows cannot be opened"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("kst: stage.mse: the tile map \"map\" places chip 9, which the chip file "
                        "\"chips.bin\" lacks"),
              std::string::npos)
        << said;
}

} // namespace
} // namespace PlayerTest
