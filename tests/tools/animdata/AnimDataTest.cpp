// The animdata command: text descriptions become files the animation reader takes.
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/IAnimationLayer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the command on a description; its status and what it wrote to stderr.
TestSupport::ToolResult AnimData(const TestSupport::TempDir& dir, const std::string& text) {
    // The input and output names are fixed, so a second call with the same dir writes over the
    // first description. The check is an EXPECT because gtest's fatal ASSERT macros need a
    // function that returns void.
    EXPECT_TRUE(TestSupport::WriteText(dir.File("in.txt"), text));
    return TestSupport::RunTool("animdata",
                                TestSupport::ShellQuote(dir.File("in.txt")) + " " +
                                    TestSupport::ShellQuote(dir.File("out.anm")),
                                true);
}

TEST(AnimData, DescriptionBecomesALoadableFile) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const TestSupport::ToolResult r = AnimData(dir, R"(# a walk of two frames and a continuation
version 15
mask 1 7
texture walk.png
take 7 loop
values 3 -2
frame 4
layer tex=0 rect=0,0,32,48 anchor=16,46 transform=2 blend=1 color=0x80FF0000 rot=0,0,90
layer tex=0 rect=0,0,8,8 shape=1 params=4,12,16,0
box body -8 -46 7 0
box probe 0 -30 20 -20 45
point 1 2
frame 6
value 23 -5
flags 0x80000000 1
take -2
frame 1
alias 8 7
)");
    ASSERT_EQ(r.status, 0) << r.out;
    Tarn::AnimationSet2D set;
    // The file is read back through the engine's own reader, so the test compares what a game
    // would load and not the bytes the command chose.
    ASSERT_TRUE(set.LoadFromFile(dir.File("out.anm").c_str(), nullptr));
    // The alias line adds a second number for take 7 and no take of its own, so three numbered
    // statements give two takes.
    ASSERT_EQ(set.takes.size(), 2u);
    const Tarn::Actor2DTakeData* walk = set.FindMotion(7);
    ASSERT_EQ(walk, set.FindMotion(8));
    // Two null results would also pass the comparison above, so this check has to come before the
    // first use of walk.
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->loop, 1);
    EXPECT_EQ(walk->values[0], 3);
    EXPECT_EQ(walk->values[1], -2);
    // The frame statements give 4 and 6; the length read back is a hundred times their sum, 10 *
    // 100 = 1000.
    EXPECT_EQ(walk->length, 1000);
    // The take numbered -2 is the continuation: it follows take 7 in the description and is linked
    // from it.
    EXPECT_EQ(walk->next, set.takes[1]);
    ASSERT_EQ(walk->keyFrameCount, 2);
    const Tarn::AnimationKeyFrame& first = walk->keyFrames[0];
    ASSERT_EQ(first.layerCount, 2);
    EXPECT_EQ(first.layers[1]->GetType(), Tarn::IAnimationLayer::Ring);
    // boxEnd holds running ends and not counts per range. The body box ends its range at 1; the
    // probe box is the first of its own range, yet that range ends at 2.
    EXPECT_EQ(first.boxEnd[0], 1);
    EXPECT_EQ(first.boxEnd[2], 2);
    ASSERT_EQ(first.pointCount, 1);
    EXPECT_EQ(first.points[0].y, 2);
    EXPECT_EQ(walk->keyFrames[1].values[23], -5);
    // The value has its top bit set, so it would not fit a signed 32-bit number; the flags must be
    // read as unsigned.
    EXPECT_EQ(walk->keyFrames[1].flags[0], 0x80000000u);
    // Of the two numbers in "mask 1 7", the 7 alone appears in the list of ids.
    EXPECT_EQ(set.maskIds, std::vector<std::int32_t>{7});
}

