/*
 * Checks the palette decoders for VLPA, BMP and PNG on files held in memory. The failure tests
 * mostly start from a palette filled with marker values, run one decoder on a damaged or
 * unsuitable file, and then check that both tables still hold the markers. The success tests
 * compare the 16-bit and 32-bit tables entry by entry, above all which entries count as
 * transparent.
 */
#include "ImageFixtures.h"

#include "platform/files/CompressBuffer.h"
#include "platform/image/Palette.h"
#include "tools/lib/VLPAWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ImageFixtures;

namespace {

// Both marker values differ from the colours the tests expect, so an entry that was skipped cannot
// pass for a decoded one.
VL4::Palette Marked() {
    VL4::Palette palette;
    std::fill(std::begin(palette.color16), std::end(palette.color16), uint16_t(0xABCD));
    std::fill(std::begin(palette.color32), std::end(palette.color32), 0x12345678u);
    return palette;
}

bool IsMarked(const VL4::Palette& palette) {
    return std::all_of(std::begin(palette.color16), std::end(palette.color16),
                       [](uint16_t c) { return c == 0xABCD; }) &&
           std::all_of(std::begin(palette.color32), std::end(palette.color32),
                       [](uint32_t c) { return c == 0x12345678u; });
}

// Also fills the caller's arrays, which serve as the expected tables. Each index gives a distinct
// value that fits its type: 255 gives 0xFFFF and 0xFF01916D, so swapped or shifted entries show
// up.
std::vector<uint8_t> SampleVLPA(uint16_t (&c16)[256], uint32_t (&c32)[256]) {
    for (int i = 0; i < 256; ++i) {
        c16[i] = uint16_t(i * 257);
        c32[i] = 0x01000193u * uint32_t(i);
    }
    return Tools::WriteVLPA(c16, c32);
}

TEST(Palette, VLPAFillsBothTablesAndKeepsTheFormat) {
    uint16_t c16[256];
    uint32_t c32[256];
    const std::vector<uint8_t> file = SampleVLPA(c16, c32);
    VL4::Palette palette = Marked();
    // The format field is not part of the file, so decoding must leave the caller's value alone.
    palette.format = 16;
    ASSERT_TRUE(palette.DecodeVLPA(file.data(), file.size()));
    EXPECT_TRUE(std::equal(std::begin(c16), std::end(c16), std::begin(palette.color16)));
    EXPECT_TRUE(std::equal(std::begin(c32), std::end(c32), std::begin(palette.color32)));
    EXPECT_EQ(palette.format, 16u);
}

// A VLPA whose tables do not inflate in full is not a palette: the read fails and the tables
// stay as they were.
TEST(Palette, VLPAThatDoesNotInflateToBothTablesFails) {
    uint16_t c16[256];
    uint32_t c32[256];
    const std::vector<uint8_t> good = SampleVLPA(c16, c32);
    // The header takes 9 bytes: the magic, one more byte, and the packed size as a little-endian
    // number at offset 5. The rest is the packed stream.
    const uint32_t packed = uint32_t(good.size() - 9);
    // Changes only the size the header claims; the file keeps its length and its stream.
    auto withSize = [&](uint32_t size) {
        std::vector<uint8_t> file = good;
        PutU32LE(file, 5, size);
        return file;
    };
    // The two tables one byte short.
    std::vector<uint8_t> shortTables(VL4::Palette::kTableBytes - 1, 0x11);
    // Room for the packed data, cut afterwards to the length CompressBuffer returns, because that
    // length goes into the header.
    std::vector<uint8_t> shortPacked(2048);
    shortPacked.resize(VL4::CompressBuffer(shortTables.data(), uint32_t(shortTables.size()),
                                           shortPacked.data(), uint32_t(shortPacked.size())));
    std::vector<uint8_t> shortFile = {'V', 'L', 'P', 'A', 0, 0, 0, 0, 0};
    PutU32LE(shortFile, 5, uint32_t(shortPacked.size()));
    shortFile.insert(shortFile.end(), shortPacked.begin(), shortPacked.end());
    std::vector<uint8_t> damaged = good;
    // Past the header and halfway into the stream, so magic and size stay valid and only the
    // inflating can fail.
    damaged[9 + packed / 2] ^= 0x33;
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // The header-only file still claims its full packed size with nothing behind it; the 6-byte
    // one ends inside the size field, which spans offsets 5 to 8.
    const Case cases[] = {
        {"tables one byte short", shortFile},
        {"stream cut short", withSize(packed - 4)},
        {"packed size past the end", withSize(packed + 1)},
        {"packed size zero", withSize(0)},
        {"damaged stream", damaged},
        {"wrong magic", badMagic},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh palette for each case, so that one case's writes cannot show up in another.
        VL4::Palette palette = Marked();
        EXPECT_FALSE(palette.DecodeVLPA(c.file.data(), c.file.size()));
        EXPECT_TRUE(IsMarked(palette));
    }
}

TEST(Palette, BMPColourTableWithEntryZeroTransparent) {
    const std::vector<uint8_t> file = Bmp8();
    VL4::Palette palette = Marked();
    ASSERT_TRUE(palette.DecodeBMP(file.data(), file.size()));
    // Entry 0 has neither the 0x8000 bit nor alpha; the others have both. Green is 0x8000 + (31 <<
    // 5) = 0x83E0, and opaque black is 0x8000 rather than 0.
    EXPECT_EQ(palette.color16[0], 0x6586);
    EXPECT_EQ(palette.color32[0], 0x00C86432u);
    EXPECT_EQ(palette.color16[1], 0xFC00);
    EXPECT_EQ(palette.color32[1], 0xFFFF0000u);
    EXPECT_EQ(palette.color16[2], 0x83E0);
    EXPECT_EQ(palette.color32[2], 0xFF00FF00u);
    EXPECT_EQ(palette.color16[3], 0x8000);
    EXPECT_EQ(palette.color32[3], 0xFF000000u);
}

TEST(Palette, BMPTableEntriesTheFileLacksAreBlack) {
    Tools::BmpFixture bmp;
    bmp.bitCount = 8;
    bmp.width = 1;
    bmp.height = 1;
    // Two colours only, though an 8-bit index can name 256. The table is thus shorter than what
    // the decoder fills.
    bmp.colors = {0xFFFFFF, 0x0000FF};
    bmp.pixels = {1};
    const std::vector<uint8_t> file = Tools::WriteBMP(bmp);
    VL4::Palette palette = Marked();
    ASSERT_TRUE(palette.DecodeBMP(file.data(), file.size()));
    EXPECT_EQ(palette.color32[1], 0xFF0000FFu);
    // The pixel row follows the table, so entry 2 is read from it; after that the file ends.
    EXPECT_EQ(palette.color32[3], 0u);
    // Zero, not the marker, so the missing entries are written too, and without opaque bits,
    // unlike a black that the file does contain.
    EXPECT_EQ(palette.color32[255], 0u);
    EXPECT_EQ(palette.color16[255], 0u);
}

// The second file is an 8-bit BMP cut to 53 bytes, one short of the 14 + 40 bytes of its two
// headers.
TEST(Palette, BMPOtherThanEightBitsFails) {
    const std::vector<uint8_t> bmp8 = Bmp8();
    for (const std::vector<uint8_t>& file :
         {Bmp24(), std::vector<uint8_t>(bmp8.begin(), bmp8.begin() + 53)}) {
        VL4::Palette palette = Marked();
        EXPECT_FALSE(palette.DecodeBMP(file.data(), file.size()));
        EXPECT_TRUE(IsMarked(palette));
    }
    std::vector<uint8_t> hugeHeader = Bmp8();
    // Offset 14 holds the info header's size, which decides where the colour table starts. With
    // this value the table would lie far past the end, and adding 16 or more to it wraps around in
    // 32 bits.
    PutU32LE(hugeHeader, 14, 0xFFFFFFF0);
    VL4::Palette palette = Marked();
    EXPECT_FALSE(palette.DecodeBMP(hugeHeader.data(), hugeHeader.size()));
}

TEST(Palette, PNGPaletteWithTransparency) {
    // Two alpha values for four colours: entries 2 and 3 have none and come out opaque, while
    // entry 4 lies beyond the palette and is 0.
    const std::vector<uint8_t> file = PngPalette({0, 0x80});
    VL4::Palette palette = Marked();
    ASSERT_TRUE(palette.DecodePNG(file.data(), file.size()));
    // Alpha 0 clears the 16-bit colour's opaque bit; any other alpha keeps it.
    EXPECT_EQ(palette.color16[0], 0x6586);
    EXPECT_EQ(palette.color32[0], 0x00C86432u);
    EXPECT_EQ(palette.color16[1], 0xFC00);
    EXPECT_EQ(palette.color32[1], 0x80FF0000u);
    EXPECT_EQ(palette.color16[2], 0x83E0);
    EXPECT_EQ(palette.color32[2], 0xFF00FF00u);
    EXPECT_EQ(palette.color32[4], 0u);

    // Without alpha values entry 0 is opaque too, where a BMP's is transparent: 0x6586 + 0x8000 =
    // 0xE586.
    const std::vector<uint8_t> opaque = PngPalette({});
    ASSERT_TRUE(palette.DecodePNG(opaque.data(), opaque.size()));
    EXPECT_EQ(palette.color32[0], 0xFFC86432u);
    EXPECT_EQ(palette.color16[0], 0xE586);
}

TEST(Palette, PNGWithoutAnEightBitPaletteFails) {
    using P = Tools::PngFixture;
    const std::vector<uint8_t> palette8 = PngPalette({0});
    // The last file keeps the 8-byte signature and the 25-byte header chunk, 33 bytes in all, and
    // breaks off 7 bytes into the next chunk: it announces an 8-bit palette but has no colours.
    const std::vector<std::vector<uint8_t>> files = {
        PngRGB(false),
        PngOfLayout(P::Gray, 8),
        PngOfLayout(P::Palette, 4),
        std::vector<uint8_t>(palette8.begin(), palette8.begin() + 40),
    };
    for (const std::vector<uint8_t>& file : files) {
        VL4::Palette palette = Marked();
        EXPECT_FALSE(palette.DecodePNG(file.data(), file.size()));
        EXPECT_TRUE(IsMarked(palette));
    }
}

} // namespace
