// Object records: schema bytes and order, every type code through a round trip, records read
// by a class whose properties differ from the writer's, polymorphic children.
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "tests/mise/binder/BinderFixtures.h"
#include "tests/support/MemoryFileIO.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

using namespace BinderTest;
using TestSupport::MemoryFileIO;

std::vector<std::string> Names(const auto& binder) {
    std::vector<std::string> names;
    for (const auto& p : binder.GetTable().GetValues())
        names.push_back(p->GetName());
    return names;
}

std::uint32_t ReadMark(MemoryFileIO& io) {
    std::uint32_t mark = 0;
    Mise::ReadU32(&io, mark);
    return mark;
}

TEST(PropertyTable, PropertiesAreInByteOrderOfTheirNamesWhateverTheRegistrationOrder) {
    EXPECT_EQ(Names(Ordered::StaticBinder()),
              (std::vector<std::string>{"debugOnly", "dst_x", "stName", "st_text", "visible"}));
    // Registration went "visible", "dst_x", "debugOnly", "st_text", "stName".

    auto& table = Ordered::StaticBinder().GetTable();
    EXPECT_EQ(table.AddValue("dst_x", &Fields::f2), nullptr) << "a name is registered once";
    EXPECT_EQ(table.GetValues().size(), 5u);
}

TEST(PropertyTable, WritesTheSchemaAndValuesInNameOrder) {
    Ordered object;
    object.b1 = true;
    object.f1 = 1.5f;
    object.b2 = false;
    object.s1 = "Layer_";
    object.s2 = "x";
    MemoryFileIO io;
    ASSERT_TRUE(object.Save(&io));
    Bytes expected;
    expected.U8(1).U32(5);
    expected.Entry("debugOnly", 2).Entry("dst_x", 1).Entry("stName", 3).Entry("st_text", 3);
    expected.Entry("visible", 2);
    expected.U8(0).F32(1.5f).Str("Layer_").Str("x").U8(1);
    EXPECT_EQ(io.Bytes(), expected.Get());
}

TEST(PropertyTable, EveryTypeCodeRoundTripsIncludingNaNBitsAndExtremes) {
    auto floatOf = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
    struct Case {
        std::int32_t i;
        float f;
        bool b;
        std::string s;
        std::uint32_t u;
        std::int32_t l;
    } cases[] = {
        {INT32_MIN, floatOf(0x7fa00001u), true, "\x82\xa0\x82\xa2 kana", UINT32_MAX, INT32_MAX},
        {INT32_MAX, floatOf(0xffc00000u), false, "", 0u, INT32_MIN},
        {0, -0.0f, true, std::string(70000, 'x'), 1u, -1},
        {-1, floatOf(0x00000001u), false, "a", 0x80000000u, 0},
        {1, INFINITY, true, "tab\tand\nnewline", 2u, 7},
        {7, -FLT_MAX, false, "z", 3u, 8},
    };
    for (const Case& c : cases) {
        Sample out;
        out.i1 = c.i;
        out.f1 = c.f;
        out.b1 = c.b;
        out.s1 = c.s;
        out.u1 = c.u;
        out.l1 = c.l;
        MemoryFileIO io;
        ASSERT_TRUE(out.Save(&io));
        Mise::WriteU32(&io, EndMark);
        io.Rewind();
        Sample in;
        in.s1 = "not read";
        ASSERT_TRUE(in.Load(&io, 1)) << c.s.size();
        EXPECT_EQ(ReadMark(io), EndMark);
        EXPECT_EQ(in.i1, c.i);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(in.f1), std::bit_cast<std::uint32_t>(c.f));
        EXPECT_EQ(in.b1, c.b);
        EXPECT_EQ(in.s1, c.s) << "an empty string is read back as empty";
        EXPECT_EQ(in.u1, c.u);
        EXPECT_EQ(in.l1, c.l);
    }
}