TEST(AnimData, SolidImagesAreStoredInTheFile) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const TestSupport::ToolResult r =
        AnimData(dir, "solid 2 3 0x80FF2010\ntake 1\nframe 1\nlayer tex=0 rect=0,0,2,3\n");
    ASSERT_EQ(r.status, 0) << r.out;
    Tarn::AnimationSet2D set;
    ASSERT_TRUE(set.LoadFromFile(dir.File("out.anm").c_str(), nullptr));
    // Six pixels of the colour, as a 32-bit image stores them (blue, green, red, alpha).
    std::vector<std::uint8_t> pixels;
    // One round for each pixel of the 2 by 3 image. The description's 0x80FF2010 is written from
    // its lowest byte up, which gives 10 20 FF 80.
    for (int i = 0; i < 6; ++i)
        pixels.insert(pixels.end(), {0x10, 0x20, 0xFF, 0x80});
    const std::vector<std::uint8_t> image = Tools::WriteVLBM(32, 2, 3, 2, pixels);
    std::ifstream in(dir.File("out.anm"), std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    // The image may sit anywhere in the file, so it is searched for as one unbroken run. The cast
    // matters where char is signed: 0xFF read as a char is then -1 and would never equal the
    // unsigned 0xFF.
    EXPECT_NE(std::search(file.begin(), file.end(), image.begin(), image.end(),
                          [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }),
              file.end());
}

TEST(AnimData, TexturesMayBeListedAfterTheLayersThatShowThem) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    // tex=1 needs both solid statements below it, the second being number 1. The command therefore
    // cannot judge a texture number until it has read the whole description.
    const TestSupport::ToolResult r =
        AnimData(dir, "take 1\nframe 1\nlayer tex=1 rect=0,0,2,2\nsolid 2 2 0xFF000000\n"
                      "solid 2 2 0xFFFFFFFF\n");
    ASSERT_EQ(r.status, 0) << r.out;
    Tarn::AnimationSet2D set;
    EXPECT_TRUE(set.LoadFromFile(dir.File("out.anm").c_str(), nullptr));
}

TEST(AnimData, MistakesNameTheirLine) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    // Each description goes wrong in one place, and the lines before it must be accepted for the
    // expected number to come out. "take 0x10" shows that hexadecimal is taken, "frame # 4" loses
    // its value to the comment, and a layer without tex= counts as tex=0. A bad texture number is
    // reported at the layer's line, although it is found after later lines are read.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"take 1\nframe 2\nlayer tex=zero\n", ":3: not a number: zero"},
        {"frame 2\n", ":1: no take to add to"},
        {"take 1\nlayer tex=0\n", ":2: no key frame to add to"},
        {"version 16\nwobble 3\n", ":2: unknown statement: wobble"},
        {"take 1\nframe 1\nbox side 0 0 1 1\n", ":3: box range is body, world or probe"},
        {"take 1\nframe 1\nlayer rect=1,2,3\n", ":3: expected 4 numbers: 1,2,3"},
        {"solid 0 4 0xFF000000\n", ":1: solid images are 1 to 4096 pixels a side"},
        {"solid 4 4\n", ":1: solid takes 3 values"},
        {"version 1x6\n", ":1: not a number: 1x6"},
        {"take 0x10 # comments end a line\nframe # 4\n", ":2: frame takes 1 values"},
        {"solid 1 1 0xFF000000\ntake 1\nframe 1\nlayer tex=0\nlayer tex=3\n",
         ":5: tex=3 names no texture: the textures are numbered 0 to 0"},
        {"take 1\nframe 1\nlayer rect=0,0,4,4\nsolid 1 1 0xFF000000\nlayer tex=-1\n",
         ":5: tex=-1 names no texture: the textures are numbered 0 to 0"},
        {"take 1\nframe 1\nlayer rect=0,0,4,4\n",
         ":3: tex=0 names no texture: the description lists none"},
    };
    for (const auto& c : cases) {
        const TestSupport::ToolResult r = AnimData(dir, c.text);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

} // namespace
