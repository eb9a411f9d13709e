// Documents as stored objects: the file header, layers with parents, debug-only layers,
// resources and their links, reserved layouts, external scripts, saving and cloning.
#include "mise/model/MiseData.h"
#include "mise/binder/BinderRegistry.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tests/support/TempDir.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>

namespace {

using ModelTest::Bytes;
using ModelTest::Live;
using ModelTest::Saved;
using TestSupport::MemoryFileIO;

// A short description of one layer for Build. The tests fill it by position, so the order of the
// fields matters: a swapped id and parent would still compile.
struct LayerSpec {
    std::int32_t id;
    // The layerID of another layer in the document, or -1 for none. It is only a number until
    // loading turns it into a link, so it may name a layer that comes later or does not exist.
    std::int32_t parent;
    const char* name;
    bool debugOnly;
    // The id of the resource the layer shows, -1 for none. An id no resource has leaves the link
    // empty after loading.
    std::int32_t resourceID;
};

class MiseDataTest : public ::testing::Test {
protected:
    // The count of live test objects is taken before anything else, so what a test makes is
    // measured against it.
    MiseDataTest() : base(Live()) { ModelTest::RegisterAll(); }
    // Runs after the locals of the test body are destroyed, so an object still counted here was
    // leaked. This makes each test in the suite a leak test as well.
    void TearDown() override { EXPECT_EQ(Live(), base); }

    // A document whose layers are made from the specs, each with one key frame showing a test
    // layout, and with a resource for every id given.
    static std::unique_ptr<Mise::MiseData> Build(const std::vector<LayerSpec>& specs,
                                                 const std::vector<std::int32_t>& resourceIDs) {
        auto doc = std::make_unique<Mise::MiseData>();
        for (const LayerSpec& s : specs) {
            Mise::LayerPtr layer = Mise::Layer::Create();
            layer->layerID = s.id;
            layer->parentID = s.parent;
            layer->stName = s.name;
            layer->debugOnly = s.debugOnly;
            layer->resourceID = s.resourceID;
            auto key = std::make_unique<Mise::KeyFrame>();
            key->layout = Mise::AdoptLayout(new ModelTest::TestLayout());
            // The layout is given its layer before the key frame moves into the layer, while key
            // still owns it.
            key->layout->SetLayer(layer);
            layer->keyFrames.push_back(std::move(key));
            doc->layers.push_back(layer);
        }
        for (std::int32_t id : resourceIDs) {
            auto* resource = new ModelTest::TestResource();
            resource->resourceID = id;
            // The payload is worked out from the id, so a test can tell which resource it got: id
            // 9 carries 90.
            resource->payload = id * 10;
            doc->resources.push_back(resource->Self());
        }
        return doc;
    }
    // Puts the file header before the saved record: the magic, the version, the length of a header
    // block and the block itself. With the default empty block the record starts at byte 12.
    static std::vector<std::uint8_t> File(Mise::MiseData& doc, std::uint32_t version = 1,
                                          const std::string& header = "") {
        return Bytes()
            .Raw("MSE1")
            .U32(version)
            .U32(std::uint32_t(header.size()))
            .Raw(header)
            .Append(Saved(doc))
            .Get();
    }
    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
        // before the caller opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::string Read(const std::string& path) {
        // A file that can't be opened gives an empty string, which the tests use to show that
        // nothing was written. A missing file and an empty one look alike here.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> Names(const Mise::MiseData& doc) {
        std::vector<std::string> names;
        for (const auto& layer : doc.layers)
            names.push_back(layer->stName);
        return names;
    }
    static const Mise::Layer* Find(const Mise::MiseData& doc, const std::string& name) {
        // Gives the first layer of that name, or null.
        for (const auto& layer : doc.layers)
            if (layer->stName == name) return layer.get();
        return nullptr;
    }
    static std::string ParentName(const Mise::MiseData& doc, const std::string& name) {
        const Mise::Layer* layer = Find(doc, name);
        // The parent is held weakly, so it is locked before use. A missing layer, a layer without
        // a parent and a parent that is gone all give the empty string.
        Mise::LayerPtr parent = layer ? layer->parent.lock() : nullptr;
        return parent ? parent->stName : "";
    }

    int base;
    TestSupport::GameFolder folder;
};

