// Documents as their makers' tools write them: every resource path absolute, naming a drive and
// folders of the machine the document was made on. A script loads such a document with
// `LoadMise` and finds every picture, nested document, chip file and chip texture in the game
// folder; a path that maps to nothing there is named once on the console.
#include "mise/resource/MiseFileResource.h"
#include "mise/resource/TileResource.h"
#include "mise/resource/TextureResourceInfo.h"
#include "platform/files/FailureReport.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/script/ScriptHostFixture.h"
#include "tools/lib/ChipFileWriter.h"

#include <filesystem>

namespace ScriptHostTest {
namespace {

using ModelTest::DocumentGraphics;

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class StoredPaths : public ScriptHost {
protected:
    // The document graphics make the game folder documents are loaded from.
    void SetUp() override { ASSERT_TRUE(graphics.Ok()); }
    // Documents go while the graphics they loaded textures with are still there.
    ~StoredPaths() override {
        api.Release();
        DropPlayers();
    }

    static void WriteDocument(const std::string& path, const std::string& text) {
        std::string error;
        ASSERT_TRUE(Tools::WriteMiseDocument(text, path, error)) << error;
    }
    int Width(const std::string& resource) {
        return Global<int>(("d_" + resource).c_str());
    }

    DocumentGraphics graphics;
};

TEST_F(StoredPaths, AbsolutePathsOfTheMakersMachineAreFoundInTheGameFolder) {
    const std::string own = std::filesystem::current_path().string();
    for (const char* folder : {"data/image", "data/docs", "data/chips", "pics"})
        std::filesystem::create_directories(folder);
    ASSERT_TRUE(DocumentGraphics::WritePicture("data/image/a.png", 3, 2, 0xFFFF0000));
    ASSERT_TRUE(DocumentGraphics::WritePicture("pics/b.png", 5, 4, 0xFF00FF00));
    ASSERT_TRUE(DocumentGraphics::WritePicture("data/chips/t.png", 7, 6, 0xFF0000FF));
    WriteDocument("data/docs/inner.mse", "document stName=inner screenWidth=24 screenHeight=16\n");
    Tools::ChipFileDescription chips;
    chips.chips.push_back(Tools::ChipRecord(1, 9, 0, 0, 7, 6));
    chips.textures.push_back({9, "E:/proj/data/chips/t.png"});
    chips.textures.push_back({10, "F:/elsewhere/t.png"});
    ASSERT_TRUE(Tools::WriteChipFile("data/chips/map.chp", chips));

    WriteDocument("data/docs/stored.mse",
                  "document stName=stored screenWidth=64 screenHeight=64\n"
                  "resource ImageResource resourceID=1 stName=drive "
                  "stTextureName=C:/Users/maker/Game/data/image/a.png\n"
                  "resource ImageResource resourceID=2 stName=own stTextureName=" +
                      own + "/pics/b.png\n"
                      "resource ImageResource resourceID=3 stName=backslashes "
                      "stTextureName=C:\\Game\\data\\image\\a.png\n"
                      "resource ImageResource resourceID=4 stName=lost "
                      "stTextureName=C:/Users/maker/Desktop/c.png\n"
                      "resource MiseFileResource resourceID=5 stName=nested\n"
                      "nested stFilePath=D:/work/data/docs/inner stFileExt=mse\n"
                      "resource ChipResource resourceID=6 stName=tiles "
                      "stChipFile=E:/proj/data/chips/map.chp\n");

    VL4::RestartReportLimits();
    ::testing::internal::CaptureStderr();
    const std::string loaded = Load("d", "libmise.LoadMise(\"data/docs/stored.mse\")");
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, "");
    ASSERT_EQ(Run("foreach (name in [\"drive\", \"own\", \"backslashes\", \"lost\", \"nested\"]) "
                  "::getroottable()[\"d_\" + name] <- d.resource[name].image_width;"),
              "");
    EXPECT_EQ(Width("drive"), 3);
    EXPECT_EQ(Width("own"), 5);
    EXPECT_EQ(Width("backslashes"), 3);
    EXPECT_EQ(Width("lost"), 256) << "the width of an image never loaded";
    EXPECT_EQ(Width("nested"), 24) << "a nested document that did not load is 32 wide";

    // The one path that maps to nothing is named, once.
    EXPECT_EQ(Occurrences(console, "lies outside the game folder"), 1) << console;
    EXPECT_EQ(Occurrences(console, "C:/Users/maker/Desktop/c.png"), 1) << console;

    // The chip file was read, and its texture loads once a map uses it.
    api.Update();
    ASSERT_EQ(api.ActiveDocuments().size(), 1u);
    std::shared_ptr<Mise::MiseHolder> holder = api.ActiveDocuments()[0].lock();
    ASSERT_TRUE(holder);
    Mise::TileResource* tiles = nullptr;
    for (const Mise::ResourcePtr& resource : holder->data.resources)
        if (auto* found = dynamic_cast<Mise::TileResource*>(resource.get())) tiles = found;
    ASSERT_NE(tiles, nullptr);
    ASSERT_NE(tiles->FindChip(1), nullptr);
    ASSERT_TRUE(tiles->SetTextureInUse(9, true));
    EXPECT_TRUE(tiles->LoadTextures());
    auto* texture = dynamic_cast<Mise::TextureResourceInfo*>(tiles->FindTexture(9).get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 7);
    // A chip texture that maps to nothing is named too.
    ASSERT_TRUE(tiles->SetTextureInUse(10, true));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tiles->LoadTextures());
    const std::string textures = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(textures, "F:/elsewhere/t.png: a texture of a chip file lies outside"), 1)
        << textures;
    holder.reset();
    ASSERT_EQ(Run("delete d;"), "");
    api.Update();
}

} // namespace
} // namespace ScriptHostTest
