// Documents made from text descriptions by the document writer and its command: the bytes of a
// small one worked out by hand, faulty descriptions, and what the reader makes of the rest.
#include "mise/io/MemoryWriter.h"
#include "mise/model/MiseData.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/MiseFileResource.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

using ModelTest::Bytes;

// Checks after each test that as many test objects are alive as before it. A document that keeps
// its parts alive, by a cycle or a hold not given up, shows as a difference.
class DocumentWriterTest : public ::testing::Test {
protected:
    DocumentWriterTest() : base(ModelTest::Live()) { ModelTest::RegisterAll(); }
    // Runs after the test body has returned, so documents and readers local to it are already
    // destroyed and must no longer count.
    void TearDown() override { EXPECT_EQ(ModelTest::Live(), base); }

    int base;
};

// Every kind of statement once. Class ids are the hashes of the registered names.
TEST_F(DocumentWriterTest, SmallDescriptionHasTheseBytes) {
    std::string error;
    const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(R"(# a comment
document stName=t screenWidth=640
script
x=1
end

layer layerID=0 stName=L dst_x=2.5
  key beginFrame=3 activeLength=4 resourceID=5
    layout TestLayout number=9
  timeline keyIndex=1
    entry 6 7
  script filePath=a.nut
  end
resource TestResource resourceID=5 stName="R 1" payload=8
)",
                                                                     error);
    ASSERT_EQ(error, "");

    // The order is fixed: document head, the document's script, the layers with their key frames,
    // time lines and script, and last the resources. Lists begin with a 32-bit count, and objects
    // carry the id of their class.
    Bytes expected;
    ModelTest::DocumentHead(expected, "t", 640);
    ModelTest::ScriptSchema(expected);
    // The stored length is 5 for the four characters of "x=1\n" because it counts the zero byte
    // that closes the text.
    expected.U8(0).Str("").U32(5).Raw("x=1\n").U8(0);

    expected.U32(1).U32(2039024562u); // "Layer"
    ModelTest::LayerSchema(expected);
    // Only dst_x, layerID and stName come from the description. The other fields hold what a new
    // layer starts with, which is not zero everywhere, so a changed default in Layer changes these
    // bytes.
    expected.U8(0).F32(2.5f).F32(0).F32(0).U8(1).I32(0).F32(0).F32(0).F32(0).I32(-1);
    expected.F32(0).F32(0).F32(0).I32(-1).I32(1).Str("L").U8(1).U8(1);

    expected.U32(1).U32(382567576u); // "KeyFrame"
    // The schema lists 7 properties in alphabetical order, each with a number for its kind: 0 goes
    // with the integers here, 1 with the floats and 3 with the strings.
    expected.U8(1).U32(7).Entry("activeLength", 0).Entry("beginFrame", 0).Entry("layerX", 1);
    expected.Entry("layerY", 1).Entry("layerZ", 1).Entry("resourceID", 0);
    expected.Entry("scriptFunction", 3);
    // Values follow the order of the schema and not of the description, so activeLength 4 comes
    // before beginFrame 3 although it was written second.
    expected.I32(4).I32(3).F32(0).F32(0).F32(0).I32(5).Str("");
    // A key frame has a single layout, so one byte of 1 stands here where a list would have its
    // 32-bit count.
    expected.U8(1).U32(1689939931u); // "TestLayout"
    // The text "layout" is the default of TestLayout, since the description sets only the number.
    expected.U8(1).U32(2).Entry("number", 0).Entry("text", 3).I32(9).Str("layout");

    expected.U32(1).U32(1377679776u); // "TimeLine"
    expected.U8(1).U32(3).Entry("beginTime", 0).Entry("keyIndex", 0).Entry("timeLength", 0);
    // After the three properties of the time line come the number of its entries and then each
    // entry as a pair, here 6 and 7.
    expected.I32(0).I32(1).I32(0).U32(1).U32(6).U32(7);

    ModelTest::ScriptSchema(expected);
    // An external script without text still stores a length of 1 for the closing zero byte.
    expected.U8(0).Str("a.nut").U32(1).U8(0);

    expected.U32(1).U32(1748504991u); // "TestResource"
    expected.U8(1).U32(3).Entry("payload", 0).Entry("resourceID", 0).Entry("stName", 3);
    expected.I32(8).I32(5).Str("R 1");
    EXPECT_EQ(bytes, expected.Get());
}