TEST(PropertyTable, TypeCodesSizesAndStoredBytesOfEachType) {
    auto& table = Sample::StaticBinder().GetTable();
    struct Case {
        const char* name;
        int code;
        std::uint32_t size;
    } cases[] = {{"int", 0, 4},   {"float", 1, 4},
                 {"bool", 2, 1},  {"string", 3, sizeof(std::string)},
                 {"ulong", 4, 4}, {"long", 5, 4}};
    for (const Case& c : cases) {
        auto p = table.FindValue(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->GetType(), c.code) << c.name;
        EXPECT_EQ(p->GetSize(), c.size) << c.name;
    }
    // Values are little-endian and as wide as the table says, whatever the host's long is.
    Sample object;
    object.b1 = true;
    object.f1 = 1.0f;
    object.i1 = 0x01020304;
    object.l1 = -2;
    object.s1 = "hi";
    object.u1 = 0xA0B0C0D0u;
    MemoryFileIO io;
    ASSERT_TRUE(Sample::StaticBinder().WriteValues(&object, &io));
    EXPECT_EQ(io.Bytes(),
              Bytes().U8(1).F32(1.0f).U32(0x01020304).I32(-2).Str("hi").U32(0xA0B0C0D0u).Get());
}

TEST(PropertyTable, AFailedWriteAnywhereIsReportedAndAnEmptyStringIsNoFailure) {
    auto& binder = Sample::StaticBinder();
    Sample object;
    object.s1 = "";
    MemoryFileIO whole;
    bool written = false;
    ASSERT_TRUE(binder.SaveRecord(&object, &whole, &written));
    EXPECT_TRUE(written) << "an empty string is written as its length 0";
    // Streams that stop taking bytes at every point of the record: the flag, the schema's
    // first entry, its last entry, the values.
    for (std::size_t limit :
         {std::size_t(0), std::size_t(9), whole.Bytes().size() - 30, whole.Bytes().size() - 2}) {
        MemoryFileIO io;
        io.SetWriteLimit(limit);
        bool ok = binder.SaveRecord(&object, &io, &written);
        EXPECT_FALSE(ok && written) << limit;
        EXPECT_EQ(ok, limit > 0) << limit;
    }
    // One lost write (the entries, written in one go) while every later write (the extended
    // block) succeeds.
    MemoryFileIO lossy;
    lossy.SetFailingWrite(1);
    EXPECT_FALSE(binder.WriteSchema(&lossy, true))
        << "a failure before the last write is not hidden by a later success";
}

TEST(PropertyTable, BytesOtherThanZeroAndOneReadAsTrue) {
    auto& binder = Sample::StaticBinder();
    for (std::uint8_t stored : {0, 1, 2, 0xff}) {
        MemoryFileIO io(Bytes().U8(1).U32(1).Entry("bool", 2).U8(stored).Get());
        Sample in;
        in.b1 = stored == 0;
        bool values = false;
        ASSERT_TRUE(binder.LoadRecord(&in, &io, &values));
        EXPECT_TRUE(values);
        EXPECT_EQ(in.b1, stored != 0);
    }
}

// The writer's record with a given set of values.
std::vector<std::uint8_t> WriterRecord() {
    WriterV1 w;
    w.i1 = 1234;
    w.s1 = "kept";
    w.f1 = 9.5f;
    w.i2 = 1; // "visible", stored as an int
    w.u1 = 77;
    MemoryFileIO io;
    EXPECT_TRUE(w.Save(&io));
    Mise::WriteU32(&io, EndMark);
    return io.Bytes();
}

TEST(SchemaChange, RecordsOfAnotherVersionOfTheClassReadWhatMatchesAndEndAtTheRecordEnd) {
    // Writer: a int, b string, c float, visible int, z ulong.
    // Reader: b string, d int, visible bool.
    MemoryFileIO io(WriterRecord());
    ReaderV2 in;
    ASSERT_TRUE(in.Load(&io, 1));
    EXPECT_EQ(in.s1, "kept") << "a property in both is read";
    EXPECT_EQ(in.i1, -1) << "a property the file lacks keeps its default";
    EXPECT_EQ(in.b1, true) << "a property stored with another type is skipped";
    EXPECT_EQ(ReadMark(io), EndMark) << "removed properties were skipped by their sizes";
}

