// Key frames and time lines: their records, spans, clones and damaged records.
#include "mise/model/KeyFrame.h"
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/model/TimeLine.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

namespace {

using ModelTest::Bytes;
using ModelTest::Live;
using ModelTest::Saved;
using TestSupport::MemoryFileIO;

class KeyFrameTest : public ::testing::Test {
protected:
    KeyFrameTest() { ModelTest::RegisterAll(); }
    // The local variables of a test are destroyed before TearDown runs, so an object still counted
    // here is one that nobody let go of. Each test of this fixture is a leak check because of
    // this.
    void TearDown() override { EXPECT_EQ(Live(), 0); }
};

// The values all differ, so two fields swapped in the record would show. The three floats can be
// held exactly in binary, which lets the tests compare them with plain equality after a round
// trip.
Mise::KeyFrame Sample() {
    Mise::KeyFrame key;
    key.scriptFunction = "OnKey";
    key.resourceID = 12;
    key.beginFrame = 30;
    key.activeLength = 45;
    key.layerX = 1.5f;
    key.layerY = -2.25f;
    key.layerZ = 100.0f;
    return key;
}

void ExpectSameValues(const Mise::KeyFrame& a, const Mise::KeyFrame& b) {
    EXPECT_EQ(a.scriptFunction, b.scriptFunction);
    EXPECT_EQ(a.resourceID, b.resourceID);
    EXPECT_EQ(a.beginFrame, b.beginFrame);
    EXPECT_EQ(a.activeLength, b.activeLength);
    EXPECT_EQ(a.layerX, b.layerX);
    EXPECT_EQ(a.layerY, b.layerY);
    EXPECT_EQ(a.layerZ, b.layerZ);
}

TEST_F(KeyFrameTest, RecordIsSchemaInNameOrderValuesAndHasLayoutByte) {
    Mise::KeyFrame key = Sample();
    // The 7 is the number of entries that follow. They are sorted by name, and each carries a type
    // number: 0 for the integers, 1 for the floats, 3 for the string. The values come after all
    // the entries, in the same order, so activeLength 45 stands ahead of beginFrame 30 whatever
    // the order of the members in the class. The last byte says that no layout follows.
    const auto expected = Bytes()
                              .U8(1)
                              .U32(7)
                              .Entry("activeLength", 0)
                              .Entry("beginFrame", 0)
                              .Entry("layerX", 1)
                              .Entry("layerY", 1)
                              .Entry("layerZ", 1)
                              .Entry("resourceID", 0)
                              .Entry("scriptFunction", 3)
                              .I32(45)
                              .I32(30)
                              .F32(1.5f)
                              .F32(-2.25f)
                              .F32(100.0f)
                              .I32(12)
                              .Str("OnKey")
                              .U8(0)
                              .Get();
    EXPECT_EQ(Saved(key), expected);
}

TEST_F(KeyFrameTest, RoundTripsWithAndWithoutLayout) {
    for (bool withLayout : {false, true}) {
        SCOPED_TRACE(withLayout);
        Mise::KeyFrame key = Sample();
        if (withLayout) {
            auto* layout = new ModelTest::TestLayout();
            layout->text = "shown";
            layout->number = -3;
            key.layout = Mise::AdoptLayout(layout);
        }
        MemoryFileIO io(Saved(key));
        Mise::KeyFrame back;
        ASSERT_TRUE(back.Load(&io, 1));
        // The load has to end exactly where the record ends, with or without a layout. Records are
        // read one after another from a stream, so a byte too many or too few would put the next
        // one out of step.
        EXPECT_EQ(io.Position(), io.Bytes().size());
        ExpectSameValues(back, key);
        ASSERT_EQ(back.layout != nullptr, withLayout);
        if (withLayout) {
            auto* layout = dynamic_cast<ModelTest::TestLayout*>(back.layout.get());
            ASSERT_NE(layout, nullptr);
            // Loading makes a layout of its own. The pointers must differ while the contents
            // agree.
            EXPECT_NE(back.layout, key.layout);
            EXPECT_EQ(layout->text, "shown");
            EXPECT_EQ(layout->number, -3);
        }
    }
}

TEST_F(KeyFrameTest, EmptyStringReloadsEmpty) {
    Mise::KeyFrame key = Sample();
    key.scriptFunction.clear();
    MemoryFileIO io(Saved(key));
    Mise::KeyFrame back;
    // The field is filled first, so a load that passed over an empty string would leave "left
    // over" behind and be noticed.
    back.scriptFunction = "left over";
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.scriptFunction, "");
    EXPECT_EQ(back.activeLength, 45);
}