TEST_F(MiseDataTest, FileHeaderCases) {
    auto doc = Build({{1, -1, "a", false, -1}}, {});
    doc->stName = "menu";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool loads;
    };
    const auto good = File(*doc);
    // Only the version 1 files with a full header load, with or without a block to skip. The other
    // magic is put in front of the good file from byte 4 on, so nothing else differs. Ten bytes
    // end inside the 12-byte header, and the next case announces a block of 1000000 bytes with
    // none behind it.
    const Case cases[] = {
        {"plain", good, true},
        {"header block", File(*doc, 1, "skipped bytes"), true},
        {"magic", Bytes().Raw("MSE2").Append({good.begin() + 4, good.end()}).Get(), false},
        {"version 0", File(*doc, 0), false},
        {"version 2", File(*doc, 2), false},
        {"ends in the header", {good.begin(), good.begin() + 10}, false},
        {"header block past the end", Bytes().Raw("MSE1").U32(1).U32(1000000).Get(), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("doc.mse", c.bytes);
        // A new document for each case, so nothing from an earlier load can satisfy the checks.
        Mise::MiseData back;
        EXPECT_EQ(back.LoadFromFile("doc.mse", false), c.loads);
        if (c.loads) {
            EXPECT_EQ(back.stName, "menu");
            EXPECT_EQ(Names(back), std::vector<std::string>{"a"});
        }
    }
    Mise::MiseData none;
    // A null path and a missing file are ordinary failures: false, not a crash.
    EXPECT_FALSE(none.LoadFromFile(nullptr, false));
    EXPECT_FALSE(none.LoadFromFile("missing.mse", false));
}

// The bytes of a small document, worked out field by field: the header, the document's
// schema in name order with its defaults, its empty script, one layer and no resources.
TEST_F(MiseDataTest, SmallDocumentHasTheseBytes) {
    Mise::MiseData doc;
    doc.stName = "t";
    Mise::LayerPtr layer = Mise::Layer::Create();
    layer->layerID = 0;
    layer->stName = "L";
    doc.layers.push_back(layer);
    layer.reset();

    Bytes script;
    ModelTest::ScriptSchema(script);
    // An empty script after its schema: a zero flag, an empty string, then a byte count of 1 for
    // the terminating zero alone.
    script.U8(0).U32(0).U32(1).U8(0);
    Bytes expected;
    ModelTest::DocumentHead(expected, "t", 1280);
    expected.Append(script.Get());
    expected.U32(1).U32(2039024562u); // the class id of "Layer"
    ModelTest::LayerSchema(expected);
    // The values stand without names, in the order LayerSchema lists the properties, so a new or
    // renamed property shifts those after it and changes the expected bytes.
    expected.U8(0).F32(0).F32(0).F32(0).U8(1).I32(0).F32(0).F32(0).F32(0).I32(-1);
    expected.F32(0).F32(0).F32(0).I32(-1).I32(1).Str("L").U8(1).U8(1);
    // Two zero counts, for key frames and time lines, come before the layer's own script record.
    expected.U32(0).U32(0).Append(script.Get());
    // The document ends with its resource count, zero here.
    expected.U32(0);
    EXPECT_EQ(File(doc), expected.Get());
}