// Records of one class follow each other with changing schemas, some of the same length as the
// one before: each is read with its own schema, also when an earlier one comes back.
TEST(SchemaChange, EachRecordIsReadWithItsOwnSchemaWhenTheSchemaChangesBetweenRecords) {
    const std::vector<std::uint8_t> v1 = WriterRecord();
    const std::vector<std::uint8_t> withD = Bytes()
                                                .U8(1)
                                                .U32(3)
                                                .Entry("b", 3)
                                                .Entry("d", 0)
                                                .Entry("visible", 2)
                                                .Str("two")
                                                .I32(7)
                                                .U8(0)
                                                .U32(EndMark)
                                                .Get();
    // The same length as withD: only the type code of "d" differs, so "d" is stepped over.
    const std::vector<std::uint8_t> dAsFloat = Bytes()
                                                   .U8(1)
                                                   .U32(3)
                                                   .Entry("b", 3)
                                                   .Entry("d", 1)
                                                   .Entry("visible", 2)
                                                   .Str("three")
                                                   .F32(2.5f)
                                                   .U8(0)
                                                   .U32(EndMark)
                                                   .Get();
    struct Step {
        const std::vector<std::uint8_t>* record;
        const char* b;
        std::int32_t d;
        bool visible;
    } steps[] = {
        {&v1, "kept", -1, true},         {&withD, "two", 7, false}, {&withD, "two", 7, false},
        {&dAsFloat, "three", -1, false}, {&v1, "kept", -1, true},   {&withD, "two", 7, false},
        {&dAsFloat, "three", -1, false},
    };
    Bytes all;
    for (const Step& s : steps)
        all.Append(*s.record);
    MemoryFileIO io(all.Get());
    for (const Step& s : steps) {
        ReaderV2 in;
        ASSERT_TRUE(in.Load(&io, 1)) << s.b;
        EXPECT_EQ(in.s1, s.b);
        EXPECT_EQ(in.i1, s.d) << s.b;
        EXPECT_EQ(in.b1, s.visible) << s.b;
        ASSERT_EQ(ReadMark(io), EndMark) << s.b;
    }
}

TEST(SchemaChange, HandMadeSchemasGiveTheDocumentedValues) {
    auto& binder = ReaderV2::StaticBinder();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> record;
        std::string b;
        std::int32_t d;
        bool visible;
        bool valuesRead;
    } cases[] = {
        {"count 0: every property in name order",
         Bytes().U8(1).U32(0).Str("all").I32(5).U8(0).Get(), "all", 5, false, true},
        {"a stored string the class does not have is skipped by its length",
         Bytes().U8(1).U32(2).Entry("gone", 3).Entry("d", 0).Str("skip me").I32(6).Get(), "s1", 6,
         true, true},
        {"the name decides case-sensitively",
         Bytes().U8(1).U32(2).Entry("D", 0).Entry("d", 0).I32(1).I32(2).Get(), "s1", 2, true, true},
        {"a float where the class has an int is skipped",
         Bytes().U8(1).U32(1).Entry("d", 1).F32(3.0f).Get(), "s1", -1, true, true},
        {"an empty stored name matches nothing", Bytes().U8(1).U32(1).Entry("", 0).I32(3).Get(),
         "s1", -1, true, true},
        {"a name is read up to its first zero byte",
         Bytes().U8(1).U32(1).U32(3).Raw(std::string("d\0x", 3)).I32(0).I32(42).Get(), "s1", 42,
         true, true},
        {"a stored empty string is an empty value", Bytes().U8(1).U32(1).Entry("b", 3).U32(0).Get(),
         "", -1, true, true},
    };
    for (const Case& c : cases) {
        MemoryFileIO io(Bytes().Append(c.record).U32(EndMark).Get());
        ReaderV2 in;
        bool values = false;
        ASSERT_TRUE(binder.LoadRecord(&in, &io, &values)) << c.what;
        EXPECT_EQ(values, c.valuesRead) << c.what;
        EXPECT_EQ(in.s1, c.b) << c.what;
        EXPECT_EQ(in.i1, c.d) << c.what;
        EXPECT_EQ(in.b1, c.visible) << c.what;
        EXPECT_EQ(ReadMark(io), EndMark) << c.what;
    }
}

