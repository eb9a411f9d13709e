// Documents saved to files: whole files or none, the old document kept when any part fails,
// external scripts beside the document, nothing written outside the game folder.
#include "mise/io/MemoryWriter.h"
#include "mise/model/MiseData.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tests/support/TempDir.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

// A resource whose record breaks off: its Save writes part of it and fails.
class BrokenResource final : public Mise::Resource {
public:
    // The binder is made on the first call and shared from then on, so registration and GetBinder
    // use the same one. It registers just the values of the base resource.
    static Mise::Binder<BrokenResource>& StaticBinder() {
        static Mise::Binder<BrokenResource> binder(
            "BrokenResource", nullptr,
            [](Mise::TMemBinder<BrokenResource>& t) { Mise::Resource::RegisterResourceValues(t); });
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    // The bytes are already in the output when the failure is reported, so the caller has to act
    // on the result: the output alone does not show it.
    bool Save(Mise::IFileIO* io) override {
        ModelTest::SaveWhole(this, io);
        return false;
    }
    bool Load(Mise::IFileIO* io, int version) override {
        return ModelTest::LoadWhole(this, io, version);
    }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<BrokenResource, Mise::Resource>(this, type, out);
    }
    Mise::HRESULT RegisterClass(HSQUIRRELVM) override { return 0; }
    Mise::HRESULT SetToTable(const Sqrat::Object&, const char*) override { return 0; }
    Mise::HRESULT AddToTable(const Sqrat::Object&, const char*) override { return 0; }
    Mise::ResourcePtr Clone() override { return nullptr; }
    std::string GetTypeName() override { return "broken"; }
    void PreDraw() override {}
    void PostDraw() override {}
    void Update(int) override {}
    void BeginStage(int) override {}
    void EndStage() override {}
};

class DocumentSaveTest : public ::testing::Test {
protected:
    // Registration must come before any description is built, because the writer looks up the
    // class BrokenResource by its registered name.
    DocumentSaveTest() {
        ModelTest::RegisterAll();
        Mise::RegisterBinders<BrokenResource>();
    }

    // A faulty description is reported here but does not stop the test, and the pointer may then
    // be null. Pass only descriptions known to be good.
    static std::unique_ptr<Mise::MiseData> Document(const std::string& text) {
        std::string error;
        std::unique_ptr<Mise::MiseData> doc = Tools::BuildMiseDocument(text, error);
        EXPECT_EQ(error, "");
        return doc;
    }
    // Saves to memory what SaveToFile should put on disk, so a test can compare the two byte for
    // byte.
    static std::vector<std::uint8_t> FileBytes(Mise::MiseData& doc) {
        Mise::MemoryWriter out;
        EXPECT_TRUE(doc.SaveFile(&out));
        return out.Bytes();
    }
    static std::string Text(const std::string& path) {
        const std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
        return {bytes.begin(), bytes.end()};
    }

    TestSupport::GameFolder folder;
};

// The script ahead of the layer belongs to the document and the one after it to the layer. Saved
// as menu.mse they become menu.global.nut and menu.title.nut, the latter after the layer's stName.
const char* const Scripted = R"(document use_external_script=1 stName=saved
script
g <- 1;
end
layer layerID=1 stName=title
  script
    t <- 2;
  end
)";