// Damage a reader meets in the wild: counts far beyond the bytes there are, class ids that name
// nothing. Each is refused, and nothing read before it leaks.
TEST_F(MiseDataTest, DamagedDocumentsAreRefused) {
    auto doc = Build({{1, -1, "a", false, -1}}, {1});
    const auto whole = Saved(*doc);
    Mise::MiseData empty;
    // An empty document ends with two 4-byte counts, for layers and resources. Without them its
    // size is the offset of the layer count in any document with the same name and script.
    const std::size_t head = Saved(empty).size() - 8; // up to the layer count
    // Offsets of the fields to damage, found from the pieces the record is made of.
    const std::size_t layerCount = head;
    const std::size_t layerClass = head + 4;
    Mise::Layer& layer = *doc->layers[0];
    auto keyless = Saved(layer);
    // What remains of the layer record is its property part: taken off are its script, the key
    // frame count and class id (8 bytes), the key frame itself and the time line count (4 bytes).
    const std::size_t layerValues =
        keyless.size() - Saved(layer.script).size() - 8 - Saved(*layer.keyFrames[0]).size() - 4;
    // Past the layer's class id and its property part.
    const std::size_t keyCount = layerClass + 4 + layerValues;
    // Counted from the end, since the only resource is last: its record, its class id and then the
    // count.
    const std::size_t resourceCount = whole.size() - 4 - Saved(*doc->resources[0]).size() - 4;
    // Takes the bytes by value and returns the changed copy, so whole stays intact for the next
    // case.
    auto put = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
        return bytes;
    };
    // Both counts are 1, so writing 1 there must change nothing. This guards the offsets above: a
    // change in the record layout stops the test here instead of damaging some other field
    // unnoticed.
    ASSERT_EQ(put(whole, keyCount, 1), whole) << "the key frame count is where it is thought";
    ASSERT_EQ(put(whole, resourceCount, 1), whole);
    // With a layer count of 2 the reader takes the resource count, 1, for the class id of a second
    // layer, and no class has that id.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"layer count", put(whole, layerCount, 0xFFFFFFFFu)},
        {"layer count one too many", put(whole, layerCount, 2)},
        {"layer class", put(whole, layerClass, 12345)},
        {"key frame count", put(whole, keyCount, 0x10000000u)},
        {"key frame class", put(whole, keyCount + 4, 0)},
        {"resource count", put(whole, resourceCount, 0x7FFFFFFFu)},
        {"resource class", put(whole, resourceCount + 4, 7)},
    };
    for (const auto& [what, bytes] : cases) {
        MemoryFileIO io(bytes);
        Mise::MiseData back;
        EXPECT_FALSE(back.Load(&io, 1)) << what;
    }
}

TEST_F(MiseDataTest, ScriptBasePathCutsOnlyTheLastExtension) {
    // Backslashes become slashes, and the cut is made at the last dot of the file name only:
    // menu.d keeps its dot because a slash follows it, and a name without a dot stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\data\\menu.d\\title.mse", "C:/data/menu.d/title"},
        {"C:/data/menu.d/title", "C:/data/menu.d/title"},
        {"title.mse", "title"},
        {"data/title", "data/title"},
        {"a.b.c", "a.b"},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(Mise::MiseData::ScriptBasePath(path), base) << path;
}

TEST_F(MiseDataTest, DebugOnlyBranchesAreDroppedUnlessAsked) {
    // "early" precedes its debug-only parent in the file, so nothing drops it.
    const std::vector<LayerSpec> specs = {
        {1, -1, "root", false, -1}, {5, 2, "early", false, -1},      {2, 1, "debug", true, -1},
        {3, 2, "child", false, -1}, {4, 3, "grandchild", false, -1}, {6, 1, "kept", false, -1},
    };
    auto doc = Build(specs, {});
    Write("doc.mse", File(*doc));
    Mise::MiseData without;
    ASSERT_TRUE(without.LoadFromFile("doc.mse", false));
    EXPECT_EQ(Names(without), (std::vector<std::string>{"root", "early", "kept"}));
    // Its parent was dropped, so the layer stays in the document without one.
    EXPECT_EQ(ParentName(without, "early"), "");
    EXPECT_EQ(ParentName(without, "kept"), "root");
    Mise::MiseData with;
    ASSERT_TRUE(with.LoadFromFile("doc.mse", true));
    EXPECT_EQ(with.layers.size(), specs.size());
    // The parent stands after the child in the file, so links can't depend on the parent being
    // read first.
    EXPECT_EQ(ParentName(with, "early"), "debug");
    EXPECT_EQ(ParentName(with, "grandchild"), "child");
    // Its children are debug and kept; early hangs on debug and is not counted here.
    EXPECT_EQ(Find(with, "root")->children.size(), 2u);
}

TEST_F(MiseDataTest, ChildrenAttachToTheFirstLayerOfAnID) {
    auto doc = Build(
        {{1, -1, "first", false, -1}, {1, -1, "second", false, -1}, {2, 1, "child", false, -1}},
        {});
    MemoryFileIO io(Saved(*doc));
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    // Two layers share the id 1, and the earlier one in the file gets the child.
    EXPECT_EQ(ParentName(back, "child"), "first");
}

