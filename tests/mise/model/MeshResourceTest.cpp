// Mesh resources: the stored arrays through the document record, damaged records, resizing from
// C++ and from scripts, and clones.
#include "mise/model/MiseData.h"
#include "mise/resource/IFSMeshResource.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace MeshResourceTest {

using Mise::IFSMeshResource;
using Mise::IFSResourceInfo;
using TestSupport::MemoryFileIO;

using Point = IFSResourceInfo::Point;

// A mesh resource held by the test alone.
std::shared_ptr<IFSMeshResource> MakeMesh() {
    // The held pointer shares ownership with what Self returns but points at the mesh class. Self
    // must be taken before ReleaseSelf drops the object's own hold, or nothing would keep the
    // object alive; afterwards the returned pointer is the sole holder.
    auto* raw = new IFSMeshResource();
    std::shared_ptr<IFSMeshResource> held(raw->Self(), raw);
    raw->ReleaseSelf();
    return held;
}

// Points compared word by word, as the record keeps them.
std::vector<std::uint32_t> Words(const std::vector<Point>& points) {
    // Comparing floats would mislead here: a NaN never equals itself, and -0.0 equals 0.0 though
    // their bits differ.
    std::vector<std::uint32_t> out;
    for (const Point& p : points)
        for (float f : {p.x, p.y, p.z})
            out.push_back(std::bit_cast<std::uint32_t>(f));
    return out;
}

// Two points and three indices, one coordinate a NaN with a payload that must survive.
void Fill(IFSMeshResource& mesh) {
    // The resource and the mesh inside it have separate ids, 12 and 40, so a test can see if one
    // is written over the other.
    mesh.resourceID = 12;
    mesh.stName = "ribbon";
    mesh.mesh.resourceID = 40;
    mesh.mesh.stFilePath = "meshes/ribbon";
    mesh.mesh.stFileExt = "ifs";
    // The second point holds values that arithmetic or text could change: a NaN with a payload, a
    // negative zero, and 3e-39, which lies below the smallest normal float.
    mesh.mesh.points = {{1.5f, -2.0f, 0.25f},
                        {std::bit_cast<float>(0x7FC12345u), -0.0f, 3e-39f}};
    // The last index points far beyond the two points. It must still be stored as given, since the
    // record keeps indices without checking them against the points.
    mesh.mesh.indices = {0, 1, 0xFFFFFFFFu};
}

// The bytes of the arrays as a record ends with them.
std::vector<std::uint8_t> ArrayBytes(const IFSResourceInfo& info) {
    // Each array is its count followed by its words. For the mesh of Fill that is 4 + 24 + 4 + 12
    // = 44 bytes.
    TestSupport::RecordBytes b;
    b.U32(std::uint32_t(info.points.size()));
    for (std::uint32_t w : Words(info.points))
        b.U32(w);
    b.U32(std::uint32_t(info.indices.size()));
    for (std::uint32_t i : info.indices)
        b.U32(i);
    return b.Get();
}

class MeshResourceTest : public ::testing::Test {
protected:
    MeshResourceTest() { ModelTest::RegisterAll(); }
};

TEST_F(MeshResourceTest, ArraysFollowTheDescriptorValuesWordForWord) {
    auto mesh = MakeMesh();
    Fill(*mesh);
    const std::vector<std::uint8_t> saved = ModelTest::Saved(*mesh);
    const std::vector<std::uint8_t> tail = ArrayBytes(mesh->mesh);
    // Keeps the iterator arithmetic of the next line inside the record; without it a short record
    // would make saved.end() minus the tail size invalid.
    ASSERT_GT(saved.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), saved.end() - std::ptrdiff_t(tail.size())));

    // An empty mesh ends with its two zero counts.
    auto empty = MakeMesh();
    const std::vector<std::uint8_t> emptySaved = ModelTest::Saved(*empty);
    ASSERT_GE(emptySaved.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(emptySaved.end() - 8, emptySaved.end()),
              std::vector<std::uint8_t>(8, 0));

    // The record alone reads back whole and ends where it ends.
    MemoryFileIO io(saved);
    auto back = MakeMesh();
    ASSERT_TRUE(back->Load(&io, Mise::RecordVersion));
    // The reader must stop exactly at the end, because in a document the next record starts at
    // that position.
    EXPECT_EQ(io.Position(), saved.size());
    EXPECT_EQ(Words(back->mesh.points), Words(mesh->mesh.points));
    EXPECT_EQ(back->mesh.indices, mesh->mesh.indices);
}