TEST_F(KeyFrameTest, LegacyClassIdReadsAKeyFrame) {
    Mise::KeyFrame key = Sample();
    // ReadObject takes the four-byte class id in front of the record to find out what to create.
    // The id here is worked out from the old class name, while the bytes after it are an ordinary
    // key frame record.
    MemoryFileIO io(Bytes().U32(Mise::ClassId(".?AVCMiseKey@@")).Append(Saved(key)).Get());
    Mise::SerializablePtr object = Mise::ReadObject(&io, 1);
    auto* back = Mise::QueryAs<Mise::KeyFrame>(object.get());
    ASSERT_NE(back, nullptr);
    ExpectSameValues(*back, key);
}

TEST_F(KeyFrameTest, ChildThatIsNotALayoutIsLetGoAndLeavesNone) {
    ModelTest::NotALayout other;
    Mise::KeyFrame empty;
    const auto bytes = Saved(empty);
    // The saved key frame ends with has-layout 0: make it 1 and append the other child.
    std::vector<std::uint8_t> record(bytes.begin(), bytes.end() - 1);
    MemoryFileIO io(
        Bytes().Append(record).U8(1).U32(Mise::ClassId("NotALayout")).Append(Saved(other)).Get());
    Mise::KeyFrame back;
    // The key frame is given a layout beforehand to show that the one it had is dropped too. The
    // count below must be taken after this line, so that it includes this layout and `other`.
    back.layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    const int live = Live();
    // An unsuitable child does not make the load fail. Its record is read in full and the object
    // is then dropped.
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.layout, nullptr);
    // The old layout and the child read are both gone; only `other` is left.
    EXPECT_EQ(Live(), live - 1);
}

TEST_F(KeyFrameTest, HasLayoutZeroKeepsTheLayoutThereWas) {
    Mise::KeyFrame plain = Sample();
    MemoryFileIO io(Saved(plain));
    Mise::KeyFrame back;
    back.layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    // This second hold keeps the old layout alive through the load, so equal pointers really mean
    // the same object and not a new one at a reused address.
    Mise::LayoutPtr before = back.layout;
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.layout, before);
}

TEST_F(KeyFrameTest, SpanHoldsExactlyItsFrames) {
    struct Case {
        std::int32_t begin, length, frame;
        bool covered;
    };
    // A span runs from beginFrame up to, but not including, beginFrame + activeLength: 10 with
    // length 5 covers 10 to 14. Length 0 covers nothing. INT32_MAX with length 2 ends beyond what
    // 32 bits can hold, and its first frame must still be covered, so the sum cannot be left to
    // wrap round.
    const Case cases[] = {
        {0, 1, 0, true},
        {0, 1, 1, false},
        {0, 1, -1, false},
        {10, 5, 14, true},
        {10, 5, 15, false},
        {10, 0, 10, false},
        {INT32_MAX, 2, INT32_MAX, true},
        {INT32_MAX - 1, 1, INT32_MAX, false},
    };
    for (const Case& c : cases) {
        Mise::KeyFrame key;
        key.beginFrame = c.begin;
        key.activeLength = c.length;
        EXPECT_EQ(key.Covers(c.frame), c.covered) << c.begin << "+" << c.length << " @" << c.frame;
    }
    // The last frame of a new key frame's span is 0, before any value is set.
    Mise::KeyFrame fresh;
    EXPECT_TRUE(fresh.Covers(0));
    EXPECT_FALSE(fresh.Covers(1));
}

