// What a document's scripts make while it is staged, as an author's HUD makes it: a text layer
// and a picture layer made by the document's own Init are drawn, and show what the script sets,
// while the game steps the document's time once an update; pictures made and deleted over and
// over, or left to the end of the stage, give back what they held.
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/script/ScriptHostFixture.h"
#include "tests/support/AllocationWatch.h"

#include <functional>

namespace ScriptHostTest {
namespace {

using ModelTest::DocumentGraphics;
using namespace port::d3d9;

constexpr std::uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000;

// A HUD that makes its score text and its marker picture at run time. Its time is the game's
// to step.
const char* const Hud = R"(document stName=hud screenWidth=64 screenHeight=64 loop=0
script
function Init() {
    local score = pl.CreateLayerString("score", false);
    score.dst_x = 2; score.dst_y = 2;
    local text = score.layout;
    text.baseR = 255; text.baseG = 255; text.baseB = 255;
    text.fontHeight = 16;
    said <- text.SetText("10");
    local marker = pl.CreateLayer2D("marker", false);
    marker.AssociateResource(pl.CreateResource2D("marker.png"));
    marker.dst_x = 40; marker.dst_y = 40;
}
end
)";

// A document that draws the picture the test's script keeps as ::shown, at the top left.
const char* const Gallery = R"(document stName=gallery screenWidth=64 screenHeight=64
script
function Draw() { if (::shown != null) pl.BitBlt(0, 0, 16, 16, ::shown, 0, 0, 0, 1.0); }
end
)";

class RunTimeObjects : public ScriptHost {
protected:
    void SetUp() override {
        ASSERT_TRUE(graphics.Ok());
        std::string error;
        ASSERT_TRUE(Tools::WriteMiseDocument(Hud, "hud.mse", error)) << error;
        ASSERT_TRUE(Tools::WriteMiseDocument(Gallery, "gallery.mse", error)) << error;
        ASSERT_TRUE(DocumentGraphics::WritePicture("marker.png", 16, 16, kRed));
        ASSERT_TRUE(DocumentGraphics::WritePicture("big.png", 512, 512, kRed));
    }
    // Documents go while the graphics they loaded textures with are still there.
    ~RunTimeObjects() override {
        Run("foreach (name in [\"hud\", \"gallery\", \"kept\", \"shown\"]) "
            "if (name in ::getroottable()) delete ::getroottable()[name];"
            "::shown <- null;");
        api.Update();
        api.Release();
        DropPlayers();
    }

    // One update of the game: its own step (`step`, a script), then the host's update and
    // drawing on a black screen; the pixels.
    std::vector<std::uint32_t> Frame(const std::string& step = "") {
        if (!step.empty()) {
            EXPECT_EQ(Run(step), "");
        }
        graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
        api.Update();
        api.PrepareDraw();
        api.Draw(0, 0);
        return graphics.Host().ReadPixels();
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) {
        return p.at(std::size_t(y) * 64 + std::size_t(x));
    }
    // Pixels of the region [x0, x1) x [y0, y1) that are not black.
    static int Lit(const std::vector<std::uint32_t>& p, int x0, int y0, int x1, int y1) {
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) lit += (At(p, x, y) & 0xFFFFFF) != 0;
        return lit;
    }

    DocumentGraphics graphics;
};