TEST_F(MeshResourceTest, DocumentRecordKeepsEveryMeshAndSavesTheSameBytesAgain) {
    Mise::MiseData doc;
    auto* full = new IFSMeshResource();
    Fill(*full);
    doc.resources.push_back(full->Self());
    auto* empty = new IFSMeshResource();
    // An empty mesh stands last, so the first mesh's arrays have to end at the right byte for this
    // one to be found and read.
    empty->resourceID = 13;
    empty->stName = "";
    doc.resources.push_back(empty->Self());
    const std::vector<std::uint8_t> saved = ModelTest::Saved(doc);

    MemoryFileIO io(saved);
    Mise::MiseData back;
    ASSERT_TRUE(back.Load(&io, Mise::RecordVersion));
    ASSERT_EQ(back.resources.size(), 2u);
    auto* a = Mise::QueryAs<IFSMeshResource>(back.resources[0].get());
    auto* b = Mise::QueryAs<IFSMeshResource>(back.resources[1].get());
    // Stops the test before either pointer is used, since a failed query leaves a null.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->resourceID, 12);
    EXPECT_EQ(a->stName, "ribbon");
    EXPECT_EQ(a->mesh.resourceID, 40u);
    EXPECT_EQ(a->mesh.stFilePath, "meshes/ribbon");
    EXPECT_EQ(a->mesh.stFileExt, "ifs");
    // The raw pointer is still good here because doc, which holds the resource, lives to the end
    // of the test.
    EXPECT_EQ(Words(a->mesh.points), Words(full->mesh.points));
    EXPECT_EQ(a->mesh.indices, full->mesh.indices);
    EXPECT_EQ(b->resourceID, 13);
    EXPECT_EQ(b->stName, "");
    EXPECT_TRUE(b->mesh.points.empty());
    EXPECT_TRUE(b->mesh.indices.empty());
    EXPECT_EQ(a->GetTypeName(), "@IFS");
    EXPECT_EQ(b->GetTypeName(), "@IFS");
    // Saving the reloaded document must give identical bytes, which also covers stored values that
    // are not compared one by one above.
    EXPECT_EQ(ModelTest::Saved(back), saved);

    // Nothing to load: the document's passes report the mesh as a resource they cannot handle,
    // and leave its arrays alone.
    EXPECT_FALSE(back.LoadResources("", false));
    EXPECT_FALSE(back.ReleaseResources());
    EXPECT_EQ(a->mesh.indices.size(), 3u);
}

TEST_F(MeshResourceTest, DamagedRecordsFailKeepingWhatWasReadBeforeTheDamage) {
    auto source = MakeMesh();
    Fill(*source);
    const std::vector<std::uint8_t> saved = ModelTest::Saved(*source);
    // Where the arrays begin: the point count, 2 x 12 bytes of points, the index count, 3 indices.
    const std::size_t arrays = saved.size() - (4 + 24 + 4 + 12);
    // The index count follows the 4 bytes of the point count and the 24 bytes of two points, hence
    // 28.
    const std::size_t indexCount = arrays + 28;
    // Overwrites a 32-bit value with its low byte first, as the record stores it: 0x40000000
    // becomes 00 00 00 40.
    auto put = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    // One way to damage a record and what must be left in the mesh after the failed load. The
    // damage edits its own copy of the bytes.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        // Whether the stream can tell its size. If it cannot, a reader can't compare a count with
        // the bytes left and meets the end only by reading; both ways must keep the same elements.
        bool sizeKnown;
        std::size_t points, indices;
    };
    // Only whole elements count as read. The cut at 4 + 12 + 8 leaves the second point without its
    // z, so one point stays. Taking 6 bytes off the end leaves 6 of the 12 index bytes, one whole
    // index. With a huge point count, 40 bytes follow it, enough for three points of 12 with 4
    // left over. An index count of 0x40000000 times 4 bytes would wrap to 0 in 32 bits, so it also
    // tests how sizes are worked out.
    const Case cases[] = {
        {"no point count", [&](auto& b) { b.resize(arrays); }, true, 0, 0},
        {"cut inside the second point", [&](auto& b) { b.resize(arrays + 4 + 12 + 8); }, true, 1,
         0},
        {"no index count", [&](auto& b) { b.resize(indexCount); }, true, 2, 0},
        {"cut inside the indices", [&](auto& b) { b.resize(b.size() - 6); }, true, 2, 1},
        // The points run on into the index words: three whole points, then the end.
        {"point count past the end", [&](auto& b) { put(b, arrays, 0xFFFFFFFFu); }, true, 3, 0},
        {"point count past the end, size unknown", [&](auto& b) { put(b, arrays, 0xFFFFFFFFu); },
         false, 3, 0},
        {"index count past the end", [&](auto& b) { put(b, indexCount, 0x40000000u); }, true, 2,
         3},
        {"index count past the end, size unknown",
         [&](auto& b) { put(b, indexCount, 0x40000000u); }, false, 2, 3},
        {"empty stream", [&](auto& b) { b.clear(); }, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = saved;
        c.damage(bytes);
        MemoryFileIO io(bytes);
        io.SetSizeKnown(c.sizeKnown);
        auto back = MakeMesh();
        EXPECT_FALSE(back->Load(&io, Mise::RecordVersion));
        EXPECT_EQ(back->mesh.points.size(), c.points);
        EXPECT_EQ(back->mesh.indices.size(), c.indices);
        // Cases that keep no point have no first element to look at.
        if (!c.points) continue;
        EXPECT_EQ(back->mesh.points[0].x, 1.5f);
        EXPECT_EQ(back->mesh.points[0].z, 0.25f);
    }

    // Whole records fail too in another version or without a stream.
    MemoryFileIO whole(saved);
    // The stream holds an undamaged record, so the first failure can come only from the version
    // number, 2.
    auto back = MakeMesh();
    EXPECT_FALSE(back->Load(&whole, 2));
    EXPECT_FALSE(back->Load(nullptr, Mise::RecordVersion));
    EXPECT_FALSE(back->Save(nullptr));
}

