// A document's resource passes: loading every texture (now or deferred), releasing them for a
// suspension and restoring them after it.
#include "mise/model/MiseData.h"
#include "mise/resource/ImageResource.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ModelTest::DocumentGraphics;
using Strings = std::vector<std::string>;
using SpriteStandIn = ModelTest::NamedLayout<1>;
using TextStandIn = ModelTest::NamedLayout<0>;

// Gives each test a fresh game folder with one picture in it and a recording backend, and helpers
// that fill a document by hand instead of loading one.
class DocumentResources : public ::testing::Test {
protected:
    void SetUp() override {
        ModelTest::RegisterAll();
        ASSERT_TRUE(graphics.Ok());
        ASSERT_EQ(Mise::LayoutClassNames[1].name, Mise::Names::SpriteLayout.name);
        // The path is relative to the game folder, which the graphics member made current before
        // SetUp runs.
        std::filesystem::create_directories("pics");
        ASSERT_TRUE(DocumentGraphics::WritePicture("pics/a.png", 4, 6, 0xFFFFFFFF));
    }
    // A resource the document owns.
    template <class Kind> Kind& Add(Mise::MiseData& doc) {
        // The document's list receives the shared pointer. The reference handed back owns nothing
        // and is good only while the resource lives.
        auto* resource = new Kind();
        doc.resources.push_back(resource->Self());
        return *resource;
    }
    Mise::ImageResource& AddImage(Mise::MiseData& doc, const char* name) {
        Mise::ImageResource& image = Add<Mise::ImageResource>(doc);
        image.stTextureName = name;
        return image;
    }
    // A layer whose key frames show layouts of these classes.
    template <class... Layouts> void AddLayer(Mise::MiseData& doc) {
        Mise::LayerPtr layer = Mise::Layer::Create();
        // With an empty list of classes the fold below expands to nothing and the lambda goes
        // unused, which the attribute allows. Such a layer has no key frames.
        [[maybe_unused]] auto add = [&layer](Mise::LayerLayout* layout) {
            layer->keyFrames.push_back(std::make_unique<Mise::KeyFrame>());
            layer->keyFrames.back()->layout = Mise::AdoptLayout(layout);
        };
        (add(new Layouts()), ...);
        doc.layers.push_back(layer);
    }

    // A member of the fixture outlives the documents in the test bodies, so their textures are let
    // go while the device still exists.
    DocumentGraphics graphics;
};

// One document through every order of passes the player makes.
TEST_F(DocumentResources, PassesFollowTheDocumentsResourceState) {
    // LoadAgain is a load with a null directory, the others are the document's passes as named.
    // Each step starts from the state the one before it left, so rows cannot be moved or dropped
    // on their own.
    enum Op { Load, LoadDeferred, LoadAgain, Release, Restore };
    struct Step {
        Op op;
        bool result;
        bool texture; // the image holds one afterwards
        bool pending;
    } steps[] = {
        {Restore, false, false, false},    // nothing released, nothing pending
        {LoadDeferred, true, false, true}, // remembers the directory only
        {Restore, true, true, false},      // the deferred load runs
        {Restore, false, true, false},
        {Release, true, false, false},
        {Release, false, false, false}, // released already
        {Restore, true, true, false},
        {Restore, false, true, false},
        {LoadAgain, true, true, false}, // the last directory again
        {Release, true, false, false},
        {Load, true, true, false}, // a load while released leaves the state alone
        {Restore, true, true, false},
    };
    // Two separate facts decide what Restore does: a load still pending and textures released. It
    // returns false when neither holds, as in the first row. The load made while released fills
    // the texture but keeps the released mark, so the Restore after it still reports work done.
    Mise::MiseData doc;
    Mise::ImageResource& image = AddImage(doc, "a.png");
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        bool result = false;
        switch (s.op) {
        case Load:
            result = doc.LoadResources("pics", false);
            break;
        case LoadDeferred:
            result = doc.LoadResources("pics", true);
            break;
        case LoadAgain:
            result = doc.LoadResources(nullptr, false);
            break;
        case Release:
            result = doc.ReleaseResources();
            break;
        case Restore:
            result = doc.RestoreResources();
            break;
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(bool(image.texture), s.texture);
        EXPECT_EQ(doc.loadPending, s.pending);
    }
    // The null directory of LoadAgain has not replaced the remembered one.
    EXPECT_EQ(doc.baseDirectory, "pics");
    // The deferred load and each restore must ask for the same path as a direct load, the
    // directory and the name joined by one slash.
    for (const std::string& path : graphics.Backend().tried)
        EXPECT_EQ(path, "pics/a.png");
}

