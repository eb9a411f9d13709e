// The built kst given documents and scripts as a new author writes them, each with one mistake
// that nothing else would show: a staging the player refuses, a font face the system lacks, a
// font height no character can be drawn in, a key frame that lasts no frame, a document path
// outside the game's packages. Each is said once on stderr, as a "kst:" line naming the document
// the author wrote (as the package names it), the layer, and what the game does instead; the
// game goes on and ends as its script says.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "mise/layout/LayoutBinders.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace DocumentFailureLineTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Document(const std::string& description) {
    std::string error;
    Mise::RegisterLayoutBinders();
    Bytes bytes = Tools::MiseDocumentBytes(description, error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A document of one text layer "title" showing "ABC" in the layout's properties `look`.
Bytes TextDocument(const std::string& look) {
    return Document("document stName=menu\n"
                    "layer stName=title dst_x=100 dst_y=100\n"
                    "key beginFrame=0 activeLength=1000\n"
                    "layout StringLayout stText=ABC priorDefaultFont=0 " +
                    look + "\n");
}

// A document of one picture layer, with the document script `script`.
Bytes ScriptedDocument(const std::string& script) {
    return Document("document stName=menu\n"
                    "resource ImageResource resourceID=1 stName=white "
                    "stTextureName=data/doc/white.vlbm\n"
                    "script\n" +
                    script +
                    "end\n"
                    "layer stName=plate resourceID=1\n"
                    "key beginFrame=0 activeLength=1000\n");
}

// Loads data/doc/menu.mse, stages it, and ends the game after a few updates have drawn it. The
// script keeps the document: one nothing holds is let go.
const char kStageAndDraw[] = "::menu <- libmise.LoadMise(\"data/doc/menu.mse\");\n"
                             "::menu.pl.BeginStage(0);\n"
                             "::updates <- 0;\n"
                             "tarn.SetGlobalUpdateFunction(function() {\n"
                             "    if (++::updates == 5) ExitGame();\n"
                             "});\n";

std::string Ends(const std::string& statements) {
    return statements + "\nExitGame();\n";
}

struct Case {
    const char* name;
    std::string boot;
    std::map<std::string, Bytes> files;
    std::vector<std::string> lines; // every line stderr must hold, in order
};

TEST(DocumentFailureLineTest, EachMistakeInADocumentIsSaidOnceNamingWhatTheAuthorWrote) {
    KST_SKIP_WITHOUT_TREES();
    const std::string white = "data/doc/white.vlbm";
    const Bytes whitePicture = Tools::WriteSolidVLBM(2, 2, 0xFFFFFFFF);
    const Case cases[] = {
        {"a second staging while the document is staged",
         Ends("local d = libmise.LoadMise(\"data/doc/menu.mse\");\n"
              "d.pl.BeginStage(0);\nd.pl.BeginStage(0);"),
         {{"data/doc/menu.mse", ScriptedDocument("")}, {white, whitePicture}},
         {"kst: data/doc/menu.mse: BeginStage fails: the document is staged already (EndStage "
          "ends a staging)"}},
        {"staging from the document's own Init",
         Ends("libmise.LoadMise(\"data/doc/menu.mse\").pl.BeginStage(0);"),
         {{"data/doc/menu.mse", ScriptedDocument("function Init() { pl.BeginStage(0); }\n")},
          {white, whitePicture}},
         {"kst: data/doc/menu.mse: BeginStage fails: it was called from the document's Init, "
          "while the document is being staged; that staging goes on"}},
        {"an environment whose \"global\" a script replaced",
         Ends("local d = libmise.LoadMise(\"data/doc/menu.mse\");\n"
              "d.global = 5;\nd.pl.BeginStage(0);"),
         {{"data/doc/menu.mse", ScriptedDocument("")}, {white, whitePicture}},
         {"kst: data/doc/menu.mse: BeginStage fails: the document's environment holds no table "
          "\"global\" (a script replaced it)"}},
        {"a font face the system does not have",
         kStageAndDraw,
         {{"data/doc/menu.mse", TextDocument("stFontFaceName=NoSuchFace fontHeight=24")}},
         {"kst: data/doc/menu.mse: the text layer \"title\" names the font face \"NoSuchFace\", "
          "which this system does not have; \"IPAGothic\" draws in its place"}},
        {"a font height of 0",
         kStageAndDraw,
         {{"data/doc/menu.mse", TextDocument("fontHeight=0")}},
         {"kst: data/doc/menu.mse: the text layer \"title\" asks for a font height of 0, in "
          "which no character can be drawn; its text in that height is not shown"}},
        {"a font height below 0",
         kStageAndDraw,
         {{"data/doc/menu.mse", TextDocument("fontHeight=-5")}},
         {"kst: data/doc/menu.mse: the text layer \"title\" asks for a font height of -5, in "
          "which no character can be drawn; its text in that height is not shown"}},
        {"a font height past the largest",
         kStageAndDraw,
         {{"data/doc/menu.mse", TextDocument("fontHeight=600")}},
         {"kst: data/doc/menu.mse: the text layer \"title\" asks for a font height of 600, "
          "taller than the 511 pixels a character can have; its text in that height is not "
          "shown"}},
        {"a key frame of length 0",
         Ends("libmise.LoadMise(\"data/doc/menu.mse\");"),
         {{"data/doc/menu.mse",
           Document("document stName=menu\n"
                    "layer stName=logo dst_x=10\n"
                    "key beginFrame=0 activeLength=30\n"
                    "key beginFrame=30 activeLength=0\n"
                    "key beginFrame=31 activeLength=30\n")}},
         {"kst: data/doc/menu.mse: the layer \"logo\" has a key frame of length 0 (its key "
          "frame 1, from frame 30); it is never shown"}},
        {"a document path that climbs out of the game folder",
         Ends("try { libmise.LoadMise(\"../menu.mse\"); } catch (e) {}"),
         {{"data/doc/menu.mse", ScriptedDocument("")}, {white, whitePicture}},
         {"kst: ../menu.mse: LoadMise refuses the path: its \"..\" steps climb out of the game "
          "folder; a document is read from the game's packages by a path such as "
          "data/doc/title.mse"}},
        {"a document path from the root of the file system",
         Ends("try { libmise.LoadMise(\"/tmp/menu.mse\"); } catch (e) {}"),
         {},
         {"kst: /tmp/menu.mse: LoadMise refuses the path: it starts at the root of the file "
          "system; a document is read from the game's packages by a path such as "
          "data/doc/title.mse"}},
        {"a document path naming a drive",
         Ends("try { libmise.LoadMise(\"C:\\\\game\\\\data\\\\doc\\\\menu.mse\"); } "
              "catch (e) {}"),
         {},
         {"kst: C:\\game\\data\\doc\\menu.mse: LoadMise refuses the path: it names a drive; a "
          "document is read from the game's packages by a path such as data/doc/title.mse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir runtime;
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
        std::string error;
        ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), c.boot, c.files, &error))
            << error;
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(90s);
        const std::string err = AppTest::ReadText(runtime.File("err"));
        EXPECT_EQ(code, 0) << err;
        EXPECT_EQ(AppTest::LinesOf(err), c.lines) << err;
    }
}

} // namespace DocumentFailureLineTestFile