TEST_F(MiseDataTest, ParentLoopsAreNotFollowed) {
    // Layers 1, 2 and 3 name each other as parents in a ring, and layer 4 names itself. Links are
    // made in file order: a gets b, b gets c, and c would get a, which already stands below c.
    auto doc = Build({{1, 2, "a", false, -1},
                      {2, 3, "b", false, -1},
                      {3, 1, "c", false, -1},
                      {4, 4, "self", false, -1}},
                     {});
    MemoryFileIO io(Saved(*doc));
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(ParentName(back, "a"), "b");
    EXPECT_EQ(ParentName(back, "b"), "c");
    EXPECT_EQ(ParentName(back, "c"), "") << "the link that closes the loop is not made";
    EXPECT_EQ(ParentName(back, "self"), "");
    float x = 0, y = 0, z = 0;
    // Asks for the position of a layer at the bottom of the cut ring. The values don't matter; the
    // call has to come back.
    back.layers[0]->GetWorldPosition(&x, &y, &z);
    // The clone has links of its own, so the ring must stay open there too.
    auto clone = back.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(ParentName(*clone, "c"), "");
}

TEST_F(MiseDataTest, ResourcesLinkToTheirLayers) {
    // Resources 8 and 9 and a second 8 are given; one layer asks for 8, the other for 99, which is
    // not there.
    auto doc = Build({{1, -1, "a", false, 8}, {2, -1, "b", false, 99}}, {8, 9, 8});
    MemoryFileIO io(Saved(*doc));
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    ASSERT_EQ(back.resources.size(), 3u);
    EXPECT_EQ(back.layers[0]->resource, back.resources[0]) << "the first of an id wins";
    // An id without a resource leaves the link null and does not fail the load.
    EXPECT_EQ(back.layers[1]->resource, nullptr);
    // Resource 9 belongs to no layer and is kept all the same: 9 * 10 = 90.
    EXPECT_EQ(static_cast<ModelTest::TestResource*>(back.resources[1].get())->payload, 90);
}

// Documents saved by two versions of the layer class, read one after another from disk: every
// layer and resource of each arrives, whichever came first.
TEST_F(MiseDataTest, DocumentsOfTwoLayerVersionsLoadWholeFromDisk) {
    std::string error;
    // The new file comes from the document writer, so its records carry the properties the classes
    // have now.
    ASSERT_TRUE(Tools::WriteMiseDocument("document stName=new\n"
                                         "layer stName=newer layerID=1 dst_x=2.5 resourceID=5\n"
                                         "resource TestResource resourceID=5 stName=R payload=3\n",
                                         folder.File("new.mise"), error))
        << error;
    // An older layer stored three properties only.
    Bytes older;
    ModelTest::DocumentHead(older, "old", 640);
    ModelTest::ScriptSchema(older);
    older.U8(0).Str("").U32(1).U8(0);
    // One layer of the class Layer, then below its own schema: the flag 1, three entries and the
    // values in the same order. The codes match the values, 1 for the float dst_x, 0 for the
    // integer layerID and 3 for the string stName.
    older.U32(1).U32(Mise::ClassId("Layer"));
    older.U8(1).U32(3).Entry("dst_x", 1).Entry("layerID", 0).Entry("stName", 3);
    older.F32(4.5f).I32(1).Str("older").U32(0).U32(0);
    ModelTest::ScriptSchema(older);
    older.U8(0).Str("").U32(1).U8(0);
    // The resource also brings a schema of its own, with payload 8 and no resource id, so nothing
    // links to it.
    older.U32(1).U32(Mise::ClassId("TestResource"));
    older.U8(1).U32(3).Entry("payload", 0).Entry("resourceID", 0).Entry("stName", 3);
    older.I32(8).I32(-1).Str("R");
    Write(folder.File("old.mise"), older.Get());

    // The order new, old, old, new puts each version after itself or after the other. A reader
    // that kept the property list of the first file for later ones would misread the second.
    struct Expected {
        const char* file;
        const char* layer;
        float x;
        std::int32_t payload;
    } const documents[] = {{"new.mise", "newer", 2.5f, 3},
                           {"old.mise", "older", 4.5f, 8},
                           {"old.mise", "older", 4.5f, 8},
                           {"new.mise", "newer", 2.5f, 3}};
    for (const Expected& e : documents) {
        SCOPED_TRACE(e.file);
        Mise::MiseData doc;
        ASSERT_TRUE(doc.LoadFromFile(folder.File(e.file).c_str(), false));
        // Stops here if the layer did not arrive, since the next line uses it.
        ASSERT_EQ(Names(doc), std::vector<std::string>{e.layer});
        EXPECT_EQ(doc.layers[0]->dst_x, e.x);
        ASSERT_EQ(doc.resources.size(), 1u);
        EXPECT_EQ(static_cast<ModelTest::TestResource*>(doc.resources[0].get())->payload,
                  e.payload);
    }
}