TEST_F(RunTimeObjects, LayersAScriptMakesAreDrawnWhileTheGameStepsTheDocumentsTime) {
    ASSERT_EQ(Run("hud <- libmise.LoadMise(\"hud.mse\"); hud.pl.BeginStage(0);"
                  "::said <- hud.global.said;"),
              "");
    ASSERT_TRUE(Global<bool>("said"));
    // The game steps the document once an update, as the guide's boot script does.
    const std::string step = "hud.pl.IncrementFrame();";
    std::vector<std::uint32_t> shown;
    for (int update = 0; update < 5; ++update) shown = Frame(step);
    ASSERT_EQ(Run("::frame <- hud.pl.GetCurrentFrame();"), "");
    ASSERT_GE(Global<int>("frame"), 4);
    EXPECT_EQ(At(shown, 40, 40), kRed) << std::hex << At(shown, 40, 40);
    EXPECT_EQ(At(shown, 55, 55), kRed) << std::hex << At(shown, 55, 55);
    EXPECT_EQ(At(shown, 39, 39), kBlack) << std::hex << At(shown, 39, 39);
    const int text = Lit(shown, 0, 0, 36, 36);
    EXPECT_GT(text, 20) << "the score's text";
    // The layout took the text and measures it.
    ASSERT_EQ(Run("::width <- hud.score.width; ::written <- hud.score.layout.st_text;"), "");
    EXPECT_GT(Global<float>("width"), 0.0f);
    EXPECT_EQ(Global<std::string>("written"), "10");

    // What the script sets later shows at once, wherever the document's time has gone.
    shown = Frame("hud.pl.SetCurrentFrame(1000); hud.score.SetText(\"1000\"); "
                  "hud.marker.dst_x = 8; hud.marker.dst_y = 44;");
    EXPECT_GT(Lit(shown, 0, 0, 64, 36), text) << "a longer text";
    EXPECT_EQ(At(shown, 8, 44), kRed) << std::hex << At(shown, 8, 44);
    EXPECT_EQ(At(shown, 40, 40), kBlack) << std::hex << At(shown, 40, 40);
    // Also back at frame 0.
    shown = Frame("hud.pl.SetCurrentFrame(0);");
    EXPECT_EQ(At(shown, 8, 44), kRed) << std::hex << At(shown, 8, 44);

    // A layer made in a later update shows from that update on.
    shown = Frame("::kept <- hud.pl.CreateLayer2D(\"late\", true); "
                  "kept.AssociateResource(hud.pl.CreateResource2D(\"marker.png\"));"
                  "kept.dst_x = 40; kept.dst_y = 0;"
                  "hud.pl.IncrementFrame();");
    EXPECT_EQ(At(shown, 44, 4), kRed) << std::hex << At(shown, 44, 4);
    shown = Frame(step);
    EXPECT_EQ(At(shown, 44, 4), kRed) << std::hex << At(shown, 44, 4);

    // Until it is deleted, or the stage ends.
    Frame("hud.pl.DeleteLayer(kept);");
    shown = Frame(step);
    EXPECT_EQ(At(shown, 44, 4), kBlack) << std::hex << At(shown, 44, 4);
    EXPECT_EQ(At(shown, 8, 44), kRed);
    shown = Frame("hud.pl.EndStage();");
    EXPECT_EQ(Lit(shown, 0, 0, 64, 64), 0);
}

TEST_F(RunTimeObjects, DocumentsFromFilesKeepTheirKeyFrames) {
    std::string error;
    ASSERT_TRUE(Tools::WriteMiseDocument(
        "document stName=timed screenWidth=64 screenHeight=64 loop=0\n"
        "resource ImageResource resourceID=1 stName=pic stTextureName=marker.png\n"
        "layer stName=early layerID=1 resourceID=1\n"
        "key beginFrame=0 activeLength=2 layerX=0 layerY=0\n"
        "layout SpriteLayout\n",
        "timed.mse", error))
        << error;
    ASSERT_EQ(Run("::kept <- libmise.LoadMise(\"timed.mse\"); kept.pl.BeginStage(0);"), "");
    std::vector<std::uint32_t> shown = Frame("kept.pl.IncrementFrame();");
    EXPECT_EQ(At(shown, 4, 4), kRed) << "frame 1 lies in its key frame";
    shown = Frame("kept.pl.IncrementFrame();");
    EXPECT_EQ(At(shown, 4, 4), kBlack) << "frame 2 lies past it";
}

// How far the memory in use rises over many updates of a game that lets the picture of the last
// update go by `release`, then makes a 512 x 512 picture for the document to draw, once the
// first updates have warmed every cache up.
std::size_t GrowthOverCycles(const std::string& release,
                             const std::function<void(const std::string&)>& frame) {
    const std::string cycle = release +
                              "::shown <- gallery.pl.CreateResource2D(\"big.png\");"
                              "assert(::shown != null);";
    for (int i = 0; i < 4; ++i) frame(cycle);
    TestSupport::AllocationWatch watch;
    for (int i = 0; i < 40; ++i) frame(cycle);
    return watch.PeakGrowth();
}

TEST_F(RunTimeObjects, PicturesMadeAtRunTimeAreGivenBackWhenDeletedOrWhenTheStageEnds) {
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    ASSERT_EQ(Run("::shown <- null; gallery <- libmise.LoadMise(\"gallery.mse\");"
                  "gallery.pl.BeginStage(0);"),
              "");
    auto frame = [this](const std::string& step) {
        const std::vector<std::uint32_t> shown = Frame(step);
        EXPECT_EQ(At(shown, 4, 4), kRed) << "the picture is drawn";
    };
    // One picture is a megabyte in memory, more on the device: forty kept would be far more
    // than the few that one cycle needs at once.
    constexpr std::size_t kPicture = 512 * 512 * 4;
    const std::size_t deleted =
        GrowthOverCycles("if (::shown != null) gallery.pl.DeleteResource(::shown);", frame);
    EXPECT_LT(deleted, 8 * kPicture) << "deleted with DeleteResource";
    const std::size_t ended =
        GrowthOverCycles("gallery.pl.EndStage(); gallery.pl.BeginStage(0);", frame);
    EXPECT_LT(ended, 8 * kPicture) << "left until the stage ends";
}

} // namespace
} // namespace ScriptHostTest
