/*
 * Decodes small valid VLBM, BMP and PNG files and compares every resulting property with a table.
 * Cases lists for each file the requested depth, the keep-indices flag and the expected depth,
 * size, pitch and pixels; the parameterized test builds the file, calls Decode and checks the
 * image. The expectations record which output depth a reader picks, which colour turns transparent
 * and how rows are padded. Two separate tests cover the buffer size of 24-bit VLBM pixels and the
 * rectangle origin.
 */
#include "ImageFixtures.h"

#include "platform/image/Image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ImageFixtures;

namespace {

enum class Format { VLBM, BMP, PNG };

// VLBM takes no keep flag, so the value is ignored for that format.
bool Decode(Format format, VL4::Image& image, const std::vector<uint8_t>& file, bool keep) {
    switch (format) {
    case Format::VLBM:
        return image.DecodeVLBM(file.data(), file.size());
    case Format::BMP:
        return image.DecodeBMP(file.data(), file.size(), keep);
    case Format::PNG:
        return image.DecodePNG(file.data(), file.size(), keep);
    }
    // Reached only by a value outside the enumeration; it gives the function a result on every
    // path.
    return false;
}

struct DecodeCase {
    // Becomes part of the test name, so it must be unique and consist of letters, digits and
    // underscores.
    std::string name;
    Format format;
    // Builds the file when the test runs. An empty result reports that the sample could not be
    // made.
    std::function<std::vector<uint8_t>()> file;
    // Stored in image.depth before the read; 0 leaves the choice to the reader.
    uint8_t requested;
    bool keepIndices;
    // What comes out: depth, width, height, pitch and every stored pixel (padding included).
    uint8_t depth;
    int32_t width, height, pitch;
    // pitch * height values in row order, or none when the file carries no pixels.
    std::vector<uint32_t> pixels;
};

// GoogleTest finds this by overload lookup and prints the name when a case fails, instead of
// dumping the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// The A8R8G8B8 values of the 24-bit BMP with the pure-green key, rows padded to 4 pixels.
const std::vector<uint32_t> kBmp24As32 = {0xFFFF0000, 0x00000000, 0xFF000000, 0,
                                          0xFF0A141E, 0xFFFFFFFF, 0xFF00FE00, 0};
// The same as A1R5G5B5 with the pure-black key.
const std::vector<uint32_t> kBmp24As16 = {0xFC00, 0x83E0, 0x0000, 0, 0x8443, 0xFFFF, 0x83E0, 0};
// The indexed picture through its colour table, entry 0 transparent.
const std::vector<uint32_t> kBmp8As16 = {0x6586, 0xFC00, 0x83E0, 0, 0x8000, 0xFC00, 0x6586, 0};
// Entry 0 keeps its colour and loses only its alpha: 200, 100, 50 is 0x00C86432 here. In 16 bits
// the samples become 25, 12 and 6, giving 0x6586 with the top bit clear, while opaque black from
// entry 3 is 0x8000.
const std::vector<uint32_t> kBmp8As32 = {0x00C86432, 0xFFFF0000, 0xFF00FF00, 0,
                                         0xFF000000, 0xFFFF0000, 0x00C86432, 0};
// Rows 0 1 2 and 3 1 0, each followed by one padding pixel to reach the pitch of 4. The two colour
// lists above follow the same order.
const std::vector<uint32_t> kBmp8Indices = {0, 1, 2, 0, 3, 1, 0, 0};

// Four-byte pixels given as blue, green, red, fourth byte.
std::vector<uint8_t> Bmp32(uint32_t compression, std::vector<uint32_t> masks,
                           std::vector<uint8_t> pixels) {
    Tools::BmpFixture bmp;
    bmp.bitCount = 32;
    bmp.width = 3;
    bmp.height = 2;
    // 0 goes with no masks and means plain pixels; 3 announces bit fields and needs the masks.
    bmp.compression = compression;
    bmp.masks = std::move(masks);
    bmp.pixels = std::move(pixels);
    return Tools::WriteBMP(bmp);
}

// Six pixels of four samples, shared by the 32-bit BMP and the RGBA PNG cases. The first three
// pixels have unequal samples, so swapped channels show, and the fourth samples range from 0 to
// 0xFF to catch alpha that is forced or dropped.
const std::vector<uint8_t> kFourByteSamples = {1, 2, 3, 0x80, 4,   5,   6,   0x00, 7, 8,   9, 0xFF,
                                               0, 0, 0, 0x10, 255, 255, 255, 255,  0, 255, 0, 0x7F};

// Serves as both the input and the expected output, since VLBM pixels come through unchanged.
// Depths 24 and 32 share one list whose last value, 0x7F000000, lies in the padding column:
// padding is preserved and not cleared, and so is the fourth byte of 24-bit pixels.
std::vector<uint32_t> VLBMValues(int depth) {
    switch (depth) {
    case 8:
        return {1, 2, 3, 0, 4, 5, 6, 0};
    case 16:
        return {0x8001, 0x7C00, 0xFFFF, 0, 0x03E0, 0x801F, 0x1234, 0};
    default:
        return {0xFF102030, 0x00FFFFFF, 0x80808080, 0, 0x01020304, 0xFF00FF00, 0, 0x7F000000};
    }
}

std::vector<DecodeCase> Cases() {
    std::vector<DecodeCase> cases;
    // VLBM keeps its own depth whatever was asked; 24-bit pixels take 4 bytes.
    for (int d : {8, 16, 24, 32}) {
        for (uint8_t requested : {uint8_t(0), uint8_t(16)}) {
            cases.push_back(
                {"VLBM" + std::to_string(d) + "_ask" + std::to_string(requested), Format::VLBM,
                 [d] {
                     return Tools::WriteVLBM(uint8_t(d), 3, 2, 4, PixelBytes(VLBMValues(d), d));
                 },
                 requested, false, uint8_t(d), 3, 2, 4, VLBMValues(d)});
        }
    }
    // Pitch 8 differs from width 5, so the reader has to report the stored pitch and not derive
    // it.
    cases.push_back({"VLBM_without_pixels",
                     Format::VLBM,
                     [] { return Tools::WriteVLBM(32, 5, 7, 8, {}); },
                     0,
                     false,
                     32,
                     5,
                     7,
                     8,
                     {}});

    // 24-bit BMP: pure green is the key of 32-bit output, pure black of 16-bit output.
    for (uint8_t requested : {0, 8, 24, 32})
        cases.push_back({"BMP24_ask" + std::to_string(requested), Format::BMP, Bmp24, requested,
                         false, 32, 3, 2, 4, kBmp24As32});
    // 16 is the one request here that changes the output, and the key changes with it: pure green
    // is now opaque 0x83E0 and black becomes 0. Near-green 0x00FE00 also ends up as 0x83E0,
    // because five bits cannot tell 254 from 255.
    cases.push_back({"BMP24_ask16", Format::BMP, Bmp24, 16, false, 16, 3, 2, 4, kBmp24As16});
    // The keep flag has no effect, as 24-bit pixels have no indices to keep.
    cases.push_back({"BMP24_ask16_keep", Format::BMP, Bmp24, 16, true, 16, 3, 2, 4, kBmp24As16});

    // 8-bit BMP: indices kept on request, otherwise its colour table with entry 0 transparent.
    cases.push_back({"BMP8_keep", Format::BMP, Bmp8, 0, true, 8, 3, 2, 4, kBmp8Indices});
    // Requesting depth 8 gives indices even without the flag.
    cases.push_back({"BMP8_ask8", Format::BMP, Bmp8, 8, false, 8, 3, 2, 4, kBmp8Indices});
    // With no request an indexed BMP becomes 16-bit, while a 24-bit BMP becomes 32-bit.
    cases.push_back({"BMP8_default", Format::BMP, Bmp8, 0, false, 16, 3, 2, 4, kBmp8As16});
    // A depth of 16 named by the caller wins over the keep flag; in the first indexed case the
    // flag worked because the depth was 0.
    cases.push_back({"BMP8_ask16_keep", Format::BMP, Bmp8, 16, true, 16, 3, 2, 4, kBmp8As16});
    cases.push_back({"BMP8_ask32", Format::BMP, Bmp8, 32, false, 32, 3, 2, 4, kBmp8As32});
    // 24 is answered with 32-bit pixels, and again the flag does not bring back indices.
    cases.push_back({"BMP8_ask24_keep", Format::BMP, Bmp8, 24, true, 32, 3, 2, 4, kBmp8As32});

    // 32-bit BMP: the fourth byte is alpha, as stored.
    cases.push_back(
        {"BMP32",
         Format::BMP,
         [] { return Bmp32(0, {}, kFourByteSamples); },
         0,
         false,
         32,
         3,
         2,
         4,
         {0x80030201, 0x00060504, 0xFF090807, 0, 0x10000000, 0xFFFFFFFF, 0x7F00FF00, 0}});
    // Bit fields: the samples stored as red, green, blue, alpha bytes are moved into place.
    cases.push_back(
        {"BMP32_bitfields_alpha",
         Format::BMP,
         [] {
             // Masks are read from a little-endian value, so 0x000000FF selects the first byte as
             // red. Bytes 1, 2, 3, 0x80 give 0x80010203, where the plain BMP gave 0x80030201.
             return Bmp32(3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, kFourByteSamples);
         },
         0,
         false,
         32,
         3,
         2,
         4,
         {0x80010203, 0x00040506, 0xFF070809, 0, 0x10000000, 0xFFFFFFFF, 0x7F00FF00, 0}});
    // Three masks after a 40-byte header, the bytes being (unused, red, green, blue): no alpha
    // channel, so the picture is opaque.
    cases.push_back(
        {"BMP32_bitfields_no_alpha",
         Format::BMP,
         [] {
             // Red is the second byte here: 1, 2, 3, 0x80 becomes 0xFF020380. The unused first
             // byte must not leak into the alpha.
             return Bmp32(3, {0x0000FF00, 0x00FF0000, 0xFF000000}, kFourByteSamples);
         },
         0,
         false,
         32,
         3,
         2,
         4,
         {0xFF020380, 0xFF050600, 0xFF0809FF, 0, 0xFF000010, 0xFFFFFFFF, 0xFFFF007F, 0}});

    // PNG: RGB is opaque unless it names a transparent colour.
    cases.push_back({"PNG_RGB",
                     Format::PNG,
                     [] { return PngRGB(false); },
                     0,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFF0A141E, 0xFFFFFFFF, 0xFF00FE00}});
    // The pitch is 3 here: PNG rows come out without padding, unlike the BMP rows filled up to 4.
    cases.push_back({"PNG_RGB_tRNS_black",
                     Format::PNG,
                     [] { return PngRGB(true); },
                     0,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0xFFFF0000, 0xFF00FF00, 0x00000000, 0xFF0A141E, 0xFFFFFFFF, 0xFF00FE00}});
    // A transparent colour with a sample beyond 8 bits names no pixel: the picture stays
    // opaque, even where the sample's low byte would match (black here).
    cases.push_back({"PNG_RGB_tRNS_beyond_the_bit_depth",
                     Format::PNG,
                     [] {
                         std::vector<uint8_t> file = PngRGB(true);
                         const size_t at = FindChunk(file, "tRNS");
                         if (at == 0) return std::vector<uint8_t>();
                         // The chunk holds three 16-bit big-endian samples, so its first data byte
                         // is the high half of red.
                         file[at + 8] = 0x01; // red 0x0100
                         // libpng by default drops an optional chunk with a wrong checksum. The
                         // picture would then be opaque without the sample ever being looked at.
                         FixChunkCrc(file, at);
                         return file;
                     },
                     0,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFF0A141E, 0xFFFFFFFF, 0xFF00FE00}});
    cases.push_back({"PNG_RGBA",
                     Format::PNG,
                     [] {
                         Tools::PngFixture png;
                         png.colorType = Tools::PngFixture::RGBA;
                         png.width = 3;
                         png.height = 2;
                         png.pixels = kFourByteSamples; // red, green, blue, alpha
                         return Tools::WritePNG(png);
                     },
                     0,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0x80010203, 0x00040506, 0xFF070809, 0x10000000, 0xFFFFFFFF, 0x7F00FF00}});
    // 16-bit samples keep their high bytes; the low bytes are noise.
    cases.push_back(
        {"PNG_RGBA16",
         Format::PNG,
         [] {
             Tools::PngFixture png;
             png.colorType = Tools::PngFixture::RGBA;
             // Each sample is followed by a noise byte, so the first is 0x01FF. Taking the high
             // byte gives 1, whereas rounding to the nearest 8-bit value would give 2.
             png.bitDepth = 16;
             png.width = 3;
             png.height = 2;
             for (size_t i = 0; i < kFourByteSamples.size(); ++i)
                 png.pixels.insert(png.pixels.end(), {kFourByteSamples[i], uint8_t(0xFF - i)});
             return Tools::WritePNG(png);
         },
         0,
         false,
         32,
         3,
         2,
         3,
         {0x80010203, 0x00040506, 0xFF070809, 0x10000000, 0xFFFFFFFF, 0x7F00FF00}});
    // Palette PNG: indices on request, else expanded with the tRNS alphas of the first entries.
    cases.push_back({"PNG_palette_keep",
                     Format::PNG,
                     [] { return PngPalette({0}); },
                     0,
                     true,
                     8,
                     3,
                     2,
                     3,
                     {0, 1, 2, 3, 1, 0}});
    // As with BMP, a requested depth of 8 is a second way to ask for indices.
    cases.push_back({"PNG_palette_ask8",
                     Format::PNG,
                     [] { return PngPalette({0}); },
                     8,
                     false,
                     8,
                     3,
                     2,
                     3,
                     {0, 1, 2, 3, 1, 0}});
    cases.push_back({"PNG_palette_tRNS_one_entry",
                     Format::PNG,
                     [] { return PngPalette({0}); },
                     0,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0x00C86432, 0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFFFF0000, 0x00C86432}});
    cases.push_back({"PNG_palette_tRNS_three_entries",
                     Format::PNG,
                     [] {
                         // Alphas belong to entries 0, 1 and 2; entry 3 has none and stays opaque.
                         // Entry 2 turns into 0x0000FF00, so a fully transparent colour keeps its
                         // samples.
                         return PngPalette({0xFF, 0x80, 0x00});
                     },
                     32,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0xFFC86432, 0x80FF0000, 0x0000FF00, 0xFF000000, 0x80FF0000, 0xFFC86432}});
    // Indices past the palette's last entry are opaque black, with or without transparency.
    for (bool withAlpha : {false, true})
        cases.push_back({withAlpha ? "PNG_short_palette_tRNS" : "PNG_short_palette",
                         Format::PNG,
                         [withAlpha] {
                             // The writer will not store an index past the palette: cut the
                             // palette to two entries afterwards.
                             std::vector<uint8_t> file =
                                 PngPalette(withAlpha ? std::vector<uint8_t>{0x40}
                                                      : std::vector<uint8_t>{});
                             const size_t at = FindChunk(file, "PLTE");
                             // Byte 3 is the low end of the big-endian chunk length, and 12 means
                             // four entries of three bytes. Any other layout yields an empty file,
                             // which fails the test instead of cutting the wrong bytes.
                             if (at == 0 || file[at + 3] != 12) return std::vector<uint8_t>();
                             // The length is lowered to two entries first, then the six surplus
                             // bytes are removed. The checksum comes last because it depends on
                             // both. Indices 2 and 3 now point past the end, so the green pixel
                             // turns black.
                             file[at + 3] = 6;
                             file.erase(file.begin() + long(at + 8 + 6),
                                        file.begin() + long(at + 8 + 12));
                             FixChunkCrc(file, at);
                             return file;
                         },
                         0,
                         false,
                         32,
                         3,
                         2,
                         3,
                         {withAlpha ? 0x40C86432u : 0xFFC86432u, 0xFFFF0000, 0xFF000000,
                          0xFF000000, 0xFFFF0000, withAlpha ? 0x40C86432u : 0xFFC86432u}});
    // A request for 16 bits is answered with 32 for a palette PNG, unlike an indexed BMP.
    cases.push_back({"PNG_palette_opaque",
                     Format::PNG,
                     [] { return PngPalette({}); },
                     16,
                     false,
                     32,
                     3,
                     2,
                     3,
                     {0xFFC86432, 0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFFFF0000, 0xFFC86432}});
    return cases;
}