TEST_F(DocumentWriterTest, FaultyDescriptionsNameTheirLine) {
    // Lines count from 1 and a script's own lines count too. A new document statement ends the key
    // frame that was open, so the layout after it has nowhere to go. The number 0x100000000 is one
    // more than 32 bits can hold. A faulty property on a script is reported at the line of its
    // "end", where the script is complete.
    const std::pair<const char*, const char*> cases[] = {
        {"bogus", "line 1: unknown statement: bogus"},
        {"layer\nlayer nosuch=1", "line 2: Layer has no property nosuch taking 1"},
        {"layer layerID=x", "line 1: Layer has no property layerID taking x"},
        {"document visible=true", "line 1: MiseData has no property visible taking true"},
        {"layer stName", "line 1: not KEY=VALUE: stName"},
        {"layer =1", "line 1: not KEY=VALUE: =1"},
        {"layer stName=\"open", "line 1: a quote is not closed"},
        {"key beginFrame=1", "line 1: no layer to add to"},
        {"timeline", "line 1: no layer to add to"},
        {"layer\nlayout TestLayout", "line 2: a layout needs a key frame"},
        {"layer\nkey\nlayout Nope", "line 3: no layout class is registered as Nope"},
        {"layer\nkey\nlayout NotALayout", "line 3: no layout class is registered as NotALayout"},
        {"layer\nkey\nlayout TestLayout number=x", "line 3: TestLayout has no property number"},
        {"layer\nkey\ndocument\nlayout TestLayout", "line 4: a layout needs a key frame"},
        {"layer\nkey\nlayout", "line 3: layout CLASS PROPS"},
        {"resource", "line 1: resource CLASS PROPS"},
        {"resource Layer", "line 1: no resource class is registered as Layer"},
        {"resource TestResource payload=1.5", "line 1: TestResource has no property payload"},
        {"entry 1 2", "line 1: an entry needs a time line"},
        {"layer\ntimeline\nentry 1", "line 3: entry FIRST SECOND"},
        {"layer\ntimeline\nentry -1 2", "line 3: not a u32: -1"},
        {"layer\ntimeline\nentry 1 0x100000000", "line 3: not a u32: 0x100000000"},
        {"layer\nscript\nx = 1;\n", "line 3: a script has no line \"end\""},
        {"script compiled=2\nend", "line 2: Script has no property compiled taking 2"},
        {"nested stFilePath=a", "line 1: nested needs a nested-document resource before it"},
        {"resource TestResource\nnested stFilePath=a",
         "line 2: nested needs a nested-document resource before it"},
        {"resource MiseFileResource\nnested stName=a",
         "line 2: MiseFileResourceInfo has no property stName"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_EQ(Tools::BuildMiseDocument(text, error), nullptr) << text;
        // The error has to begin with the message but may go on after it, so wording can be added
        // at the end without changing the table.
        EXPECT_EQ(error.rfind(message, 0), 0u) << text << "\n  gives: " << error;
        error.clear();
        // The error is cleared first, so a message left by the call above cannot pass for one from
        // this call.
        EXPECT_TRUE(Tools::MiseDocumentBytes(text, error).empty()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A layer naming a resource the document lacks shows nothing: a description made for use is
// refused at that layer's line, while a test of a broken document may still describe one.
TEST_F(DocumentWriterTest, ALayerNamingNoResourceIsRefusedWhereLinksAreChecked) {
    const std::string text = "layer resourceID=-1\nresource TestResource resourceID=1\n"
                             "layer resourceID=1\nlayer resourceID=2\nlayer resourceID=1\n";
    std::string error;
    EXPECT_EQ(Tools::BuildMiseDocument(text, error, Tools::LayerLinks::Checked), nullptr);
    EXPECT_EQ(error, "line 4: the layer's resourceID=2 names no resource of the document");
    error.clear();
    EXPECT_TRUE(Tools::MiseDocumentBytes(text, error, Tools::LayerLinks::Checked).empty());
    EXPECT_FALSE(error.empty());
    error.clear();
    // Without the argument the links are not checked, and the same text gives a document.
    EXPECT_NE(Tools::BuildMiseDocument(text, error), nullptr) << error;
}

// What the reader makes of a described document: the scripts as written (a line that only
// mentions "end" stays in), parents, quoted values, and a record that saves back to the same bytes.
TEST_F(DocumentWriterTest, DescribedDocumentLoadsAsDescribed) {
    const std::string text = R"(document stName="main menu" loop=0
layer layerID=1 stName=root
  script
    function OnOK() { return "end"; }
    // end
  end
layer layerID=2 parentID=1 stName=child dst_y=-4
  key beginFrame=0 activeLength=10 layerX=1
  key beginFrame=10 activeLength=5 layerX=2
resource MiseFileResource resourceID=3 stName=inner
  nested stFilePath=data/doc/inner stFileExt=mse
)";
    std::string error;
    const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(text, error);
    ASSERT_EQ(error, "");
    // Load takes the stream after the first 12 bytes of the file. SaveFile writes those as well,
    // which is why its output is compared with the full bytes at the end.
    TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
    Mise::MiseData doc;
    ASSERT_TRUE(doc.Load(&io, 1));
    EXPECT_EQ(doc.stName, "main menu");
    EXPECT_FALSE(doc.loop);
    ASSERT_EQ(doc.layers.size(), 2u);
    std::string source;
    EXPECT_EQ(doc.layers[0]->script.GetSource(source), 0);
    // The script ends at the line that holds nothing but "end" apart from indentation. The string
    // "end" and the comment line stay in the text, as do the leading spaces.
    EXPECT_EQ(source, "    function OnOK() { return \"end\"; }\n    // end\n");
    const Mise::Layer& child = *doc.layers[1];
    // The description gives the parent as an id, and loading turns it into a link to the layer
    // itself. The link is weak, so it is locked for the comparison and does not keep the parent
    // alive.
    EXPECT_EQ(child.parent.lock(), doc.layers[0]);
    EXPECT_EQ(child.dst_y, -4.0f);
    ASSERT_EQ(child.keyFrames.size(), 2u);
    EXPECT_EQ(child.keyFrames[1]->beginFrame, 10);
    EXPECT_EQ(child.keyFrames[1]->layerX, 2.0f);
    ASSERT_EQ(doc.resources.size(), 1u);
    auto* inner = dynamic_cast<Mise::MiseFileResource*>(doc.resources[0].get());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->stName, "inner");
    // The nested statement belongs to the resource just before it, and its values land in that
    // resource's nested part, not among its own properties.
    EXPECT_EQ(inner->nested.stFilePath, "data/doc/inner");
    EXPECT_EQ(inner->nested.stFileExt, "mse");

    Mise::MemoryWriter again;
    ASSERT_TRUE(doc.SaveFile(&again));
    // Equal bytes show that loading lost nothing, including the properties this test does not look
    // at.
    EXPECT_EQ(again.Bytes(), bytes);
}

// The source rectangle of a picture resource as the description gives it: a size set there is
// what the reader takes; without one the new resource's source follows its image.
TEST_F(DocumentWriterTest, PictureSourceSizesAreWrittenAsDescribed) {
    // A size of -1 in both directions means that the source follows the image, whether it is left
    // out or written. As soon as one size is given the other becomes 0 instead of -1:
    // "src_height=8" gives width 0 and height 8, and the source no longer follows.
    struct Case {
        const char* props;
        float width, height;
        bool follows;
    } const cases[] = {
        {"", -1.0f, -1.0f, true},
        {"src_width=64 src_height=32", 64.0f, 32.0f, false},
        {"src_x=4 src_width=64", 64.0f, 0.0f, false},
        {"src_height=8", 0.0f, 8.0f, false},
        {"src_width=-1 src_height=-1", -1.0f, -1.0f, true},
    };
    // A bitmap font is an image resource as well, so the same rule has to hold for both, and the
    // cast below works for either.
    for (const char* kind : {"ImageResource", "BitmapFontResource"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + c.props);
            std::string error;
            const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(
                std::string("resource ") + kind + " resourceID=1 stName=pic " + c.props + "\n",
                error);
            ASSERT_EQ(error, "");
            TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
            Mise::MiseData doc;
            ASSERT_TRUE(doc.Load(&io, 1));
            ASSERT_EQ(doc.resources.size(), 1u);
            auto* picture = dynamic_cast<Mise::ImageResource*>(doc.resources[0].get());
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->src_width, c.width);
            EXPECT_EQ(picture->src_height, c.height);
            EXPECT_EQ(picture->sourceFollowsImage, c.follows);
        }
    }
}