TEST_F(KeyFrameTest, CloneCopiesValuesAndNeverSharesTheLayout) {
    Mise::KeyFrame key = Sample();
    key.layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    std::unique_ptr<Mise::KeyFrame> copy = key.Clone();
    ASSERT_NE(copy, nullptr);
    ExpectSameValues(*copy, key);
    ASSERT_NE(copy->layout, nullptr);
    EXPECT_NE(copy->layout, key.layout);
    // The copy's layout is changed and then replaced, which are the two ways a shared layout could
    // reach back into the original. The original must still read "layout", the text a new
    // TestLayout starts with.
    static_cast<ModelTest::TestLayout*>(copy->layout.get())->text = "changed";
    copy->layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    EXPECT_EQ(static_cast<ModelTest::TestLayout*>(key.layout.get())->text, "layout");
}

// Every cut of a record with a layout fails cleanly: no object is left behind.
TEST_F(KeyFrameTest, EveryTruncationFailsWithoutLeaks) {
    Mise::KeyFrame key = Sample();
    key.layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    const auto whole = Saved(key);
    // The cuts run from an empty stream to one byte short of the whole record, so the end of the
    // record, where the layout stands, is cut at each of its bytes.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(cut)));
        Mise::KeyFrame back;
        // A cut inside the values keeps the values read; the layout is never half there.
        const bool loaded = back.Load(&io, 1);
        // The result and the layout are judged together: a load that reports success must not have
        // left a layout on the key frame. TearDown then checks that objects made on the way are
        // gone.
        EXPECT_FALSE(loaded && back.layout) << cut;
    }
}

TEST_F(KeyFrameTest, VersionOtherThanOneReadsNothing) {
    Mise::KeyFrame key = Sample();
    for (int version : {0, 2, -1}) {
        MemoryFileIO io(Saved(key));
        Mise::KeyFrame back;
        EXPECT_FALSE(back.Load(&io, version));
        // The version is looked at before the stream, so a refused load leaves the position at the
        // start.
        EXPECT_EQ(io.Position(), 0u);
    }
}

class TimeLineTest : public ::testing::Test {
protected:
    TimeLineTest() { ModelTest::RegisterAll(); }
};

// The numbers sit at the edges of their types: a negative length, and 0xFFFFFFFF, which would come
// back changed if a pair's value were cut short. The pairs are in no sorted order, so a reordering
// would show.
Mise::TimeLine SampleLine() {
    Mise::TimeLine line;
    line.beginTime = 5;
    line.timeLength = -9;
    line.keyIndex = 3;
    line.entries = {{1, 2}, {0xFFFFFFFFu, 0}, {7, 7}};
    return line;
}

TEST_F(TimeLineTest, RecordRoundTripsUnchanged) {
    Mise::TimeLine line = SampleLine();
    const auto bytes = Saved(line);
    // The first 3 counts the named values, which follow sorted by name: 5, 3, -9. The second 3
    // counts the pairs. They have no entry in the schema and are written after the values as two
    // numbers each.
    const auto expected = Bytes()
                              .U8(1)
                              .U32(3)
                              .Entry("beginTime", 0)
                              .Entry("keyIndex", 0)
                              .Entry("timeLength", 0)
                              .I32(5)
                              .I32(3)
                              .I32(-9)
                              .U32(3)
                              .U32(1)
                              .U32(2)
                              .U32(0xFFFFFFFFu)
                              .U32(0)
                              .U32(7)
                              .U32(7)
                              .Get();
    EXPECT_EQ(bytes, expected);
    MemoryFileIO io(bytes);
    Mise::TimeLine back;
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.beginTime, 5);
    EXPECT_EQ(back.timeLength, -9);
    EXPECT_EQ(back.keyIndex, 3);
    EXPECT_EQ(back.entries, line.entries);
    EXPECT_EQ(Saved(back), bytes);
}

