/*
 * Checks how a payload is cut into fragments of at most 512 bytes and put back together. Split
 * yields headers only. Begin sizes a bitmap and a byte buffer from one header, Store then copies a
 * fragment's bytes and marks its bit, and IsComplete reads the bitmap alone. The tests follow that
 * order, and also try duplicates, shuffled arrival and headers that contradict the begun payload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "platform/net/Datagram.h"
#include "platform/net/Fragments.h"

using VL4::Datagram;
using VL4::FragmentHeader;
using VL4::Fragments;

namespace {

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> out(size);
    // 7 * i alone repeats every 256 bytes, so all fragments would look alike. Adding i / 256 tells
    // them apart: byte 0 is 0, byte 512 is 2. A fragment stored in another's place therefore shows
    // up.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return out;
}

// The receiver's state, owned by the caller and passed to each Fragments call. Both vectors stay
// empty until Begin sizes them.
struct Assembly {
    std::vector<uint32_t> bits;
    std::vector<uint8_t> bytes;
};

} // namespace

TEST(Fragments, SplitTable) {
    struct Row {
        size_t total;
        uint32_t count;
        size_t words;
        // Bits with no fragment behind them start out set, so a complete payload has all ones in
        // each word. For 513 bytes, bits 0 and 1 are open, giving 0xFFFFFFFC; 32 fragments fill
        // the word and leave 0.
        uint32_t lastWordPreset; // bits set at creation in the last word
    };
    const Row rows[] = {
        {0, 1, 1, 0xFFFFFFFEu},   {1, 1, 1, 0xFFFFFFFEu}, {512, 1, 1, 0xFFFFFFFEu},
        {513, 2, 1, 0xFFFFFFFCu}, {16384, 32, 1, 0},      {65535, 128, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        const auto fragments = Fragments::Split(row.total);
        ASSERT_EQ(fragments.size(), row.count);
        EXPECT_EQ(Fragments::CountFor(row.total), row.count);
        size_t covered = 0;
        for (size_t k = 0; k < fragments.size(); ++k) {
            const FragmentHeader& f = fragments[k];
            EXPECT_EQ(f.index, k);
            EXPECT_EQ(f.count, row.count);
            EXPECT_EQ(f.total, row.total);
            // Each fragment must start where the previous one ended, which rules out gaps and
            // overlaps. With 65535 bytes the last one starts at 127 * 512 = 65024 and holds 511.
            EXPECT_EQ(f.offset, covered);
            EXPECT_LE(f.end - f.offset, 512);
            EXPECT_TRUE(Fragments::IsWellFormed(f));
            covered = f.end;
        }
        EXPECT_EQ(covered, row.total);

        Assembly a;
        Fragments::Begin(a.bits, a.bytes, fragments.front());
        ASSERT_EQ(a.bits.size(), row.words);
        EXPECT_EQ(a.bits.back(), row.lastWordPreset);
        EXPECT_EQ(a.bytes.size(), row.total);
    }
}

TEST(Fragments, A513ByteRequestTravelsAsDatagramsOf548And37Bytes) {
    const auto payload = Pattern(513);
    const VL4::ApplicationId id{};
    std::vector<size_t> sizes;
    // Each datagram is a 36-byte header plus its fragment: 36 + 512 = 548 and 36 + 1 = 37.
    for (const FragmentHeader& f : Fragments::Split(payload.size()))
        sizes.push_back(Datagram::RequestFragment(id, 1, 0, f, payload.data()).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{548, 37}));
    // And an empty accept reply is one 48-byte datagram.
    const auto empty = Fragments::Split(0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(Datagram::AcceptFragment(0, 1, {}, 0, empty[0], nullptr).size(), 48u);
}

TEST(Fragments, ReassemblesInAnyOrderWithDuplicates) {
    std::mt19937 random(1234);
    for (size_t total :
         {size_t(0), size_t(1), size_t(512), size_t(513), size_t(16384), size_t(65535)}) {
        SCOPED_TRACE(total);
        const auto payload = Pattern(total);
        auto fragments = Fragments::Split(total);
        for (int order = 0; order < 3; ++order) {
            std::vector<FragmentHeader> arrival = fragments;
            if (order == 1) std::reverse(arrival.begin(), arrival.end());
            if (order == 2) {
                // shuffled, with every third fragment arriving twice
                for (size_t k = 0; k < fragments.size(); k += 3)
                    arrival.push_back(fragments[k]);
                std::shuffle(arrival.begin(), arrival.end(), random);
            }
            Assembly a;
            // Every header carries count and total, so whichever fragment arrives first can begin
            // the assembly.
            Fragments::Begin(a.bits, a.bytes, arrival.front());
            std::vector<bool> seen(fragments.size(), false);
            size_t distinct = 0;
            for (const FragmentHeader& f : arrival) {
                EXPECT_FALSE(Fragments::IsComplete(a.bits));
                // Store takes a pointer to the fragment's own bytes, hence the added offset. It
                // returns true for a duplicate as well.
                ASSERT_TRUE(Fragments::Store(a.bits, a.bytes, f, payload.data() + f.offset));
                if (!seen[f.index]) {
                    seen[f.index] = true;
                    ++distinct;
                }
                EXPECT_EQ(Fragments::IsComplete(a.bits), distinct == fragments.size());
                // Stop here, since a duplicate left in the queue would meet the check for an
                // incomplete payload at the top of the loop.
                if (distinct == fragments.size()) break;
            }
            EXPECT_TRUE(Fragments::IsComplete(a.bits));
            EXPECT_EQ(a.bytes, payload);
        }
    }
}

TEST(Fragments, InconsistentFragmentsChangeNothing) {
    const auto payload = Pattern(2000);
    const auto fragments = Fragments::Split(2000); // 4 fragments
    Assembly a;
    Fragments::Begin(a.bits, a.bytes, fragments[0]);
    // With one fragment stored, the snapshot holds a set bit and real bytes, so a refused call
    // that cleared either would be noticed.
    ASSERT_TRUE(Fragments::Store(a.bits, a.bytes, fragments[0], payload.data()));
    const Assembly before = a;

    auto with = [&](auto change) {
        FragmentHeader f = fragments[1];
        change(f);
        return f;
    };
    const FragmentHeader bad[] = {
        with([](FragmentHeader& f) { f.index = 4; }),    // index not below count
        with([](FragmentHeader& f) { f.index = 2; }),    // index and offset disagree
        with([](FragmentHeader& f) { f.offset = 600; }), // not on a 512 boundary
        with([](FragmentHeader& f) { f.end = 1000; }),   // short of its boundary
        with([](FragmentHeader& f) { f.end = 1100; }),   // past its boundary
        with([](FragmentHeader& f) {
            // 1999 bytes also make 4 fragments, so this header agrees with itself and only the
            // size of the begun buffer gives it away.
            f.total = 1999;
            f.count = 4;
        }), // another total
        with([](FragmentHeader& f) {
            f.total = 2100;
            f.count = 5;
        }),                                           // larger than the buffer
        with([](FragmentHeader& f) { f.count = 5; }), // another count
        with([](FragmentHeader& f) {
            f.offset = 1100;
            f.end = 1024;
        }), // end before offset
    };
    for (const FragmentHeader& f : bad) {
        SCOPED_TRACE(::testing::Message() << f.offset << ".." << f.end << "/" << f.total << " #"
                                          << int(f.index) << "/" << int(f.count));
        EXPECT_FALSE(Fragments::Store(a.bits, a.bytes, f, payload.data()));
        EXPECT_EQ(a.bits, before.bits);
        EXPECT_EQ(a.bytes, before.bytes);
    }
    // Nothing is stored into a payload that was never begun.
    Assembly none;
    EXPECT_FALSE(Fragments::Store(none.bits, none.bytes, fragments[0], payload.data()));
    // An empty bitmap has no open bit, yet it must not count as complete.
    EXPECT_FALSE(Fragments::IsComplete(none.bits));
    // A count of 33 needs two words; the second has only bit 0 open.
    Assembly many;
    Fragments::Begin(many.bits, many.bytes, Fragments::Split(33 * 512)[0]);
    ASSERT_EQ(many.bits.size(), 2u);
    EXPECT_EQ(many.bits[1], 0xFFFFFFFEu);
}
