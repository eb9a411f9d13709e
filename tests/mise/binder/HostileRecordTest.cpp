// Damaged and hostile records: lengths and counts far beyond the data, records cut at every
// byte. They must fail without reading past the end, without huge allocations and without
// half-read values.
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "tests/mise/binder/BinderFixtures.h"
#include "tests/support/MemoryFileIO.h"

#include <gtest/gtest.h>

namespace {

using namespace BinderTest;
using TestSupport::MemoryFileIO;

struct Outcome {
    bool loaded = false;
    bool values = false;
};

template <class T> Outcome LoadInto(T& object, MemoryFileIO& io) {
    Outcome o;
    o.loaded = T::StaticBinder().LoadRecord(&object, &io, &o.values);
    return o;
}

TEST(HostileRecord, HugeCountsAndLengthsFailWithoutReadingOrAllocatingThem) {
    // A schema that cannot be read whole leaves no way to find where the values end, so the
    // record fails; a value that runs past the end fails only the values.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool loaded;
    } cases[] = {
        {"schema count of 2^32 - 1", Bytes().U8(1).U32(0xFFFFFFFFu).Entry("d", 0).I32(1).Get(),
         false},
        {"more entries than any class has",
         Bytes().U8(1).U32(Mise::Schema::MaxEntries + 1).Fill(8 * 65540, 0).Get(), false},
        {"count larger than the bytes left", Bytes().U8(1).U32(3).Entry("d", 0).I32(1).Get(),
         false},
        {"name length of 2^32 - 16", Bytes().U8(1).U32(1).U32(0xFFFFFFF0u).I32(0).I32(1).Get(),
         false},
        {"string value longer than the record",
         Bytes().U8(1).U32(2).Entry("b", 3).Entry("d", 0).U32(0x7FFFFFFFu).Raw("abc").I32(1).Get(),
         true},
        {"skipped string longer than the record",
         Bytes().U8(1).U32(2).Entry("x", 3).Entry("d", 0).U32(0xFFFFFFFFu).I32(1).Get(), true},
    };
    for (const Case& c : cases) {
        for (bool sizeKnown : {true, false}) {
            MemoryFileIO io(c.bytes);
            io.SetSizeKnown(sizeKnown);
            ReaderV2 in;
            Outcome o = LoadInto(in, io);
            EXPECT_EQ(o.loaded, c.loaded) << c.what;
            EXPECT_FALSE(o.values) << c.what << (sizeKnown ? "" : " (size unknown)");
            if (sizeKnown) {
                EXPECT_EQ(in.s1, "s1") << c.what;
                EXPECT_EQ(in.i1, -1) << c.what;
                EXPECT_EQ(io.Position(), c.bytes.size()) << c.what;
            }
        }
    }
}

TEST(HostileRecord, ACutRecordNeverGivesAHalfReadValue) {
    Sample out;
    out.i1 = 0x11223344;
    out.f1 = 3.25f;
    out.b1 = false;
    out.s1 = "complete text";
    out.u1 = 0xCAFEF00Du;
    out.l1 = -77;
    MemoryFileIO full;
    ASSERT_TRUE(out.Save(&full));
    const std::vector<std::uint8_t>& bytes = full.Bytes();
    const Sample defaults;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        Sample in;
        Outcome o = LoadInto(in, io);
        EXPECT_FALSE(o.loaded && o.values) << cut;
        EXPECT_TRUE(in.i1 == out.i1 || in.i1 == defaults.i1) << cut;
        EXPECT_TRUE(in.f1 == out.f1 || in.f1 == defaults.f1) << cut;
        EXPECT_TRUE(in.b1 == out.b1 || in.b1 == defaults.b1) << cut;
        EXPECT_TRUE(in.s1 == out.s1 || in.s1 == defaults.s1) << cut;
        EXPECT_TRUE(in.u1 == out.u1 || in.u1 == defaults.u1) << cut;
        EXPECT_TRUE(in.l1 == out.l1 || in.l1 == defaults.l1) << cut;
        EXPECT_LE(io.Position(), cut);
    }
    // Through a stream that cannot tell its size, a short read of the last value cannot be
    // told from a whole one; the cuts only have to stay inside the bytes.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        io.SetSizeKnown(false);
        Sample in;
        LoadInto(in, io);
        EXPECT_LE(io.Position(), cut);
    }
}

TEST(HostileRecord, ACutRecordOfAnotherVersionFailsTheSameWay) {
    WriterV1 w;
    w.s1 = "kept";
    MemoryFileIO full;
    ASSERT_TRUE(w.Save(&full));
    const std::vector<std::uint8_t>& bytes = full.Bytes();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        ReaderV2 in;
        Outcome o = LoadInto(in, io);
        EXPECT_FALSE(o.loaded && o.values) << cut;
        EXPECT_TRUE(in.s1 == "kept" || in.s1 == "s1") << cut;
        EXPECT_EQ(in.i1, -1) << cut;
        EXPECT_EQ(in.b1, true) << cut;
    }
}

TEST(HostileRecord, ChildCountsAreBoundedByTheBytesLeft) {
    // A parent reading a list of children bounds the count by the smallest child: a class id
    // and a schema flag.
    std::uint32_t count = 0;
    MemoryFileIO fits(Bytes().U32(2).Fill(10, 0).Get());
    EXPECT_TRUE(Mise::ReadCount(&fits, count, 5));
    EXPECT_EQ(count, 2u);
    MemoryFileIO lies(Bytes().U32(3).Fill(10, 0).Get());
    count = 99;
    EXPECT_FALSE(Mise::ReadCount(&lies, count, 5));
    EXPECT_EQ(count, 99u);
    MemoryFileIO huge(Bytes().U32(0xFFFFFFFFu).Fill(10, 0).Get());
    EXPECT_FALSE(Mise::ReadCount(&huge, count, 0xFFFFFFFFu));
}

TEST(HostileRecord, GarbageAfterAClassIdIsReadOnlyAsFarAsItGoes) {
    RegisterAll();
    // Random-looking bytes behind a valid class id: whatever Load makes of them, nothing is
    // read past the end and nothing is left alive.
    int before = LiveObjects();
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        Bytes bytes;
        bytes.U32(Mise::ClassId("Sample")).U8(1);
        int n = round % 64;
        for (int i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            bytes.U8(std::uint8_t(state >> 16));
        }
        MemoryFileIO io(bytes.Get());
        Mise::SerializablePtr object = Mise::ReadObject(&io, 1);
        EXPECT_LE(io.Position(), bytes.Get().size());
        object.reset();
        EXPECT_EQ(LiveObjects(), before);
    }
}

} // namespace