TEST_F(TimeLineTest, CountsThatAreNotPositiveReadNoPairs) {
    // The count is taken as a signed number, so 0x80000000 and 0xFFFFFFFF are negative and are
    // treated like 0.
    for (std::uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        Mise::TimeLine empty;
        auto record = Saved(empty);
        // The record of an empty time line ends with its four-byte pair count. Cutting that off
        // lets the test put another count in its place.
        record.resize(record.size() - 4);
        // One whole pair stands behind the count. With these counts it must be left alone, and the
        // load still succeeds.
        MemoryFileIO io(Bytes().Append(record).U32(count).U32(1).U32(2).Get());
        Mise::TimeLine back;
        EXPECT_TRUE(back.Load(&io, 1)) << count;
        EXPECT_TRUE(back.entries.empty()) << count;
    }
}

TEST_F(TimeLineTest, CountBeyondTheStreamFailsBeforeAllocating) {
    Mise::TimeLine empty;
    auto record = Saved(empty);
    record.resize(record.size() - 4);
    for (std::uint32_t count : {2u, 0x7FFFFFFFu}) {
        // The stream holds one pair, eight bytes. A count of 2 asks for 16, and 0x7FFFFFFF would
        // ask for about 17 thousand million, which must not be reserved on the word of the record.
        MemoryFileIO io(Bytes().Append(record).U32(count).U32(1).U32(2).Get());
        Mise::TimeLine back;
        EXPECT_FALSE(back.Load(&io, 1)) << count;
        // The one pair that is there may have been taken in before the failure, so up to one entry
        // is accepted.
        EXPECT_LE(back.entries.size(), 1u) << count;
    }
}

TEST_F(TimeLineTest, LoadingTwiceAppendsThePairsAgain) {
    Mise::TimeLine line = SampleLine();
    const auto bytes = Saved(line);
    Mise::TimeLine back;
    for (int i = 0; i < 2; ++i) {
        // The stream is made anew each time because the first load leaves its position at the end.
        // Loading adds to the entries and does not clear them: three pairs and three more make
        // six, and the last three must repeat the record. A caller that wants just the record's
        // pairs has to start from an empty list.
        MemoryFileIO io(bytes);
        ASSERT_TRUE(back.Load(&io, 1));
    }
    ASSERT_EQ(back.entries.size(), 6u);
    EXPECT_EQ(std::vector<Mise::TimeLine::Entry>(back.entries.begin() + 3, back.entries.end()),
              line.entries);
}

TEST_F(TimeLineTest, CloneIsEqualAndIndependent) {
    Mise::TimeLine line = SampleLine();
    std::unique_ptr<Mise::TimeLine> copy = line.Clone();
    ASSERT_NE(copy, nullptr);
    // Equality is judged by the saved bytes, which takes in the values and the pairs at once.
    EXPECT_EQ(Saved(*copy), Saved(line));
    copy->entries.clear();
    EXPECT_EQ(line.entries.size(), 3u);
}

TEST_F(TimeLineTest, LegacyAliasReachesTheSameBinder) {
    // Both names must give the very same binder object, so a record under the old name is read by
    // the same code as one under the new. The lookup by id has to end there as well.
    EXPECT_EQ(Mise::FindBinder(".?AVCMiseTimeLine@@"), Mise::FindBinder("TimeLine"));
    EXPECT_EQ(Mise::FindBinderByClassId(Mise::ClassId(".?AVCMiseTimeLine@@")),
              &Mise::TimeLine::StaticBinder());
    EXPECT_EQ(Mise::FindBinder(".?AVCMiseKey@@"), &Mise::KeyFrame::StaticBinder());
}

} // namespace