// A layer script stored with no bytes at all: the document loads whole, and saving it with its
// scripts beside it writes no file for the empty one.
TEST_F(MiseDataTest, AScriptStoredWithoutBytesLoadsAndSavesAsEmpty) {
    Bytes stored;
    ModelTest::DocumentHead(stored, "empty", 640);
    ModelTest::ScriptSchema(stored);
    // The count 13 is the 12 characters of the source and its terminating zero. The layer's script
    // further down has a count of 0, not even the zero.
    stored.U8(0).Str("").U32(13).Raw("global <- 1;").U8(0);
    stored.U32(1).U32(Mise::ClassId("Layer"));
    stored.U8(1).U32(2).Entry("layerID", 0).Entry("stName", 3).I32(1).Str("quiet");
    stored.U32(0).U32(0);
    ModelTest::ScriptSchema(stored);
    stored.U8(0).Str("").U32(0); // the layer's script: no bytes
    stored.U32(0);               // no resources
    Write("empty.mse", stored.Get());
    Mise::MiseData doc;
    ASSERT_TRUE(doc.LoadFromFile("empty.mse", false));
    ASSERT_EQ(Names(doc), std::vector<std::string>{"quiet"});
    // Set only after loading, so the record in the file is read as it stands and just the save
    // uses files. Their names start with empty, the document's path without its extension.
    doc.use_external_script = true;
    MemoryFileIO io;
    ASSERT_TRUE(doc.Save(&io));
    EXPECT_EQ(Read("empty.global.nut"), "global <- 1;");
    // Looks for the file itself, because Read would return the same empty string for a file that
    // exists but holds nothing.
    EXPECT_FALSE(std::ifstream("empty.quiet.nut").good());
}

TEST_F(MiseDataTest, ReservedLayoutsTakeTheClassNamedByTheLayer) {
    auto doc = Build({{1, -1, "Tarn::Render1", false, -1},
                      {2, -1, "TarnRenderLayout", false, -1},
                      {3, -1, "NoSuchClass", false, -1},
                      {4, -1, "NotALayout", false, -1}},
                     {});
    // The layouts made by Build are replaced after SetLayer was called, so these have never been
    // given a layer; the load has to do that.
    for (const auto& layer : doc->layers)
        layer->keyFrames[0]->layout = Mise::CreateLayoutByName("ReservedLayout");
    MemoryFileIO io(Saved(*doc));
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    // Alias and registered name lead to the same class. A name that is unknown, or that belongs to
    // a class which is no layout, leaves the reserved layout in place.
    const char* expected[] = {"TarnRenderLayout", "TarnRenderLayout", "ReservedLayout",
                              "ReservedLayout"};
    for (std::size_t i = 0; i < back.layers.size(); ++i) {
        const Mise::LayoutPtr& layout = back.layers[i]->keyFrames[0]->layout;
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->GetBinder()->GetName(), expected[i]) << back.layers[i]->stName;
        // The layout that took the reserved one's place must be tied to its layer too.
        EXPECT_EQ(layout->GetLayer(), back.layers[i]);
    }
}

TEST_F(MiseDataTest, SaveAndReloadKeepTheStoredPropertiesOnly) {
    auto doc = Build({{1, -1, "a", false, -1}}, {3});
    doc->resolutionMs = 33;
    doc->stName = "";
    doc->canvasB = 7;
    doc->autostart = true;
    doc->templateLayerID = 1;
    doc->offsetY = -2.5f;
    // From here to the view matrix the values are not stored. They are set to something other than
    // their defaults, so the reloaded document would show it if one slipped into the record.
    doc->baseDirectory = "data";
    doc->scriptBasePath = "data/doc";
    doc->includeDebugLayers = true;
    doc->view[0] = 5.0f;
    const auto bytes = Saved(*doc);
    MemoryFileIO io(bytes);
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.resolutionMs, 33);
    EXPECT_EQ(back.stName, "");
    EXPECT_EQ(back.canvasB, 7);
    EXPECT_TRUE(back.autostart);
    EXPECT_EQ(back.templateLayerID, 1);
    EXPECT_EQ(back.offsetY, -2.5f);
    EXPECT_EQ(back.baseDirectory, "");
    EXPECT_EQ(back.scriptBasePath, "");
    EXPECT_FALSE(back.includeDebugLayers);
    EXPECT_EQ(back.view, Mise::MiseData().view);
    // The reloaded document lacks the unstored values and still gives the same bytes, so none of
    // them reaches the record.
    EXPECT_EQ(Saved(back), bytes);
}