class ImageDecode : public testing::TestWithParam<DecodeCase> {};

// Runs once per table entry. The requested depth goes in through the same field that afterwards
// reports the result, so it must be set before the read.
TEST_P(ImageDecode, GivesTheExpectedPixels) {
    const DecodeCase& c = GetParam();
    const std::vector<uint8_t> file = c.file();
    ASSERT_FALSE(file.empty());
    VL4::Image image;
    image.depth = c.requested;
    ASSERT_TRUE(Decode(c.format, image, file, c.keepIndices));
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.pitch, c.pitch);
    EXPECT_EQ(image.x, 0);
    EXPECT_EQ(image.y, 0);
    EXPECT_EQ(PixelValues(image), c.pixels);
    // The buffer must have exactly the stated size, with no spare bytes: pitch 4, height 2 and 16
    // bits make 16. Files without pixels are left out because their buffer is empty whatever the
    // dimensions say.
    if (!c.pixels.empty()) {
        EXPECT_EQ(image.pixels.size(),
                  size_t(c.pitch) * c.height * VL4::Image::BytesPerPixel(c.depth));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageDecode, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             // Without this, cases would be numbered; with it one reads
                             // Formats/ImageDecode.GivesTheExpectedPixels/BMP24_ask16.
                             return info.param.name;
                         });

// 4 pixels a row * 2 rows * 4 bytes is 32. At three bytes a pixel it would be 24, and the file
// would be refused.
TEST(ImageDecode, VLBMOfDepth24Width3Height2Pitch4HoldsThirtyTwoBytes) {
    const std::vector<uint8_t> file = Tools::WriteVLBM(24, 3, 2, 4, std::vector<uint8_t>(32, 7));
    VL4::Image image;
    ASSERT_TRUE(image.DecodeVLBM(file.data(), file.size()));
    EXPECT_EQ(image.pixels.size(), 32u);
    EXPECT_EQ(image.depth, 24);
}

TEST(ImageDecode, ReadersLeaveTheRectangleOriginAlone) {
    const std::vector<uint8_t> file = Bmp24();
    VL4::Image image;
    // Non-zero on purpose: the table test starts from the default origin of 0, so a reader that
    // resets it would go unnoticed there.
    image.x = 1;
    image.y = 1;
    ASSERT_TRUE(image.DecodeBMP(file.data(), file.size(), false));
    EXPECT_EQ(image.x, 1);
    EXPECT_EQ(image.y, 1);
}

} // namespace
