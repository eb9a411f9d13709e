/*
 * Checks how an image's stored pixels are written into a texture buffer of a given pitch. Numbered
 * builds small pictures whose values reveal their position, and the tests convert them into
 * buffers pre-filled with kFill, so misplaced pixels and stray writes both show. At reads single
 * results back. Covered are palette lookup, plain row copies, rectangles that leave the stored
 * pixels, and arguments for which the buffer must stay as it was.
 */
#include "ImageFixtures.h"

#include "platform/image/Image.h"
#include "platform/image/Palette.h"

#include <gtest/gtest.h>

using namespace ImageFixtures;

namespace {

constexpr uint8_t kFill = 0xEE;

// A 3 x 2 image of the given depth stored with pitch 4, pixels numbered from 1.
VL4::Image Numbered(int depth) {
    VL4::Image image;
    image.depth = uint8_t(depth);
    image.width = 3;
    image.height = 2;
    image.pitch = 4;
    std::vector<uint32_t> values;
    // Eight values for a 3 x 2 picture because pitch counts stored pixels: 4 and 8 are padding.
    // Above 8 bits, value 5 is 0x05050005, whose low half is still 5 for 16-bit pixels.
    for (uint32_t i = 1; i <= 8; ++i)
        values.push_back(depth == 8 ? i : 0x01010000u * i + i);
    image.pixels = PixelBytes(values, depth);
    return image;
}

template <typename T> T At(const std::vector<uint8_t>& memory, size_t byteOffset) {
    T value;
    // Copied out rather than cast, since a byte buffer may not be read through a wider type. The
    // caller must keep byteOffset + sizeof(T) inside the vector.
    std::memcpy(&value, &memory[byteOffset], sizeof value);
    return value;
}

TEST(ConvertPixels, IndicesGoThroughThePaletteTableItsFormatChooses) {
    VL4::Palette palette;
    // The two tables differ for the same index: 5 is 0x8005 in color16 and 0xFF000500 in color32,
    // so a lookup in the wrong table fails.
    for (int i = 0; i < 256; ++i) {
        palette.color16[i] = uint16_t(0x8000 | i);
        palette.color32[i] = 0xFF000000u | uint32_t(i) << 8;
    }
    const VL4::Image image = Numbered(8);
    struct Case {
        uint32_t format;
        int pitch;     // as given
        size_t stride; // as used: rounded down to whole pixels
        size_t bpp;
    };
    // A pitch of 9 bytes holds four whole 16-bit pixels, so row 1 starts at byte 8; likewise 15
    // becomes 12 for 32-bit pixels. Pitches 6 and 12 fit three pixels exactly and leave no gap
    // between rows.
    for (const Case& c :
         {Case{16, 9, 8, 2}, Case{16, 6, 6, 2}, Case{32, 15, 12, 4}, Case{32, 12, 12, 4}}) {
        SCOPED_TRACE(c.pitch);
        palette.format = c.format;
        std::vector<uint8_t> texture(64, kFill);
        image.ConvertPixels(texture.data(), 8, c.pitch, &palette);
        for (size_t row = 0; row < 2; ++row) {
            for (size_t i = 0; i < 3; ++i) {
                const uint32_t index = uint32_t(row * 4 + i + 1);
                const size_t at = row * c.stride + i * c.bpp;
                if (c.bpp == 2)
                    EXPECT_EQ(At<uint16_t>(texture, at), 0x8000 | index);
                else
                    EXPECT_EQ(At<uint32_t>(texture, at), 0xFF000000u | index << 8);
            }
        }
        // Nothing past the last pixel of the last row.
        EXPECT_EQ(texture[c.stride + 3 * c.bpp], kFill);
    }
    std::vector<uint8_t> texture(64, kFill);
    image.ConvertPixels(texture.data(), 8, 12, nullptr);
    EXPECT_EQ(texture, std::vector<uint8_t>(64, kFill)) << "indices without a palette";
}

TEST(ConvertPixels, CopiesRowsOfTheRectangle) {
    for (int depth : {16, 24, 32}) {
        SCOPED_TRACE(depth);
        const size_t bpp = size_t(VL4::Image::BytesPerPixel(depth));
        VL4::Image image = Numbered(depth);
        const auto value = [&](uint32_t n) { return 0x01010000u * n + n; };
        const auto read = [&](const std::vector<uint8_t>& t, size_t at) {
            return bpp == 2 ? uint32_t(At<uint16_t>(t, at)) : At<uint32_t>(t, at);
        };
        const uint32_t mask = bpp == 2 ? 0xFFFF : 0xFFFFFFFF;

        // The texture row matches the image row: one block, padding included.
        std::vector<uint8_t> texture(64, kFill);
        image.ConvertPixels(texture.data(), depth, int(4 * bpp), nullptr);
        for (uint32_t n = 1; n <= 8; ++n)
            EXPECT_EQ(read(texture, (n - 1) * bpp), value(n) & mask);

        // A wider texture row: width pixels a row, the rest untouched.
        texture.assign(64, kFill);
        image.ConvertPixels(texture.data(), depth, int(6 * bpp), nullptr);
        EXPECT_EQ(read(texture, 0), value(1) & mask);
        EXPECT_EQ(read(texture, 2 * bpp), value(3) & mask);
        EXPECT_EQ(texture[3 * bpp], kFill);
        EXPECT_EQ(read(texture, 6 * bpp), value(5) & mask);

        // A narrowed rectangle starting inside the image.
        image.x = 1;
        // Pixel (1, 1) is 1 * 4 + 1 + 1 = 6 in the numbering. The two pitches match again here,
        // yet only two pixels may be written because the rectangle is narrower than a row.
        image.y = 1;
        image.width = 2;
        image.height = 1;
        texture.assign(64, kFill);
        image.ConvertPixels(texture.data(), depth, int(4 * bpp), nullptr);
        EXPECT_EQ(read(texture, 0), value(6) & mask);
        EXPECT_EQ(read(texture, bpp), value(7) & mask);
        EXPECT_EQ(texture[2 * bpp], kFill);
    }
}

// Rows outside the stored pixels are skipped rather than read past the buffer.
TEST(ConvertPixels, StopsAtTheEndOfTheStoredPixels) {
    VL4::Image image = Numbered(32);
    // Row 1 holds pixels 5 to 8 and is the last one stored, so of the five requested rows just the
    // first is written.
    image.y = 1;
    image.height = 5;
    std::vector<uint8_t> texture(256, kFill);
    image.ConvertPixels(texture.data(), 32, 16, nullptr);
    EXPECT_EQ(At<uint32_t>(texture, 0), 0x01010000u * 5 + 5);
    EXPECT_EQ(texture[16], kFill);

    image.y = 0;
    image.height = 2;
    // Row 0 takes pixels 4 to 7, running on into the next row but still inside the buffer. Row 1
    // would need 8 to 11, so it is dropped whole, pixel 8 included.
    image.x = 3;
    image.width = 4; // the second row's rectangle runs past the buffer's end
    texture.assign(256, kFill);
    image.ConvertPixels(texture.data(), 32, 16, nullptr);
    EXPECT_EQ(At<uint32_t>(texture, 0), 0x01010000u * 4 + 4); // the padding pixel of row 0
    EXPECT_EQ(texture[16], kFill);
}

TEST(ConvertPixels, WritesNothingWithoutPixelsOrForOtherDepths) {
    // A VLBM without packed pixels gives its size but no buffer.
    const std::vector<uint8_t> file = Tools::WriteVLBM(32, 4, 4, 4, {});
    VL4::Image empty;
    ASSERT_TRUE(empty.DecodeVLBM(file.data(), file.size()));
    ASSERT_TRUE(empty.pixels.empty());
    VL4::Palette palette;
    std::vector<uint8_t> texture(64, kFill);
    for (int depth : {8, 16, 32})
        empty.ConvertPixels(texture.data(), depth, 16, &palette);
    const VL4::Image image = Numbered(32);
    for (int depth : {0, 4, 12, 33, 64})
        image.ConvertPixels(texture.data(), depth, 16, &palette);
    // A pitch of zero or less cannot hold a row. The null target has no buffer to compare: that
    // call only has to return.
    image.ConvertPixels(texture.data(), 32, 0, &palette);
    image.ConvertPixels(texture.data(), 32, -16, &palette);
    image.ConvertPixels(nullptr, 32, 16, &palette);
    EXPECT_EQ(texture, std::vector<uint8_t>(64, kFill));
}

} // namespace