TEST(SchemaChange, TypeCodesNoClassWritesAreSkippedByTheirSizes) {
    auto& binder = ReaderV2::StaticBinder();
    struct Case {
        std::int32_t code;
        std::size_t size;
    } cases[] = {{0, 4}, {1, 4}, {2, 1}, {4, 4},  {5, 4}, {6, 2},
                 {7, 2}, {8, 1}, {9, 1}, {10, 8}, {11, 8}};
    for (const Case& c : cases) {
        MemoryFileIO io(Bytes()
                            .U8(1)
                            .U32(2)
                            .Entry("other", c.code)
                            .Entry("d", 0)
                            .Fill(c.size, 0xAB)
                            .I32(99)
                            .U32(EndMark)
                            .Get());
        ReaderV2 in;
        bool values = false;
        ASSERT_TRUE(binder.LoadRecord(&in, &io, &values));
        EXPECT_TRUE(values) << c.code;
        EXPECT_EQ(in.i1, 99) << c.code;
        EXPECT_EQ(ReadMark(io), EndMark) << c.code;
    }
}

TEST(SchemaChange, AnEntryOfUnknownSizeFailsTheRecordAndEndsTheStream) {
    // Nothing says how long a value of code 12 (without the extended block) or of a code
    // outside the table is; reading on would take its bytes for the next values, and the
    // class's extras or the parent's next child would be read from the middle of them.
    auto& binder = ReaderV2::StaticBinder();
    for (bool sizeKnown : {true, false}) {
        for (std::int32_t code : {12, 13, 99, -1}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " size known " << sizeKnown);
            const std::vector<std::uint8_t> bytes = Bytes()
                                                        .U8(1)
                                                        .U32(3)
                                                        .Entry("b", 3)
                                                        .Entry("mystery", code)
                                                        .Entry("d", 0)
                                                        .Str("before")
                                                        .Fill(6, 0xAB)
                                                        .I32(99)
                                                        .U32(EndMark)
                                                        .Get();
            MemoryFileIO io(bytes);
            io.SetSizeKnown(sizeKnown);
            ReaderV2 in;
            bool values = true;
            EXPECT_FALSE(binder.LoadRecord(&in, &io, &values));
            EXPECT_FALSE(values);
            EXPECT_EQ(in.s1, "before") << "values before it are read";
            EXPECT_EQ(in.i1, -1) << "values after it are not";
            EXPECT_EQ(io.Position(), bytes.size()) << "nothing more is read from this stream";
        }
    }

    // A parent that loads whatever its values' outcome still stops there: its flag byte is
    // not taken from the child's values.
    RegisterAll();
    Nest nest;
    int before = LiveObjects();
    Bytes parent;
    parent.U8(1).U32(1).Entry("i", 0).I32(5).U8(1); // the parent's record, one child follows
    parent.U32(Mise::ClassId("Nest")).U8(1).U32(2).Entry("i", 0).Entry("x", 12).I32(6);
    parent.U8(1).U8(0).U32(EndMark); // what a misplaced reader would take as flag and more
    MemoryFileIO io(parent.Get());
    EXPECT_FALSE(nest.Load(&io, 1));
    EXPECT_EQ(nest.i1, 5);
    EXPECT_EQ(nest.child, nullptr);
    EXPECT_EQ(io.Position(), parent.Get().size());
    EXPECT_EQ(LiveObjects(), before);
}

TEST(SchemaChange, AFlagOfZeroReadsWithTheReaderListTheClassLastBuilt) {
    // No schema read yet for this class: every property in name order.
    MemoryFileIO fresh(Bytes().U8(0).I32(8).Str("first").U32(EndMark).Get());
    Fresh f;
    ASSERT_TRUE(f.Load(&fresh, 1));
    EXPECT_EQ(f.i1, 8);
    EXPECT_EQ(f.s1, "first");
    EXPECT_EQ(ReadMark(fresh), EndMark);

    // After a record whose schema had only "d", a schema-less record is read with that list.
    auto& binder = ReaderV2::StaticBinder();
    MemoryFileIO first(Bytes().U8(1).U32(2).Entry("x", 0).Entry("d", 0).I32(0).I32(1).Get());
    ReaderV2 a;
    ASSERT_TRUE(a.Load(&first, 1));
    MemoryFileIO second(Bytes().U8(0).I32(-5).I32(2).U32(EndMark).Get());
    ReaderV2 b;
    bool values = false;
    ASSERT_TRUE(binder.LoadRecord(&b, &second, &values));
    EXPECT_TRUE(values);
    EXPECT_EQ(b.i1, 2);
    EXPECT_EQ(ReadMark(second), EndMark);
}

