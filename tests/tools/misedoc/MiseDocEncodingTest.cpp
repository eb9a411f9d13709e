// misedoc given descriptions as editors save them: UTF-8, with or without a byte-order mark, or
// already in the game's own text (code page 932). Whatever the description's encoding, the
// document holds the game's text; a character the game's text cannot hold is refused with its
// line, and nothing is written.
#include "mise/layout/LayoutBinders.h"
#include "mise/layout/StringLayout.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::string kBom = "\xEF\xBB\xBF";
// "こんにちは" as an editor saves it today, and as the game holds it.
const std::string kHelloUtf8 = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
const std::string kHelloCp932 = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";
// "表示": the second byte of the first character in code page 932 is '\'.
const std::string kShowUtf8 = "\xE8\xA1\xA8\xE7\xA4\xBA";
const std::string kShowCp932 = "\x95\x5C\x8E\xA6";

// A document of one text layer: its name and its text as the description gives them.
std::string TextDocument(const std::string& layerName, const std::string& text) {
    return "document stName=greeting\n"
           "layer stName=" +
           layerName +
           "\n"
           "key beginFrame=0 activeLength=60\n"
           "layout StringLayout stText=\"" +
           text + "\"\n";
}

struct Written {
    TestSupport::ToolResult run;
    std::string description; // its path
    std::string output;      // its path
};

Written MiseDoc(TestSupport::TempDir& dir, const std::string& bytes) {
    Written w;
    w.description = dir.File("in.txt");
    w.output = dir.File("out.mse");
    std::filesystem::remove(w.output);
    EXPECT_TRUE(TestSupport::WriteText(w.description, bytes));
    w.run = TestSupport::RunTool("misedoc",
                                 TestSupport::ShellQuote(w.description) + " " +
                                     TestSupport::ShellQuote(w.output),
                                 true);
    return w;
}

// The first layer's name and the text of its first key frame's layout, as the document holds
// them.
struct Held {
    std::string layerName;
    std::string text;
};

Held ReadBack(const std::string& path) {
    Mise::RegisterModelBinders();
    Mise::RegisterLayoutBinders();
    Mise::MiseData doc;
    EXPECT_TRUE(doc.LoadFromFile(path.c_str(), false)) << path;
    if (doc.layers.empty() || doc.layers[0]->keyFrames.empty()) {
        ADD_FAILURE() << "no layer or key frame";
        return {};
    }
    auto* layout = dynamic_cast<Mise::StringLayout*>(doc.layers[0]->keyFrames[0]->layout.get());
    if (!layout) {
        ADD_FAILURE() << "no text layout";
        return {};
    }
    return {doc.layers[0]->stName, layout->stText};
}

TEST(MiseDocEncoding, DescriptionsInEveryEncodingAnEditorWritesGiveTheGamesText) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8 with a byte-order mark", kBom + TextDocument(kShowUtf8, kHelloUtf8)},
        {"UTF-8 without one", TextDocument(kShowUtf8, kHelloUtf8)},
        {"code page 932", TextDocument(kShowCp932, kHelloCp932)},
        {"UTF-8 with a byte-order mark and Windows line ends",
         kBom + "document stName=greeting\r\nlayer stName=" + kShowUtf8 +
             "\r\nkey beginFrame=0 activeLength=60\r\nlayout StringLayout stText=" + kHelloUtf8 +
             "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = MiseDoc(dir, c.bytes);
        EXPECT_EQ(w.run.status, 0) << w.run.out;
        EXPECT_EQ(w.run.out, "");
        if (w.run.status != 0) continue;
        const Held held = ReadBack(w.output);
        EXPECT_EQ(held.layerName, kShowCp932);
        EXPECT_EQ(held.text, kHelloCp932);
    }
}

TEST(MiseDocEncoding, TextTheGameCannotHoldIsRefusedWithItsLineAndNothingIsWritten) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string error; // after "misedoc: FILE: "
    } cases[] = {
        {"a character code page 932 lacks",
         TextDocument("title", kHelloUtf8 + "\xF0\x9F\x98\x80"),
         "line 4: \"\xF0\x9F\x98\x80\" (U+1F600) cannot be held in the game's text (code "
         "page 932)\n"},
        {"the same after a byte-order mark",
         kBom + "# a greeting\n" + TextDocument("title", "caf\xC3\xA9"),
         "line 5: \"\xC3\xA9\" (U+00E9) cannot be held in the game's text (code page "
         "932)\n"},
        {"bytes that are no UTF-8 after a byte-order mark",
         kBom + TextDocument("title", kHelloCp932),
         "line 4: is not UTF-8, though the description starts with a UTF-8 byte-order mark\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = MiseDoc(dir, c.bytes);
        EXPECT_EQ(w.run.status, 1);
        EXPECT_EQ(w.run.out, "misedoc: " + w.description + ": " + c.error);
        EXPECT_FALSE(std::filesystem::exists(w.output));
    }
}

} // namespace