TEST_F(DocumentSaveTest, SavedDocumentLoadsWithItsScriptsBesideIt) {
    std::unique_ptr<Mise::MiseData> doc = Document(Scripted);
    // Saving does not create folders. The exact listing below also shows that this failed attempt
    // left nothing behind.
    EXPECT_FALSE(doc->SaveToFile("menu\\title.mse")) << "the folder does not exist";
    ASSERT_TRUE(doc->SaveToFile("menu.mse"));
    // The base is the saved path without its extension, and the names of the script files are
    // built on it.
    EXPECT_EQ(doc->scriptBasePath, "menu");
    // The list is complete, so a temporary file left by the save would fail the test too.
    EXPECT_EQ(TestSupport::FolderNames("."),
              (std::vector<std::string>{"menu.global.nut", "menu.mse", "menu.title.nut"}));
    EXPECT_EQ(TestSupport::ReadBytes("menu.mse"), FileBytes(*doc));
    EXPECT_EQ(Text("menu.global.nut"), "g <- 1;\n");
    // The indentation of the description is part of the script text and is kept.
    EXPECT_EQ(Text("menu.title.nut"), "    t <- 2;\n");

    Mise::MiseData back;
    ASSERT_TRUE(back.LoadFromFile("menu.mse", false));
    EXPECT_EQ(back.stName, "saved");
    ASSERT_EQ(back.layers.size(), 1u);
    std::string source;
    back.layers[0]->script.GetSource(source);
    EXPECT_EQ(source, "    t <- 2;\n");
}

// A save that fails at any point leaves the document and its scripts as they were, and no
// file of its own behind.
TEST_F(DocumentSaveTest, FailedSavesLeaveTheOldDocument) {
    std::unique_ptr<Mise::MiseData> old = Document(Scripted);
    ASSERT_TRUE(old->SaveToFile("menu.mse"));
    // Both are taken after the good save: they are the state every failing save has to leave
    // untouched.
    const std::vector<std::string> names = TestSupport::FolderNames(".");
    const std::vector<std::uint8_t> before = TestSupport::ReadBytes("menu.mse");

    struct Case {
        const char* what;
        std::string description;
        std::uint64_t diskLimit; // 0: none
    };
    // The first case fails late: resources follow the layers in a document, and the title layer
    // has other script text by then, which must not reach menu.title.nut. In the second the
    // scripts, 8 and 12 bytes, would fit under the limit of 64 while the document does not, so the
    // scripts must not be replaced before the document is known to be whole.
    const Case cases[] = {
        {"a resource's record breaks off",
         std::string(Scripted) + "  script\n  changed <- 1;\n  end\nresource BrokenResource\n", 0},
        {"the disk is full", std::string(Scripted) + "layer layerID=2 stName=more\n", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Mise::MiseData> doc = Document(c.description);
        {
            // The limit holds only inside the block, so the document is built before it and the
            // next case starts without it.
            std::unique_ptr<TestSupport::FileSizeLimit> limit;
            if (c.diskLimit) limit = std::make_unique<TestSupport::FileSizeLimit>(c.diskLimit);
            EXPECT_FALSE(doc->SaveToFile("menu.mse"));
        }
        EXPECT_EQ(TestSupport::FolderNames("."), names);
        EXPECT_EQ(TestSupport::ReadBytes("menu.mse"), before);
        EXPECT_EQ(Text("menu.global.nut"), "g <- 1;\n");
        EXPECT_EQ(Text("menu.title.nut"), "    t <- 2;\n");
    }
}

TEST_F(DocumentSaveTest, NothingIsWrittenOutsideTheGameFolder) {
    TestSupport::TempDir outside;
    std::unique_ptr<Mise::MiseData> doc = Document(Scripted);
    // The paths leave the folder in three ways: an absolute path, a step to the parent, and one
    // that begins inside the folder but climbs two levels after going down one.
    const std::string paths[] = {outside.File("menu.mse"), "../menu.mse", "a/../../menu.mse"};
    for (const std::string& path : paths) {
        EXPECT_FALSE(doc->SaveToFile(path.c_str())) << path;
        EXPECT_TRUE(TestSupport::FolderNames(outside.Path()).empty()) << path;
        EXPECT_TRUE(TestSupport::ReadBytes("../menu.mse").empty()) << path;
    }
    // With no name given the save is refused as well, and the listing after it shows that no file
    // came of any of these calls.
    EXPECT_FALSE(doc->SaveToFile(nullptr));
    EXPECT_FALSE(doc->SaveToFile(""));
    EXPECT_TRUE(TestSupport::FolderNames(".").empty());
}

} // namespace