TEST(SchemaChange, TheExtendedBlockRoundTripsAndMatchesByTypeHashAndSize) {
    auto& writer = Sample::StaticBinder();
    MemoryFileIO io;
    ASSERT_TRUE(writer.WriteSchema(&io, true));
    Sample out;
    out.s1 = "ext";
    out.l1 = 123;
    ASSERT_TRUE(writer.WriteValues(&out, &io));
    Mise::WriteU32(&io, EndMark);
    io.Rewind();
    Sample in;
    ASSERT_TRUE(writer.ReadSchema(&io, true));
    ASSERT_TRUE(writer.ReadValues(&in, &io));
    EXPECT_EQ(in.s1, "ext");
    EXPECT_EQ(in.l1, 123);
    EXPECT_EQ(ReadMark(io), EndMark);

    // Positive flag: "long" (hash of "long") does not match an int property of the same name
    // even though both have code-compatible sizes, and is stepped over by the stored size.
    auto& reader = ReaderV2::StaticBinder();
    Bytes ext;
    ext.U32(2).Entry("d", 5).Entry("b", 3).U32(1);
    ext.U32(Mise::TypeNameHash("long")).U32(4).U32(0);
    ext.U32(Mise::TypeNameHash(Mise::StoredType<Mise::TypeCode::String>::name))
        .U32(sizeof(std::string))
        .U32(0);
    ext.I32(31).Str("via hash").U32(EndMark);
    MemoryFileIO io2(ext.Get());
    ReaderV2 r;
    ASSERT_TRUE(reader.ReadSchema(&io2, true));
    ASSERT_TRUE(reader.ReadValues(&r, &io2));
    EXPECT_EQ(r.i1, -1);
    EXPECT_EQ(r.s1, "via hash");
    EXPECT_EQ(ReadMark(io2), EndMark);
}

TEST(FindValue, ExactNamesFirstInNameOrderThenPatternsAsAWhole) {
    auto& table = Patterns::StaticBinder().GetTable();
    struct Case {
        const char* requested;
        const char* found; // null: none
    } cases[] = {
        {"layerID", "layerID"}, {"LayerID", nullptr}, {"layerid", nullptr}, {"roll_x", "roll.x"},
        {"roll.x", "roll.x"},   {"roll_y", nullptr},  {"xroll_x", nullptr}, {"cor_x", "cor_x"},
        {"cor.x", nullptr}, // "cor_x" has no pattern characters
        {"abc", "a.c"},     // a pattern sorting before the exact name wins
        {"bad(", "bad("},   // a name that is no valid pattern still matches itself
        {"bad", nullptr},       {"", nullptr},
    };
    for (const Case& c : cases) {
        auto p = table.FindValue(c.requested);
        if (!c.found) {
            EXPECT_EQ(p, nullptr) << c.requested;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.requested;
        EXPECT_EQ(p->GetName(), c.found) << c.requested;
    }
}

TEST(FindValue, AStoredNameReachesAPatternPropertyWhenReading) {
    auto& binder = Patterns::StaticBinder();
    MemoryFileIO io(Bytes().U8(1).U32(1).Entry("roll_x", 1).F32(45.0f).U32(EndMark).Get());
    Patterns in;
    ASSERT_TRUE(in.Load(&io, 1));
    EXPECT_EQ(in.f1, 45.0f);
    EXPECT_EQ(ReadMark(io), EndMark);
    (void)binder;
}

TEST(ReadObject, ReadsPolymorphicChildrenByClassIdOfNameOrAlias) {
    RegisterAll();
    Sample out;
    out.s1 = "child";
    MemoryFileIO io;
    bool saved = false;
    ASSERT_TRUE(Mise::WriteObject(&io, Sample::StaticBinder(), out, &saved));
    EXPECT_TRUE(saved);
    // An older record carrying the class id of the legacy alias.
    Mise::WriteU32(&io, Mise::ClassId(".?AVSample@@"));
    ASSERT_TRUE(out.Save(&io));
    Mise::WriteU32(&io, EndMark);
    EXPECT_EQ(std::vector<std::uint8_t>(io.Bytes().begin(), io.Bytes().begin() + 4),
              Bytes().U32(Mise::ClassId("Sample")).Get());
    io.Rewind();
    for (int i = 0; i < 2; ++i) {
        Mise::SerializablePtr child = Mise::ReadObject(&io, 1);
        ASSERT_NE(child, nullptr);
        Sample* sample = Mise::QueryAs<Sample>(child.get());
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->s1, "child");
    }
    EXPECT_EQ(ReadMark(io), EndMark);

    // A class id that cannot be written fails the parent; the child is not asked to save.
    MemoryFileIO full;
    full.SetWriteLimit(2);
    saved = true;
    EXPECT_FALSE(Mise::WriteObject(&full, Sample::StaticBinder(), out, &saved));
    EXPECT_FALSE(saved);
    EXPECT_TRUE(full.Bytes().empty());
}

