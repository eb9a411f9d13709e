/*
 * Walks the three Vorbis header packets bit by bit and refuses values the decoder could not work
 * with. CheckVorbisHeadersAt seeks to the stream, and HeaderReader turns its bytes into Ogg pages
 * and then into packets. The packets go to the identification check, whose channel count the setup
 * check needs. Inside the setup header each part is checked against those read before it: floors
 * and residues against the codebooks, mappings against the floors and residues, modes against the
 * mappings. Fields have no markers between them, so one misread width would shift everything after
 * it.
 */
#include "platform/sound/VorbisHeaderCheck.h"

#include "platform/files/SeekOrigin.h"
#include "platform/sound/SoundStream.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace VL4 {

namespace {

// Vorbis packs fields least significant bit first.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

    // False once a field would run past the end of the packet.
    bool Read(unsigned count, std::uint32_t& value) {
        value = 0;
        // The position never passes bits_, so the subtraction cannot wrap. A count of 0 succeeds
        // with the value 0, which callers use for fields whose width works out as nothing.
        if (count > 32 || count > bits_ - position_) return false;
        // The first bit read becomes bit 0 of the value: the bytes 42 43 56 (hex) read as 24 bits
        // give 0x564342.
        for (unsigned i = 0; i < count; ++i, ++position_)
            if (data_[position_ >> 3] >> (position_ & 7) & 1) value |= std::uint32_t(1) << i;
        return true;
    }
    bool Skip(std::uint64_t count) {
        if (count > bits_ - position_) return false;
        position_ += count;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::uint64_t bits_;
    std::uint64_t position_ = 0;
};

// The number of bits up to the highest one set: 0 for 0, 1 for 1, 3 for 7 and 4 for 8.
unsigned ILog(std::uint32_t value) {
    unsigned bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

bool HasHeaderPrefix(const std::uint8_t* packet, std::size_t size, std::uint8_t type) {
    return packet != nullptr && size >= 7 && packet[0] == type &&
           std::memcmp(packet + 1, "vorbis", 6) == 0;
}

// What the later checks need to know of a codebook; its codewords and values are not kept.
struct Book {
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
    bool hasValues = false;
};

// The largest r whose dimensions-th power does not exceed entries (the value count of a lookup
// of type 1).
std::uint32_t Lookup1Values(std::uint32_t entries, std::uint32_t dimensions) {
    // Before each multiplication power is at most entries, and so is r; with entries read from 24
    // bits the product stays below 2^48. For 100 entries and 2 dimensions 10 fits and 11 does not.
    auto fits = [&](std::uint64_t r) {
        std::uint64_t power = 1;
        for (std::uint32_t i = 0; i < dimensions; ++i) {
            power *= r;
            if (power > entries) return false;
        }
        return true;
    };
    std::uint32_t low = 0, high = entries; // fits(0) holds; find the last r that fits
    while (low < high) {
        // The middle is rounded up: with low 4 and high 5 it is 5, so low = mid always moves on.
        // Rounded down it would stay at 4 for ever.
        const std::uint32_t mid = low + (high - low + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

bool ReadCodebook(BitReader& in, Book& book) {
    std::uint32_t sync, dimensions, entries, ordered;
    if (!in.Read(24, sync) || sync != 0x564342 || !in.Read(16, dimensions) || !in.Read(24, entries))
        return false;
    // The library refuses books whose dimension-by-entries product could overflow.
    if (ILog(dimensions) + ILog(entries) > 24) return false;
    book.dimensions = dimensions;
    book.entries = entries;
    if (!in.Read(1, ordered)) return false;
    // The codeword lengths must describe a complete prefix code: the library's decoder set-up
    // fails on any other, and a later decode attempt then finds zeroed books (dimension 0, which
    // it divides by). In units of 2^-32, the code space the used codewords take must be exactly
    // all of it; one codeword of length 1 alone is the single accepted exception.
    std::uint64_t space = 0;
    std::uint32_t used = 0, lastLength = 0;
    // A codeword of length n takes 2^(32-n) units, so lengths 1, 2 and 2 take 2^31 + 2^30 + 2^30 =
    // 2^32, exactly the whole. Lengths must be 1 to 32 here for the shift to be valid.
    auto take = [&](std::uint32_t length, std::uint32_t count) {
        space += std::uint64_t(count) << (32 - length);
        used += count;
        lastLength = length;
    };
    std::uint32_t value;
    if (!ordered) {
        std::uint32_t sparse;
        if (!in.Read(1, sparse)) return false;
        for (std::uint32_t i = 0; i < entries; ++i) {
            // In a sparse book a flag precedes each entry; an unused entry has no length stored
            // and takes no code space.
            if (sparse) {
                if (!in.Read(1, value)) return false;
                if (!value) continue;
            }
            if (!in.Read(5, value)) return false;
            // The five bits hold the length less one, giving 1 to 32.
            take(value + 1, 1);
        }
    } else {
        std::uint32_t length;
        if (!in.Read(5, length)) return false;
        ++length;
        // An ordered book stores how many entries have each length, with lengths rising by one.
        // The count is as wide as the entries left need: 4 bits while 8 remain, 2 bits while 3
        // remain. A count of 0 only moves on to the next length, and the limit of 32 ends a run of
        // zeros.
        for (std::uint32_t i = 0; i < entries;) {
            std::uint32_t count;
            if (!in.Read(ILog(entries - i), count)) return false;
            // The length is tested first because the shift depends on it. The shift refuses more
            // than 2^length codewords: at length 2 a count of 4 gives 3 >> 1 = 1 and passes, 5
            // gives 4 >> 1 = 2 and fails.
            if (length > 32 || count > entries - i ||
                (count > 0 && ((count - 1) >> (length - 1)) > 1))
                return false;
            if (count) take(length, count);
            i += count;
            ++length;
        }
    }
    const std::uint64_t whole = std::uint64_t(1) << 32;
    // A book with no used entry at all passes this test.
    if (used > 0 && space != whole && !(used == 1 && lastLength == 1)) return false;
    std::uint32_t lookup;
    if (!in.Read(4, lookup) || lookup > 2) return false;
    // hasValues stays false here, so such a book can still serve as a classification book but not
    // as a vector book.
    if (lookup == 0) return true;
    std::uint32_t valueBits;
    if (!in.Skip(64) || !in.Read(4, valueBits) || !in.Skip(1)) return false;
    ++valueBits;
    // Type 1 stores one list shared by all dimensions, type 2 a value for every dimension of every
    // entry: 100 entries of 2 dimensions need 10 values or 200.
    const std::uint64_t values = lookup == 1 ? (dimensions ? Lookup1Values(entries, dimensions) : 0)
                                             : std::uint64_t(entries) * dimensions;
    book.hasValues = true;
    // The values themselves are not examined, but they must be there, and the next codebook starts
    // right behind them.
    return in.Skip(values * valueBits);
}

// A book that a floor of type 0 or a residue decodes whole vectors with: the decoders step
// through a vector by the book's dimension and look its values up.
bool IsVectorBook(const std::vector<Book>& books, std::uint32_t index) {
    return index < books.size() && books[index].dimensions >= 1 && books[index].hasValues;
}

bool ReadFloor(BitReader& in, const std::vector<Book>& books) {
    std::uint32_t type, value;
    if (!in.Read(16, type)) return false;
    if (type == 0) {
        std::uint32_t order, rate, barkMap, bookCount;
        if (!in.Read(8, order) || !in.Read(16, rate) || !in.Read(16, barkMap) || !in.Skip(6 + 8) ||
            !in.Read(4, bookCount))
            return false;
        if (order < 1 || rate < 1 || barkMap < 1) return false;
        // The count is stored less one, hence the <=; the same holds for the other loops of this
        // form below.
        for (std::uint32_t i = 0; i <= bookCount; ++i)
            if (!in.Read(8, value) || !IsVectorBook(books, value)) return false;
        return true;
    }
    if (type != 1) return false;

    std::uint32_t partitions;
    if (!in.Read(5, partitions)) return false;
    // 31 is the most a 5-bit count can give, and 16 classes the most that 4-bit class numbers can
    // name, so neither fixed array can be overrun.
    std::uint32_t partitionClass[31];
    std::uint32_t classCount = 0;
    for (std::uint32_t i = 0; i < partitions; ++i) {
        if (!in.Read(4, partitionClass[i])) return false;
        // Classes are stored up to the highest number used, even if a number in between has no
        // partition.
        classCount = std::max(classCount, partitionClass[i] + 1);
    }
    std::uint32_t classDimensions[16];
    for (std::uint32_t i = 0; i < classCount; ++i) {
        std::uint32_t subclasses;
        if (!in.Read(3, classDimensions[i]) || !in.Read(2, subclasses)) return false;
        ++classDimensions[i];
        if (subclasses && (!in.Read(8, value) || value >= books.size())) return false;
        // Subclass books are stored plus one, with 0 for none: with 3 books the values 0 to 3
        // pass.
        for (std::uint32_t k = 0; k < (1u << subclasses); ++k)
            if (!in.Read(8, value) || (value != 0 && value - 1 >= books.size())) return false;
    }
    std::uint32_t rangeBits;
    if (!in.Skip(2) || !in.Read(4, rangeBits)) return false;
    // At most 63 points besides the two ends, and no two at one position: a repeated position
    // makes a segment of length zero.
    std::vector<std::uint32_t> points{0, std::uint32_t(1) << rangeBits};
    for (std::uint32_t i = 0; i < partitions; ++i) {
        for (std::uint32_t k = 0; k < classDimensions[partitionClass[i]]; ++k) {
            // The size test counts the two ends already in the list. A value of rangeBits bits is
            // always below the upper end, so only the lower end or another point can be repeated.
            if (points.size() >= 63 + 2 || !in.Read(rangeBits, value)) return false;
            points.push_back(value);
        }
    }
    // Sorting brings equal positions side by side, where adjacent_find sees them.
    std::sort(points.begin(), points.end());
    return std::adjacent_find(points.begin(), points.end()) == points.end();
}

bool ReadResidue(BitReader& in, const std::vector<Book>& books) {
    std::uint32_t type, classifications, classBook;
    if (!in.Read(16, type) || type > 2 || !in.Skip(24 + 24 + 24) || !in.Read(6, classifications) ||
        !in.Read(8, classBook))
        return false;
    ++classifications;
    std::uint32_t cascade[64];
    for (std::uint32_t i = 0; i < classifications; ++i) {
        std::uint32_t low, more, high = 0;
        if (!in.Read(3, low) || !in.Read(1, more) || (more && !in.Read(5, high))) return false;
        // An 8-bit mask with one bit for each pass that has a book. low 5 and high 1 give 13, so
        // bits 0, 2 and 3 each have a book number to read.
        cascade[i] = high << 3 | low;
    }
    // A second loop is needed because the book numbers follow only after the masks of all
    // classifications.
    for (std::uint32_t i = 0; i < classifications; ++i) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            std::uint32_t book;
            if (cascade[i] >> bit & 1 && (!in.Read(8, book) || !IsVectorBook(books, book)))
                return false;
        }
    }
    // The classification book packs classifications-to-the-dimension combinations into its
    // entries, one partition per dimension.
    if (classBook >= books.size() || books[classBook].dimensions < 1) return false;
    // With 4 classifications and dimension 3 the book needs at least 64 entries. Stopping at the
    // first excess keeps the product small.
    std::uint64_t combinations = 1;
    for (std::uint32_t i = 0; i < books[classBook].dimensions; ++i) {
        combinations *= classifications;
        if (combinations > books[classBook].entries) return false;
    }
    return true;
}

// floors and residues are true counts here, not the stored counts less one.
bool ReadMapping(BitReader& in, int channels, std::uint32_t floors, std::uint32_t residues) {
    std::uint32_t type, flag, submaps = 1, value;
    if (!in.Read(16, type) || type != 0 || !in.Read(1, flag)) return false;
    if (flag) {
        if (!in.Read(4, submaps)) return false;
        ++submaps;
    }
    if (!in.Read(1, flag)) return false;
    if (flag) {
        std::uint32_t steps;
        if (!in.Read(8, steps)) return false;
        // One channel gives a width of 0, so both numbers read as 0 and the step is refused as
        // coupling a channel with itself. Three channels give 2 bits, which can also hold 3, hence
        // the range tests.
        const unsigned bits = ILog(std::uint32_t(channels - 1));
        for (std::uint32_t i = 0; i <= steps; ++i) {
            std::uint32_t magnitude, angle;
            if (!in.Read(bits, magnitude) || !in.Read(bits, angle) || magnitude == angle ||
                magnitude >= std::uint32_t(channels) || angle >= std::uint32_t(channels))
                return false;
        }
    }
    if (!in.Read(2, value) || value != 0) return false;
    // With a single submap no channel assignments are stored, and reading them would shift all
    // that follows.
    if (submaps > 1)
        for (int c = 0; c < channels; ++c)
            if (!in.Read(4, value) || value >= submaps) return false;
    for (std::uint32_t i = 0; i < submaps; ++i) {
        if (!in.Skip(8) || !in.Read(8, value) || value >= floors || !in.Read(8, value) ||
            value >= residues)
            return false;
    }
    return true;
}

} // namespace

int CheckVorbisIdentification(const std::uint8_t* packet, std::size_t size) {
    if (!HasHeaderPrefix(packet, size, 1)) return 0;
    BitReader in(packet + 7, size - 7);
    std::uint32_t version, channels, rate, small, large, framing;
    if (!in.Read(32, version) || !in.Read(8, channels) || !in.Read(32, rate) || !in.Skip(96) ||
        !in.Read(4, small) || !in.Read(4, large) || !in.Read(1, framing))
        return 0;
    // small and large are exponents of two, so 6 to 13 means blocks of 64 to 8192 samples.
    if (version != 0 || channels < 1 || rate < 1 || small < 6 || large < small || large > 13 ||
        framing != 1)
        return 0;
    return static_cast<int>(channels);
}

bool CheckVorbisSetup(const std::uint8_t* packet, std::size_t size, int channels) {
    if (!HasHeaderPrefix(packet, size, 5) || channels < 1) return false;
    BitReader in(packet + 7, size - 7);
    std::uint32_t count, value;

    if (!in.Read(8, count)) return false;
    // The books come first in the packet and must be complete before any floor or residue is read,
    // since those refer to them by index.
    std::vector<Book> books(count + 1);
    for (Book& book : books)
        if (!ReadCodebook(in, book)) return false;

    if (!in.Read(6, count)) return false;
    // Placeholder entries that carry nothing but must be zero.
    for (std::uint32_t i = 0; i <= count; ++i)
        if (!in.Read(16, value) || value != 0) return false;

    std::uint32_t floors, residues, mappings, modes;
    if (!in.Read(6, floors)) return false;
    for (std::uint32_t i = 0; i <= floors; ++i)
        if (!ReadFloor(in, books)) return false;
    if (!in.Read(6, residues)) return false;
    for (std::uint32_t i = 0; i <= residues; ++i)
        if (!ReadResidue(in, books)) return false;
    if (!in.Read(6, mappings)) return false;
    for (std::uint32_t i = 0; i <= mappings; ++i)
        if (!ReadMapping(in, channels, floors + 1, residues + 1)) return false;
    if (!in.Read(6, modes)) return false;
    for (std::uint32_t i = 0; i <= modes; ++i) {
        std::uint32_t window, transform, mapping;
        // mappings is still the stored count less one, so it is itself the highest valid index.
        if (!in.Skip(1) || !in.Read(16, window) || !in.Read(16, transform) ||
            !in.Read(8, mapping) || window != 0 || transform != 0 || mapping > mappings)
            return false;
    }
    // The closing framing bit must be set; a packet that ends before it fails too.
    return in.Read(1, value) && value == 1;
}

namespace {

// Header packets are a few kilobytes; a stream that has not delivered them within this many
// bytes is not one the engine plays.
constexpr std::uint32_t kHeaderSearchBytes = 4u << 20;
constexpr std::uint32_t kChunk = 4096;

// Gathers the first three packets of the chosen stream. Bytes go into the sync state, which yields
// pages; pages go into the stream state, which yields packets.
class HeaderReader {
public:
    HeaderReader() {
        ogg_sync_init(&sync_);
        // The serial number 0 only fills the place until TakePage sets that of a real page.
        ogg_stream_init(&stream_, 0);
    }
    ~HeaderReader() {
        ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }
    // Both Ogg states own memory that the destructor releases, so a copy would release it twice.
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;

    // A beginning page of another stream was seen.
    bool Multiplexed() const { return otherStreams_; }

    bool Run(SoundStream& source) {
        std::uint32_t budget = kHeaderSearchBytes;
        ogg_page page;
        while (packets_.size() < 3) {
            const int got = ogg_sync_pageout(&sync_, &page);
            if (got < 0) continue; // bytes skipped up to the next page
            if (got == 0) {
                // Zero means that the source or the search budget is used up before the third
                // packet was complete.
                const std::uint32_t want = std::min({kChunk, source.Remaining(), budget});
                if (want == 0) return false;
                char* buffer = ogg_sync_buffer(&sync_, want);
                if (buffer == nullptr || !source.Read(buffer, want)) return false;
                ogg_sync_wrote(&sync_, want);
                budget -= want;
                continue;
            }
            if (!TakePage(page)) return false;
        }
        const int channels = CheckVorbisIdentification(packets_[0].data(), packets_[0].size());
        return channels > 0 && HasHeaderPrefix(packets_[1].data(), packets_[1].size(), 3) &&
               CheckVorbisSetup(packets_[2].data(), packets_[2].size(), channels);
    }

private:
    // Like the library, the stream is the first beginning-of-stream page whose first packet is
    // a Vorbis identification header; pages of other streams are passed over.
    bool TakePage(ogg_page& page) {
        if (!chosen_) {
            // Until a stream is chosen only beginning pages are acceptable; any other page means
            // the Vorbis beginning is not here.
            if (!ogg_page_bos(&page)) return false;
            // The reset also drops whatever an earlier, rejected beginning page left in the stream
            // state.
            ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
            if (ogg_stream_pagein(&stream_, &page) != 0) return false;
            ogg_packet packet;
            if (ogg_stream_packetout(&stream_, &packet) != 1 ||
                !HasHeaderPrefix(packet.packet, std::size_t(packet.bytes), 1)) {
                otherStreams_ = true;
                return true;
            }
            chosen_ = true;
            // The packet points into memory of the stream state that later calls reuse, so its
            // bytes are copied.
            packets_.emplace_back(packet.packet, packet.packet + packet.bytes);
        } else {
            if (ogg_page_serialno(&page) != stream_.serialno) {
                if (ogg_page_bos(&page)) otherStreams_ = true;
                return true;
            }
            if (ogg_stream_pagein(&stream_, &page) != 0) return false;
        }
        ogg_packet packet;
        int got;
        // One page may complete several packets, and one packet may span several pages; 0 means
        // that another page is needed.
        while (packets_.size() < 3 && (got = ogg_stream_packetout(&stream_, &packet)) != 0) {
            if (got < 0) return false; // a gap inside the headers
            packets_.emplace_back(packet.packet, packet.packet + packet.bytes);
        }
        return true;
    }

    ogg_sync_state sync_;
    ogg_stream_state stream_;
    bool chosen_ = false;
    bool otherStreams_ = false;
    std::vector<std::vector<std::uint8_t>> packets_;
};

} // namespace

VorbisHeaders CheckVorbisHeadersAt(SoundStream& stream, std::uint32_t offset) {
    // Seek takes a signed 32-bit offset, so larger values are refused before the cast.
    if (offset > 0x7FFFFFFFu || stream.Seek(static_cast<std::int32_t>(offset), kSeekBegin) < 0)
        return VorbisHeaders::Damaged;
    HeaderReader reader;
    const bool sound = reader.Run(stream);
    // Asked before the result of the checks, so a file with other streams is reported as
    // multiplexed even when its headers also fail.
    if (reader.Multiplexed()) return VorbisHeaders::Multiplexed;
    return sound ? VorbisHeaders::Sound : VorbisHeaders::Damaged;
}

} // namespace VL4
