// Replicated tables on their own: versions of the source, the raw delta stream, and a replica
// that applies deltas in version order and cannot be written by scripts or grown without bound.
#include "platform/files/ByteOrder.h"
#include "tests/engine/net/NetTestSupport.h"

namespace {

using namespace nettest;
using Tarn::NetworkTableDst;
using Tarn::NetworkTableSrc;

// Tests reach one object two ways: scripts use the global t or r, while C++ uses the raw pointer
// returned here. That pointer owns nothing; the script global keeps the object alive, so a pointer
// is good until the next call replaces that global.
class NetTableTest : public NetFixture {
protected:
    // Pushes the script object so that Sqrat can read its native pointer from the stack top, then
    // pops it so that the VM stack ends as it began.
    template <class T> T* Instance(const char* global) {
        Sqrat::Object o = Global(global);
        sq_pushobject(vm, o.GetObject());
        T* p = Sqrat::ClassType<T>::Get(vm, -1, false);
        sq_pop(vm, 1);
        return p;
    }
    // The <- operator creates or overwrites the slot, so a second call gives a fresh source at
    // version 0 and drops the reference to the previous one.
    NetworkTableSrc* NewSource() {
        EXPECT_EQ(Run("::t <- tarn.NetworkTableSrc();"), "");
        return Instance<NetworkTableSrc>("t");
    }
    NetworkTableDst* NewReplica() {
        EXPECT_EQ(Run("::r <- tarn.NetworkTableDst();"), "");
        return Instance<NetworkTableDst>("r");
    }
};

// Writing with = first creates a missing entry holding null and then compares, so t.a = 1 twice
// goes null to 1 and stays there: version 1. Writing with <- counts without comparing, so the same
// pair gives 2.
TEST_F(NetTableTest, VersionCountsChangesAsEachWriteFormDefinesThem) {
    struct Case {
        const char* script;
        std::uint32_t version;
    };
    const Case cases[] = {
        {"t.a <- 1; t.a <- 1;", 2}, // a new slot always counts
        {"t.a = 1; t.a = 1;", 1},   // the same value again does not
        {"t.a = 1; t.a = 2;", 2},
        {"t.a = 1; t.a = 1.0;", 2},       // another type is another value
        {"t.a = \"x\"; t.a = \"x\";", 1}, // equal texts are equal
        {"t.a = null;", 0},               // a new entry already holds null
        {"t.a = {}; t.a = {};", 2},       // two tables are two values
        {"t.a = true; t.b = false; t.a = true;", 2},
    };
    for (const Case& c : cases) {
        // A new source per row starts the count at 0 again, so the expected versions do not depend
        // on the order of rows.
        NetworkTableSrc* t = NewSource();
        ASSERT_EQ(Run(c.script), "") << c.script;
        EXPECT_EQ(t->GetVersion(), c.version) << c.script;
    }
}

TEST_F(NetTableTest, SourceReadsBackWhatWasWritten) {
    NewSource();
    ASSERT_EQ(Run("t.i <- 5; t.f <- 0.5; t.s <- \"abc\"; t.o <- [1, 2];"), "");
    EXPECT_EQ(Eval("t.i"), 5);
    EXPECT_FLOAT_EQ(Eval<float>("t.f"), 0.5f);
    EXPECT_EQ(Eval<std::string>("t.s"), "abc");
    EXPECT_EQ(Eval("t.o.len()"), 2);
    // A plain Squirrel table raises an error for a missing name; here the read has to give null.
    EXPECT_TRUE(Eval<bool>("t.never == null"));
}

// One-byte lengths: anything longer is refused with a script error instead of travelling cut.
TEST_F(NetTableTest, NamesAndStringsLongerThan255BytesAreRefused) {
    struct Case {
        const char* script;
        bool refused;
    };
    // Rows pair the longest accepted length, 255, with the first refused one, 256, for names and
    // for values. The last two show that = is held to the same limit and that an integer key is
    // refused.
    const Case cases[] = {
        {"t[::long255] <- 1;", false}, {"t[::long256] <- 1;", true},
        {"t.s <- ::long255;", false},  {"t.s <- ::long256;", true},
        {"t.s = ::long256;", true},    {"t[1] <- 1;", true}, // names are strings
    };
    ASSERT_EQ(Run("::long255 <- \"\"; for (local i = 0; i < 255; i++) ::long255 += \"x\";"
                  "::long256 <- ::long255 + \"y\";"),
              "");
    for (const Case& c : cases) {
        NetworkTableSrc* t = NewSource();
        const std::string error = Run(c.script);
        EXPECT_EQ(!error.empty(), c.refused) << c.script << ": " << error;
        // A refused write must leave the version at 0, so the check has to come before the change
        // is counted.
        EXPECT_EQ(t->GetVersion(), c.refused ? 0u : 1u) << c.script;
    }
}

// The stream is a 4-byte little-endian version, then entries of name length, name, type byte and
// value, then the end byte 5. Types 0, 1 and 2 (integer, float, bool) carry four value bytes; type
// 3 carries a length byte and the text.
TEST_F(NetTableTest, RawStreamListsChangesAfterTheAcknowledgedVersionInNameOrder) {
    NetworkTableSrc* t = NewSource();
    // The writes get versions 1 to 5 in this order: b, a, c, d, e. Since b is written before a,
    // the expected bytes can tell name order from write order. The table in c raises the version
    // but is left out of the stream.
    ASSERT_EQ(Run("t.b <- \"xy\"; t.a <- 1; t.c <- {}; t.d <- 2.0; t.e <- true;"), "");
    struct Case {
        std::uint32_t acknowledged;
        Bytes raw;
    };
    // After 0 the list is a, b, d, e; after 2 it is d and e, written at versions 4 and 5; after 5
    // just the version and the end byte remain.
    const Case cases[] = {
        {0, {5,   0, 0,   0, 1, 'a', 0, 1,    0, 0,   0, 1, 'b', 3, 2, 'x',
             'y', 1, 'd', 1, 0, 0,   0, 0x40, 1, 'e', 2, 1, 0,   0, 0, 5}},
        {2, {5, 0, 0, 0, 1, 'd', 1, 0, 0, 0, 0x40, 1, 'e', 2, 1, 0, 0, 0, 5}},
        {5, {5, 0, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        Bytes raw;
        t->BuildRawStream(c.acknowledged, raw);
        EXPECT_EQ(raw, c.raw) << "after " << c.acknowledged;
    }
}

TEST_F(NetTableTest, ReplicaAppliesAnEncodedDeltaAndReadsEachType) {
    NetworkTableSrc* t = NewSource();
    NetworkTableDst* r = NewReplica();
    ASSERT_EQ(Run("t.i <- -7; t.f <- 1.25; t.b <- true; t.s <- \"\"; t.z <- \"zz\";"), "");
    Bytes out(16384);
    const std::size_t size = t->EncodeDelta(out.data(), out.size(), 0);
    ASSERT_GT(size, 2u);
    // The first two bytes hold the length of the raw stream: 4 for the version, 7 each for i, f
    // and b, 4 for the empty s, 6 for z with its two letters, and 1 for the end byte, 36 in all.
    EXPECT_EQ(VL4::LoadU16LE(out.data()), 0u + 4 + 7 + 7 + 7 + 4 + 6 + 1);
    ASSERT_TRUE(r->ApplyDelta(out.data(), size));
    // The replica takes over the source's version, which five new slots have brought to 5.
    EXPECT_EQ(r->GetVersion(), 5u);
    EXPECT_EQ(Eval("r.i"), -7);
    EXPECT_FLOAT_EQ(Eval<float>("r.f"), 1.25f);
    EXPECT_TRUE(Eval<bool>("r.b"));
    EXPECT_EQ(Eval<std::string>("r.s"), "");
    EXPECT_EQ(Eval<std::string>("r.z"), "zz");
    EXPECT_TRUE(Eval<bool>("r.missing == null"));
    // Scripts cannot write a replica, and trying raises nothing.
    EXPECT_EQ(Run("r.i = 1; r.q <- 2;"), "");
    EXPECT_EQ(Eval("r.i"), -7);
    EXPECT_TRUE(Eval<bool>("r.q == null"));
}

// A delta must be strictly newer than the version held. After v3, the older v2 is refused as a
// whole, so its entry b does not appear even though the replica has no b yet.
TEST_F(NetTableTest, ReplicaTakesDeltasInVersionOrderOnly) {
    NetworkTableDst* r = NewReplica();
    const Bytes v3{3, 0, 0, 0, 1, 'a', 0, 3, 0, 0, 0, 5};
    const Bytes v2{2, 0, 0, 0, 1, 'a', 0, 2, 0, 0, 0, 1, 'b', 0, 2, 0, 0, 0, 5};
    EXPECT_TRUE(r->ApplyRaw(v3.data(), v3.size()));
    EXPECT_FALSE(r->ApplyRaw(v2.data(), v2.size())); // late: would turn a back to 2
    EXPECT_FALSE(r->ApplyRaw(v3.data(), v3.size())); // repeated
    EXPECT_EQ(Eval("r.a"), 3);
    EXPECT_TRUE(Eval<bool>("r.b == null"));
    // Reset drops the version held as well; otherwise v2 would still count as late.
    r->Reset();
    EXPECT_TRUE(r->ApplyRaw(v2.data(), v2.size()));
    EXPECT_EQ(Eval("r.b"), 2);
}

// Whatever a peer sends, reading stops at the list's end, an unknown type or the data's end.
TEST_F(NetTableTest, ReplicaReadsDamagedStreamsUpToTheDamage) {
    struct Case {
        const char* name;
        Bytes raw;
        std::vector<std::string> present;
    };
    // Entries completed before the damage stay, and the one being read is dropped. After an
    // unknown type the size of the value is not known, so reading cannot skip ahead to b. A
    // missing end byte costs nothing when the last entry is whole.
    const Case cases[] = {
        {"stops at the end byte",
         {1, 0, 0, 0, 1, 'a', 0, 1, 0, 0, 0, 5, 1, 'b', 0, 1, 0, 0, 0},
         {"a"}},
        {"stops at an unknown type",
         {1, 0, 0, 0, 1, 'a', 9, 1, 0, 0, 0, 1, 'b', 0, 1, 0, 0, 0, 5},
         {}},
        {"name longer than the data", {1, 0, 0, 0, 200, 'a', 0}, {}},
        {"value cut short", {1, 0, 0, 0, 1, 'a', 0, 1, 0}, {}},
        {"string cut short", {1, 0, 0, 0, 1, 's', 3, 9, 'x'}, {}},
        {"string length missing", {1, 0, 0, 0, 1, 's', 3}, {}},
        {"no end byte", {1, 0, 0, 0, 1, 'a', 0, 1, 0, 0, 0}, {"a"}},
    };
    for (const Case& c : cases) {
        // The streams all carry version 1, so a replica reused from an earlier row could refuse
        // the next one as a repeat.
        NetworkTableDst* r = NewReplica();
        r->ApplyRaw(c.raw.data(), c.raw.size());
        // Matching the count as well as the names rules out extra entries.
        EXPECT_EQ(r->Size(), c.present.size()) << c.name;
        for (const std::string& name : c.present)
            EXPECT_TRUE(r->Find(name)) << c.name << ": " << name;
    }
}

TEST_F(NetTableTest, ReplicaHoldsNoMoreNamesThanItsCap) {
    NetworkTableDst* r = NewReplica();
    std::uint32_t version = 0;
    // Batches go on until at least 2000 more names than the cap have been sent. Each needs a
    // higher version, or the replica would refuse it for its age and the cap would not be tested.
    for (std::size_t batch = 0; batch * 1000 < NetworkTableDst::kMaxEntries + 2000; ++batch) {
        Bytes raw;
        VL4::AppendU32LE(raw, ++version);
        for (std::size_t i = 0; i < 1000; ++i) {
            const std::string name = std::to_string(batch * 1000 + i);
            raw.push_back(static_cast<std::uint8_t>(name.size()));
            raw.insert(raw.end(), name.begin(), name.end());
            // Type 0 followed by the integer 1 in little-endian order.
            raw.insert(raw.end(), {0, 1, 0, 0, 0});
        }
        raw.push_back(Tarn::kDeltaEnd);
        r->ApplyRaw(raw.data(), raw.size());
    }
    EXPECT_EQ(r->Size(), NetworkTableDst::kMaxEntries);
    // Names it holds still take new values.
    Bytes update;
    VL4::AppendU32LE(update, ++version);
    // Name "0" came in the first batch, so it is among those held; its value changes from 1 to 9
    // with the table full.
    update.insert(update.end(), {1, '0', 0, 9, 0, 0, 0, Tarn::kDeltaEnd});
    r->ApplyRaw(update.data(), update.size());
    EXPECT_EQ(r->Find("0")->bytes, (Bytes{9, 0, 0, 0}));
}

TEST_F(NetTableTest, DeltaThatDoesNotInflateToItsAnnouncedLengthChangesNothing) {
    NetworkTableSrc* t = NewSource();
    NetworkTableDst* r = NewReplica();
    ASSERT_EQ(Run("t.a <- 1;"), "");
    Bytes out(16384);
    const std::size_t size = t->EncodeDelta(out.data(), out.size(), 0);
    ASSERT_GT(size, 2u);
    Bytes wrongLength(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    // Announces one byte more than the data inflates to; the compressed bytes stay as they were.
    VL4::StoreU16LE(wrongLength.data(), static_cast<std::uint16_t>(VL4::LoadU16LE(out.data()) + 1));
    // Keeps the announced length but loses the last compressed byte.
    Bytes cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size - 1));
    EXPECT_FALSE(r->ApplyDelta(wrongLength.data(), wrongLength.size()));
    EXPECT_FALSE(r->ApplyDelta(cut.data(), cut.size()));
    EXPECT_EQ(r->Size(), 0u);
    // The version must stay at 0 too: had it moved to 1, an intact copy of this delta would later
    // be refused as a repeat.
    EXPECT_EQ(r->GetVersion(), 0u);
}

} // namespace