TEST_F(DocumentWriterTest, CommandWritesTheDocumentOrSaysWhy) {
    // The command is run as a program of its own, so the test is skipped where the trees it needs
    // are not there.
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const std::string good = "document stName=cmd\nlayer layerID=3 stName=only\n";
    ASSERT_TRUE(TestSupport::WriteText(dir.File("good.txt"), good));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("bad.txt"), "layer\nkey\nlayout Missing\n"));
    // Both runs with a good or a bad input write to the same out.mse, so its content must be
    // checked before the next run. Paths are quoted because they pass through a shell.
    auto run = [&dir](const char* in) {
        return TestSupport::RunTool("misedoc",
                                    TestSupport::ShellQuote(dir.File(in)) + " " +
                                        TestSupport::ShellQuote(dir.File("out.mse")),
                                    true);
    };
    const TestSupport::ToolResult ok = run("good.txt");
    ASSERT_EQ(ok.status, 0) << ok.out;
    std::string error;
    // The command must give the same bytes as the library call, so the tests of the format above
    // hold for its output too.
    EXPECT_EQ(TestSupport::ReadBytes(dir.File("out.mse")), Tools::MiseDocumentBytes(good, error));
    Mise::MiseData doc;
    ASSERT_TRUE(doc.LoadFromFile(dir.File("out.mse").c_str(), false));
    ASSERT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.layers[0]->stName, "only");

    const TestSupport::ToolResult bad = run("bad.txt");
    // The exit status tells the failures apart: 1 for a description with a fault, which the output
    // names with its line, and 2 for a call without arguments.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("line 3: no layout class is registered as Missing"), std::string::npos)
        << bad.out;
    EXPECT_EQ(TestSupport::RunTool("misedoc", "", true).status, 2);

    // The tool knows the document library's own layouts.
    ASSERT_TRUE(TestSupport::WriteText(
        dir.File("shown.txt"), "layer\nkey\nlayout SpriteLayout blend=0\nkey\nlayout StringLayout "
                               "stText=\"a b\"\nkey\nlayout MiseLayout\n"));
    // The tool is a separate process and does not see the classes this fixture registers, so these
    // three layouts are found only if the tool registers them itself.
    const TestSupport::ToolResult shown = run("shown.txt");
    EXPECT_EQ(shown.status, 0) << shown.out;
}

} // namespace