TEST_F(MiseDataTest, DefaultMatricesHaveTheirExactBits) {
    Mise::MiseData doc;
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    // These are the bits of the largest float below 1, so a default tidied up to 1.0f would fail
    // here. The two projection values are about 1.508884 and 2.414214; a decimal literal could
    // round to a neighbour, so bits are compared.
    EXPECT_EQ(bits(doc.view[0]), 0x3F7FFFFFu);
    EXPECT_EQ(bits(doc.view[5]), 0x3F7FFFFFu);
    EXPECT_EQ(doc.view[14], -1445.0f);
    EXPECT_EQ(bits(doc.projection[0]), 0x3FC12317u);
    EXPECT_EQ(bits(doc.projection[5]), 0x401A8279u);
    EXPECT_EQ(doc.projection[11], -1.0f);
    EXPECT_EQ(doc.projection[15], 0.0f);
}

TEST_F(MiseDataTest, ChildrenOfOtherKindsAreLetGoOnce) {
    auto doc = Build({{1, -1, "a", false, -1}}, {});
    auto bytes = Saved(*doc);
    // The layer count is the u32 after the document's script record: put a foreign child first.
    Mise::MiseData empty;
    const auto plain = Saved(empty);
    // As above, the two counts at the end are taken off to find where the layer count begins.
    const std::size_t head = plain.size() - 8;
    ModelTest::NotALayout other;
    // The class id and record of the one layer: what lies between the layer count and the resource
    // count, 4 bytes each.
    const auto layerPart =
        std::vector<std::uint8_t>(bytes.begin() + long(head) + 4, bytes.end() - 4);
    // The head is followed by a count of 2, the foreign child and the real layer, then by a
    // resource list holding only a foreign child. The reader must get past each foreign record in
    // full, or the layer behind it would be read from the wrong byte.
    const auto record = Bytes()
                            .Append({plain.begin(), plain.begin() + long(head)})
                            .U32(2)
                            .U32(Mise::ClassId("NotALayout"))
                            .Append(Saved(other))
                            .Append(layerPart)
                            .U32(1)
                            .U32(Mise::ClassId("NotALayout"))
                            .Append(Saved(other))
                            .Get();
    // Taken after doc and other exist, so only what the load creates is counted. A foreign child
    // left behind would raise the count, and one destroyed twice would lower it.
    const int live = Live();
    MemoryFileIO io(record);
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(Names(back), std::vector<std::string>{"a"});
    EXPECT_TRUE(back.resources.empty());
    EXPECT_EQ(Live(), live + 1) << "only the loaded layer's layout is new";
}

// Any write that fails, in the document's own part or in any child's, fails the save.
TEST_F(MiseDataTest, EveryFailedWriteFailsTheSave) {
    auto doc = Build({{1, -1, "a", false, 2}, {2, 1, "b", false, -1}}, {2});
    // Adds a time line, so that the writes of that kind of child are tried as well.
    doc->layers[1]->timeLines.push_back(std::make_unique<Mise::TimeLine>());
    std::size_t failing = 0;
    // Each round lets one write fail, the first, then the second and so on. The loop ends when the
    // number lies past the last write and the save succeeds; an ignored failure would end it
    // sooner.
    for (;; ++failing) {
        MemoryFileIO io;
        io.SetFailingWrite(failing);
        if (doc->Save(&io)) break;
    }
    // Every write before the first one that is not made failed the save.
    EXPECT_GT(failing, 40u);
    MemoryFileIO io;
    ASSERT_TRUE(doc->Save(&io));
    // With no failing write the document still saves in full, so the failed attempts changed
    // nothing in it.
    EXPECT_EQ(io.Bytes(), Saved(*doc));
}

TEST_F(MiseDataTest, EveryTruncationFailsWithoutLeaks) {
    auto doc = Build({{1, -1, "a", false, 2}, {2, 1, "b", false, -1}}, {2});
    const auto whole = Saved(*doc);
    // Tries each length from zero to one byte short of the whole, so the record breaks off at
    // every field boundary and inside every field. Objects left over from a load that failed would
    // show in TearDown.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(cut)));
        Mise::MiseData back;
        EXPECT_FALSE(back.Load(&io, 1)) << cut;
    }
}