TEST_F(MeshResourceTest, SaveFailsWhenAnyWriteFails) {
    auto mesh = MakeMesh();
    Fill(*mesh);
    const std::size_t size = ModelTest::Saved(*mesh).size();
    // The limits reach from no bytes at all to one short of the record. The arrays take the last
    // 44 bytes, so size - 20 leaves room for 24 of them: the point count, the first point, and x
    // and y of the second.
    for (std::size_t limit : {std::size_t(0), size / 2, size - 20, size - 1}) {
        SCOPED_TRACE(limit);
        MemoryFileIO io;
        io.SetWriteLimit(limit);
        EXPECT_FALSE(mesh->Save(&io));
    }
}

TEST_F(MeshResourceTest, ResizeKeepsWhatStaysAndRefusesNegativeCountsAndCountsPastTheCap) {
    IFSResourceInfo info;
    ASSERT_TRUE(info.Resize(4, 6));
    // Four points are twelve words. Comparing words rather than floats demands plain zero, not a
    // negative one.
    EXPECT_EQ(Words(info.points), std::vector<std::uint32_t>(12, 0));
    EXPECT_EQ(info.indices, std::vector<std::uint32_t>(6, 0));
    info.points[1] = {1, 2, 3};
    info.points[3] = {7, 8, 9};
    info.indices = {5, 4, 3, 2, 1, 0};
    // Cutting the points to two drops the later ones but leaves the indices alone, as their count
    // stays 6.
    ASSERT_TRUE(info.Resize(2, 6));
    ASSERT_EQ(info.points.size(), 2u);
    EXPECT_EQ(info.points[1].y, 2.0f);
    EXPECT_EQ(info.indices, (std::vector<std::uint32_t>{5, 4, 3, 2, 1, 0}));
    // One call may grow one array and shrink the other: the added third point is zero, while the
    // indices keep their first two values.
    ASSERT_TRUE(info.Resize(3, 2));
    EXPECT_EQ(info.points[2].x, 0.0f);
    EXPECT_EQ(info.indices, (std::vector<std::uint32_t>{5, 4}));

    // Negative counts, and counts past the cap that keeps a careless size from taking the
    // machine's memory.
    constexpr int past = IFSResourceInfo::kMaxCount + 1;
    // Each argument is bad on its own in some pairs and together with the other in the rest. A
    // good count next to a bad one must not be applied, so a refused call changes neither array.
    for (auto [points, indices] : {std::pair{-1, 2}, {2, -1}, {INT_MIN, INT_MIN}, {past, 2},
                                   {2, past}, {INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(points);
        EXPECT_FALSE(info.Resize(points, indices));
        EXPECT_EQ(info.points.size(), 3u);
        EXPECT_EQ(info.indices, (std::vector<std::uint32_t>{5, 4}));
    }
    ASSERT_TRUE(info.Resize(IFSResourceInfo::kMaxCount, IFSResourceInfo::kMaxCount));
    EXPECT_EQ(info.points.size(), std::size_t(IFSResourceInfo::kMaxCount));
    // The old indices survive the growth to the cap: 4 is still the second one.
    EXPECT_EQ(info.indices[1], 4u);
    EXPECT_TRUE(info.ReleaseResource());
    EXPECT_TRUE(info.points.empty());
    EXPECT_TRUE(info.indices.empty());
}

// Adds nothing to VMTest, whose script machine and helpers the test uses; it only gives the script
// test a suite of its own.
class MeshResourceScriptTest : public ModelTest::VMTest {};

TEST_F(MeshResourceScriptTest, ScriptsResizeTheMeshAndReachItsValues) {
    auto mesh = MakeMesh();
    mesh->resourceID = 3;
    mesh->stName = "sheet";
    Sqrat::RootTable root(vm);
    // Zero means success here. The object is bound under the name mesh, so the script below works
    // on this very object and not on a copy.
    ASSERT_EQ(mesh->SetToTable(root, "mesh"), 0);
    // Run gives back an error text, so an empty string means the script ran through. The old
    // values are read into globals before the script assigns new ones.
    EXPECT_EQ(Run("grown <- mesh.ResizeBuffer(4, 6);"
                  "negative <- mesh.ResizeBuffer(-1, 3);"
                  "id <- mesh.resourceID; name <- mesh.stName;"
                  "mesh.resourceID = 9; mesh.stName = \"cloth\";"),
              "");
    EXPECT_TRUE(Global<bool>("grown"));
    EXPECT_FALSE(Global<bool>("negative"));
    EXPECT_EQ(Global<int>("id"), 3);
    EXPECT_EQ(Global<std::string>("name"), "sheet");
    // The sizes are those of the first call, 4 and 6: the refused call with -1 came later and must
    // not have touched them.
    EXPECT_EQ(mesh->mesh.points.size(), 4u);
    EXPECT_EQ(mesh->mesh.indices.size(), 6u);
    EXPECT_EQ(mesh->resourceID, 9);
    EXPECT_EQ(mesh->stName, "cloth");
    EXPECT_EQ(mesh->GetTypeName(), "@IFS");
    // Calling the class of the instance would construct a new mesh, so the script must end with an
    // error.
    EXPECT_NE(Run("m <- mesh.getclass()();"), "") << "scripts cannot make meshes";
    // The two refusals differ in their codes: an empty name gives E_FAIL, a missing script machine
    // E_INVALIDARG.
    EXPECT_EQ(mesh->SetToTable(root, ""), port::d3d9::E_FAIL);
    EXPECT_EQ(mesh->RegisterClass(nullptr), port::d3d9::E_INVALIDARG);
}

TEST_F(MeshResourceTest, CloneCopiesTheMeshApartFromItsSource) {
    auto source = MakeMesh();
    Fill(*source);
    Mise::ResourcePtr cloned = source->Clone();
    ASSERT_TRUE(cloned);
    // As in MakeMesh, a new object has a hold on itself. Dropping it leaves cloned as the only
    // owner, so the copy goes when the test ends.
    cloned->ReleaseSelf();
    auto* copy = Mise::QueryAs<IFSMeshResource>(cloned.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->resourceID, 12);
    EXPECT_EQ(copy->stName, "ribbon");
    EXPECT_EQ(copy->mesh.stFilePath, "meshes/ribbon");
    EXPECT_EQ(Words(copy->mesh.points), Words(source->mesh.points));
    // The copy is resized and then written to; if the two shared their arrays, the source would
    // show 5 points, 1 index or the 99.
    ASSERT_TRUE(copy->ResizeBuffer(5, 1));
    copy->mesh.points[0].x = 99.0f;
    EXPECT_EQ(source->mesh.points.size(), 2u);
    EXPECT_EQ(source->mesh.points[0].x, 1.5f);
    EXPECT_EQ(source->mesh.indices.size(), 3u);
    void* asResource = nullptr;
    // The query is refused for the base type, though QueryAs found the same object by its mesh
    // class above.
    EXPECT_FALSE(copy->QueryInterface(typeid(Mise::Resource), &asResource));
}

} // namespace MeshResourceTest