TEST_F(DocumentResources, AFailingResourceFailsThePassWhileTheOthersGoOn) {
    Mise::MiseData doc;
    Mise::ImageResource& good = AddImage(doc, "a.png");
    // No picture b.png exists, and it stands between two good ones so that stopping at the first
    // failure would leave the last without a texture.
    Mise::ImageResource& missing = AddImage(doc, "b.png");
    Add<ModelTest::TestResource>(doc); // a kind with no textures
    Mise::ImageResource& last = AddImage(doc, "a.png");

    EXPECT_FALSE(doc.LoadResources("pics", false));
    EXPECT_TRUE(good.texture);
    EXPECT_FALSE(missing.texture);
    EXPECT_TRUE(last.texture);
    // Each a.png is found at the first path tried, while the missing b.png is tried under five
    // paths before it is given up, making 7.
    EXPECT_EQ(graphics.Backend().tried.size(), 1u + 5u + 1u);

    EXPECT_FALSE(doc.ReleaseResources()) << "the other kind cannot be released";
    EXPECT_FALSE(good.texture);
    EXPECT_FALSE(last.texture);
    // The pass fails again, yet the good images are back and the released mark is cleared, so one
    // bad resource does not hold the document in the released state.
    EXPECT_FALSE(doc.RestoreResources());
    EXPECT_TRUE(good.texture);
    EXPECT_TRUE(last.texture);
    EXPECT_FALSE(doc.resourcesReleased);
}

TEST_F(DocumentResources, ANullDirectoryOnAFreshDocumentIsTheGameFolder) {
    // The fixture's picture lies only under pics, so a copy is needed where an empty directory
    // leads. The path asked for is then plain "a.png", without a leading slash.
    std::filesystem::copy_file("pics/a.png", "a.png");
    Mise::MiseData doc;
    Mise::ImageResource& image = AddImage(doc, "a.png");
    EXPECT_TRUE(doc.LoadResources(nullptr, false));
    EXPECT_EQ(graphics.Backend().tried, Strings{"a.png"});
    EXPECT_TRUE(image.texture);
    EXPECT_EQ(doc.baseDirectory, "");
}

TEST_F(DocumentResources, LoadingUpdatesEverySpriteLayoutOnceAndRestoringNone) {
    Mise::MiseData doc;
    AddImage(doc, "a.png");
    // Over the four layers the sprite layouts number 2 + 0 + 1 + 0 = 3, with text layouts between
    // them and one layer without key frames.
    AddLayer<SpriteStandIn, TextStandIn, SpriteStandIn>(doc);
    AddLayer<TextStandIn>(doc);
    AddLayer<SpriteStandIn>(doc);
    AddLayer<>(doc);
    // The counters belong to the classes and run on from test to test, so only the differences
    // from here count.
    const int sprites = SpriteStandIn::Updates(), texts = TextStandIn::Updates();
    EXPECT_TRUE(doc.LoadResources("pics", false));
    EXPECT_EQ(SpriteStandIn::Updates() - sprites, 3);
    EXPECT_EQ(TextStandIn::Updates() - texts, 0);
    EXPECT_TRUE(doc.LoadResources("pics", true)) << "deferred: nothing yet";
    EXPECT_EQ(SpriteStandIn::Updates() - sprites, 3);
    // The document is now both released and waiting for a deferred load. The first Restore runs
    // the load, which takes the sprite count from 3 to 6. The second brings back what was released
    // and updates no layout.
    EXPECT_TRUE(doc.ReleaseResources());
    EXPECT_TRUE(doc.RestoreResources()) << "runs the deferred load";
    EXPECT_EQ(SpriteStandIn::Updates() - sprites, 6);
    EXPECT_TRUE(doc.RestoreResources()) << "then restores what was released";
    EXPECT_EQ(SpriteStandIn::Updates() - sprites, 6);
}

} // namespace
