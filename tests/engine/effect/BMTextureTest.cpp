// Particle textures that do not load, as an author meets them: a name with no file, a text file
// named .png, a picture wider than a texture may be. Loading the effect says each once, with the
// effect's file, the texture's name and why; its particles then draw plain squares in their
// colour, as particles without a texture do.
#include "tests/engine/effect/EffectFixture.h"

#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

namespace efx {

class BMTextureReport : public EffectFixture {};

TEST_F(BMTextureReport, ATextureThatDoesNotLoadIsSaidOnceAndItsParticlesDrawTheirColour) {
    auto adapter = MakeAdapter();
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/words.png"),
                                        std::vector<std::uint8_t>(40, 'w')));
    Tools::PngFixture wide;
    wide.colorType = Tools::PngFixture::RGB;
    wide.width = 8193;
    wide.height = 1;
    wide.pixels.assign(std::size_t(wide.width) * 3, 0x80);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/wide.png"), Tools::WritePNG(wide)));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/green.png"), SolidPng(0x00FF00)));

    Tools::EffectBinaryWriter w;
    auto missing = Tools::EffectBinaryWriter::DefaultEmitter();
    missing.origin[0] = missing.origin[1] = 16;
    missing.sizeStart = missing.sizeEnd = 12;
    missing.colourStart[2] = missing.colourEnd[2] = 0.0f; // yellow
    missing.texture = 0;
    auto good = missing;
    good.origin[0] = 48;
    good.texture = 3;
    w.AddEmitter(missing);
    w.AddEmitter(good);
    for (const char16_t* name : {u"missing", u"words", u"wide", u"green", u"missing"})
        w.AddTexture(name);
    const std::string path = WriteBinary("sparks", w);

    testing::internal::CaptureStderr();
    auto binary = adapter->LoadBinary(path);
    auto again = adapter->LoadBinary(path);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(binary);
    const std::string folder = Tarn::BMBinary::BaseFolder(path) + "texture/";
    EXPECT_EQ(err,
              "kst: " + path +
                  ": its particle texture \"missing\" cannot be opened: there is "
                  "no " +
                  folder +
                  "missing.dds, .png or .bmp (No such file or directory)\n"
                  "kst: " +
                  path + ": its particle texture \"words\" (" + folder +
                  "words.png) is not a picture that can be read\n"
                  "kst: " +
                  path + ": its particle texture \"wide\" (" + folder +
                  "wide.png) is 8193 by 1 pixels, larger than a texture may be (8192 by 8192)\n");

    auto effect = adapter->CreateEffect(binary);
    ASSERT_TRUE(effect);
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    ASSERT_TRUE(effect->Update());
    const auto px = DrawFrame(*effect);
    EXPECT_EQ(At(px, 16, 16), 0xFFFFFF00u); // the particle's own colour
    EXPECT_EQ(At(px, 48, 16), 0xFF00FF00u); // the green picture
}

} // namespace efx

namespace efx {

// One white particle of 12 pixels living 10 frames, showing the texture "glow".
const char kDescription[] =
    "effect bmsln/glow.bmb 0\n"
    "emitter count=1 life=10 size=12,12 colour=0xFFFFFFFF,0xFFFFFFFF texture=glow\n";

// An author gives particles a picture with demodata: the effect's emitter names its texture, and
// the particles show the picture tinted by their colour.
TEST_F(BMTextureReport, DemodataGivesParticlesTheTextureItNames) {
    KST_SKIP_WITHOUT_TREES();
    auto adapter = MakeAdapter();
    const std::string description = dir.File("effect.data");
    ASSERT_TRUE(TestSupport::WriteBytes(
        description,
        std::vector<std::uint8_t>(kDescription, kDescription + sizeof kDescription - 1)));
    const TestSupport::ToolResult made = TestSupport::RunTool(
        "demodata",
        TestSupport::ShellQuote(description) + " " + TestSupport::ShellQuote(dir.File("fx")), true);
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/glow.png"), SolidPng(0x00FF00)));

    testing::internal::CaptureStderr();
    auto effect = adapter->CreateEffect(adapter->LoadBinary(dir.File("fx/bmsln/glow.bmb")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(effect);
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 20, 0, 1};
    effect->SetMatrix(world);
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    ASSERT_TRUE(effect->Update());
    const auto px = DrawFrame(*effect);
    EXPECT_EQ(At(px, 20, 20), 0xFF00FF00u); // the picture, under a white particle
    EXPECT_EQ(At(px, 44, 44), 0xFF000000u);
}

} // namespace efx