TEST_F(MiseDataTest, CloneKeepsLayersLinksAndACompiledScript) {
    auto doc = Build({{1, -1, "a", false, 4}, {2, 1, "b", false, -1}}, {4});
    doc->templateLayerID = 2;
    doc->autostart = true;
    doc->use_external_script = true;
    doc->canvasR = 3;
    // The clone must take over both the bytes and the mark that they are compiled.
    doc->script.SetBytecode({0xFA, 0xFA, 1, 2, 3});
    auto clone = doc->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Names(*clone), Names(*doc));
    EXPECT_EQ(ParentName(*clone, "b"), "a");
    // The clone keeps the stored parent id as well as the link, so it can be saved with the same
    // structure.
    EXPECT_EQ(clone->layers[1]->parentID, 1);
    // A layer must name the clone as its owner, not the document it was copied from.
    EXPECT_EQ(clone->layers[0]->owner, clone.get());
    ASSERT_EQ(clone->resources.size(), 1u);
    EXPECT_NE(clone->resources[0], doc->resources[0]);
    // The link is made anew inside the clone. Pointing at the source's resource would tie the copy
    // to the other document.
    EXPECT_EQ(clone->layers[0]->resource, clone->resources[0]);
    EXPECT_EQ(clone->canvasR, 3);
    // Not everything is copied: these three go back to -1 and false although the source had set
    // them, while the canvas colour above is kept.
    EXPECT_EQ(clone->templateLayerID, -1);
    EXPECT_FALSE(clone->autostart);
    EXPECT_FALSE(clone->use_external_script);
    EXPECT_TRUE(clone->script.compiled);
    EXPECT_EQ(clone->script.GetCode(), doc->script.GetCode());
}

TEST_F(MiseDataTest, ResourceHeldElsewhereOutlivesItsDocument) {
    Mise::ResourcePtr kept;
    {
        auto doc = Build({}, {1});
        kept = doc->resources[0];
    }
    // The document is gone and its resource is the one object still alive, held by kept alone.
    EXPECT_EQ(Live(), base + 1);
    kept.reset();
}

TEST_F(MiseDataTest, ExternalScriptsStayInsideTheGameFolder) {
    // The second layer's name would lead its script file out of the game folder if it were simply
    // joined to the path.
    auto doc = Build({{1, -1, "title", false, -1}, {2, -1, "../escape", false, -1}}, {});
    const std::string own = "function Update() {}";
    for (const auto& layer : doc->layers)
        layer->script.SetSource(own.data(), int(own.size()));
    doc->script.SetSource("global <- 1;", 12);
    doc->use_external_script = true;
    doc->scriptBasePath = "menu";
    MemoryFileIO io;
    // Saving writes the script files beside the document and also fills the stream, which the
    // reload below uses.
    ASSERT_TRUE(doc->Save(&io));
    EXPECT_EQ(Read("menu.global.nut"), "global <- 1;");
    EXPECT_EQ(Read("menu.title.nut"), own);
    // Checks both places the odd name could lead to: taken alone, and joined to the document's
    // base path.
    EXPECT_EQ(Read("../escape.nut"), "");
    EXPECT_EQ(Read("menu.../escape.nut"), "");

    // Loading prefers the files beside the document.
    Write("menu.title.nut", {'x', '<', '-', '2', ';'});
    Write("doc.mse", Bytes().Raw("MSE1").U32(1).U32(0).Append(io.Bytes()).Get());
    // The script files are found by the document's own name, so the file has to be called menu
    // before it is loaded.
    std::rename("doc.mse", "menu.mse");
    Mise::MiseData back;
    ASSERT_TRUE(back.LoadFromFile("menu.mse", false));
    std::string text;
    back.layers[0]->script.GetSource(text);
    EXPECT_EQ(text, "x<-2;");
    back.layers[1]->script.GetSource(text);
    // No file was written for this layer, so its script comes from the record.
    EXPECT_EQ(text, own);

    // A document named by a path outside the game folder neither reads nor writes beside it.
    doc->scriptBasePath = folder.Path() + "/abs";
    // A stream of its own for the second save. The save must still succeed; just the script files
    // are left out.
    MemoryFileIO again;
    ASSERT_TRUE(doc->Save(&again));
    EXPECT_EQ(Read(folder.Path() + "/abs.global.nut"), "");
}

} // namespace