// Children inside children as deep as the bound load; one level more, or a hostile depth
// that would exhaust the stack, fails without an object left and ends the stream.
TEST(ReadObject, NestingIsBounded) {
    RegisterAll();
    MemoryFileIO one;
    Nest leaf;
    ASSERT_TRUE(Nest::StaticBinder().SaveRecord(&leaf, &one));
    const std::vector<std::uint8_t> record = one.Bytes();
    auto chain = [&](int depth) {
        Bytes bytes;
        for (int level = 1; level <= depth; ++level)
            bytes.U32(Mise::ClassId("Nest")).Append(record).U8(level < depth ? 1 : 0);
        return bytes.U32(EndMark).Get();
    };
    const int before = LiveObjects();
    for (int depth : {1, Mise::MaxObjectNesting, Mise::MaxObjectNesting + 1, 100000}) {
        SCOPED_TRACE(depth);
        const std::vector<std::uint8_t> bytes = chain(depth);
        MemoryFileIO io(bytes);
        Mise::SerializablePtr top = Mise::ReadObject(&io, 1);
        if (depth <= Mise::MaxObjectNesting) {
            ASSERT_NE(top, nullptr);
            int levels = 0;
            for (Nest* n = Mise::QueryAs<Nest>(top.get()); n;
                 n = Mise::QueryAs<Nest>(n->child.get()))
                ++levels;
            EXPECT_EQ(levels, depth);
            EXPECT_EQ(ReadMark(io), EndMark);
        } else {
            EXPECT_EQ(top, nullptr);
            EXPECT_EQ(io.Position(), bytes.size());
        }
        top.reset();
        EXPECT_EQ(LiveObjects(), before);
    }
    // A refused depth leaves no count behind: the bound is whole again for the next read.
    MemoryFileIO again(chain(Mise::MaxObjectNesting));
    EXPECT_NE(Mise::ReadObject(&again, 1), nullptr);
}

TEST(ReadObject, FailsWithoutLeavingAnObjectBehind) {
    RegisterAll();
    MemoryFileIO good;
    Sample().Save(&good);
    std::vector<std::uint8_t> record = good.Bytes();
    std::vector<std::uint8_t> truncated(record.begin(), record.end() - 3);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int version;
        std::size_t consumed; // SIZE_MAX: not checked
    } cases[] = {
        {"no class has this id", Bytes().U32(0x12345678).Append(record).Get(), 1, 4},
        {"the id itself is cut short", Bytes().U8(1).U8(2).Get(), 1, SIZE_MAX},
        {"another version", Bytes().U32(Mise::ClassId("Sample")).Append(record).Get(), 2, 4},
        {"the record is cut short", Bytes().U32(Mise::ClassId("Sample")).Append(truncated).Get(), 1,
         SIZE_MAX},
    };
    int before = LiveObjects();
    for (const Case& c : cases) {
        MemoryFileIO io(c.bytes);
        EXPECT_EQ(Mise::ReadObject(&io, c.version), nullptr) << c.what;
        if (c.consumed != SIZE_MAX) {
            EXPECT_EQ(io.Position(), c.consumed) << c.what;
        }
        EXPECT_EQ(LiveObjects(), before) << c.what;
    }
    EXPECT_EQ(Mise::ReadObject(nullptr, 1), nullptr);
}

} // namespace
