/*
 * Feeds the VLBM, BMP and PNG readers files that are cut short, contradictory or corrupted, and
 * expects each read to return false. Most tests start from a small valid file, change one thing at
 * a known offset, decode into an image from Fresh and pass it to ExpectUntouched. PNG chunks get
 * their checksum repaired when the damage has to reach a later stage than the checksum test. The
 * last test also bounds the largest memory block a reader may request for a file that merely
 * claims to be big.
 */
#include "ImageFixtures.h"

#include "platform/image/Image.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ZlibNoise.h"

#include <gtest/gtest.h>

#include <zlib.h>


using namespace ImageFixtures;

namespace {

// A failed read leaves the image as it was: the requested depth included, so that the next
// format can be tried with it.
void ExpectUntouched(const VL4::Image& image) {
    // 16 is the depth set by Fresh, so this helper fits only images made there; tests that request
    // other depths compare the depth themselves.
    EXPECT_EQ(image.depth, 16);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.pitch, 0);
    EXPECT_TRUE(image.pixels.empty());
}

// The depth is set to a non-zero value so that a reader which clears or overwrites it before
// failing is noticed.
VL4::Image Fresh() {
    VL4::Image image;
    image.depth = 16;
    return image;
}

TEST(ImageDamage, EveryTruncatedFileFails) {
    struct File {
        const char* name;
        std::vector<uint8_t> bytes;
        // One signature for the three readers, so the loop below need not know the format. The
        // lambdas capture nothing, which is what lets them convert to a plain function pointer.
        bool (*decode)(VL4::Image&, const std::vector<uint8_t>&);
    };
    auto vlbm = [](VL4::Image& i, const std::vector<uint8_t>& b) {
        return i.DecodeVLBM(b.data(), b.size());
    };
    auto bmp = [](VL4::Image& i, const std::vector<uint8_t>& b) {
        return i.DecodeBMP(b.data(), b.size(), false);
    };
    auto png = [](VL4::Image& i, const std::vector<uint8_t>& b) {
        return i.DecodePNG(b.data(), b.size(), false);
    };
    const File files[] = {
        {"VLBM", Tools::WriteVLBM(32, 3, 2, 4, std::vector<uint8_t>(32, 0x55)), vlbm},
        {"BMP24", Bmp24(), bmp},
        {"BMP8", Bmp8(), bmp},
        {"PNG RGB", PngRGB(true), png},
        {"PNG palette", PngPalette({0}), png},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // Runs from an empty file to one that lacks just its last byte, so even a file whose
        // pixels are all there must fail if its end is missing.
        for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
            // A copy of exactly the cut length, so reading past it is caught.
            const std::vector<uint8_t> part(f.bytes.begin(), f.bytes.begin() + long(cut));
            VL4::Image image = Fresh();
            ASSERT_FALSE(f.decode(image, part)) << "cut at " << cut << " of " << f.bytes.size();
            ExpectUntouched(image);
        }
        // The uncut file has to decode; otherwise the failures above could come from a faulty
        // sample instead of the cut.
        VL4::Image image = Fresh();
        EXPECT_TRUE(f.decode(image, f.bytes));
    }
}

TEST(ImageDamage, BadBMPHeadersFail) {
    const std::vector<uint8_t> good24 = Bmp24();
    const std::vector<uint8_t> good8 = Bmp8();
    struct Patch {
        const char* what;
        // Chooses the 8-bit sample as the base, for the cases that concern low bit counts or
        // run-length packing.
        bool indexed;
        size_t at;
        uint32_t value;
        int width; // bytes: 2 or 4
    };
    // Each entry spoils one header field: 10 is the data offset, 14 the header size, 18 the width,
    // 22 the height, 28 the bit count and 30 the compression. Some values target narrow
    // arithmetic. A 24-bit row of 3 pixels takes 12 bytes, and 12 * 0x40000000 is 0 in 32 bits;
    // 0x118 has 24 as its low byte. 0xFFFFFFFD and 0xFFFFFFFE are -3 and -2 when read as signed.
    const Patch patches[] = {
        {"data offset past the end", false, 10, 0xFFFFFFF0, 4},
        {"data offset leaves too few bytes", false, 10, 60, 4},
        {"header size too small", false, 14, 12, 4},
        {"header size past the end", false, 14, 0x7FFFFFFF, 4},
        {"width 0", false, 18, 0, 4},
        {"negative width", false, 18, 0xFFFFFFFD, 4},
        {"width far beyond the data", false, 18, 0x7FFFFFFF, 4},
        {"height 0", false, 22, 0, 4},
        {"top-down rows", false, 22, 0xFFFFFFFE, 4},
        {"height beyond the data", false, 22, 0x40000000, 4},
        {"bit count 0", false, 28, 0, 2},
        {"bit count 1", true, 28, 1, 2},
        {"bit count 4", true, 28, 4, 2},
        {"bit count 16", false, 28, 16, 2},
        {"bit count 0x118", false, 28, 0x118, 2},
        {"run-length compression", true, 30, 1, 4},
        {"bit fields on 24-bit pixels", false, 30, 3, 4},
        {"unknown compression", false, 30, 0x7FFF, 4},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> file = p.indexed ? good8 : good24;
        // The bit count is two bytes wide with the compression right behind it at 30, so a
        // four-byte write at 28 would change both fields.
        if (p.width == 2)
            PutU16LE(file, p.at, uint16_t(p.value));
        else
            PutU32LE(file, p.at, p.value);
        VL4::Image image = Fresh();
        EXPECT_FALSE(image.DecodeBMP(file.data(), file.size(), false));
        ExpectUntouched(image);
    }
}

TEST(ImageDamage, BMPDepthsWithoutAConversionFail) {
    Tools::BmpFixture bmp;
    bmp.bitCount = 32;
    bmp.width = 2;
    bmp.height = 2;
    // 2 x 2 pixels of 4 bytes. The same pixels are written twice, plain and with bit-field masks,
    // because both kinds must refuse these depths.
    bmp.pixels.assign(16, 0x33);
    const std::vector<uint8_t> plain = Tools::WriteBMP(bmp);
    bmp.compression = 3;
    bmp.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const std::vector<uint8_t> fields = Tools::WriteBMP(bmp);
    // 32-bit pixels turn only into 32-bit output; odd depths turn into nothing.
    for (uint8_t requested : {16, 24, 12}) {
        for (const auto* file : {&plain, &fields}) {
            VL4::Image image;
            image.depth = requested;
            EXPECT_FALSE(image.DecodeBMP(file->data(), file->size(), false)) << int(requested);
            EXPECT_EQ(image.depth, requested);
        }
    }
    // 24-bit pixels do convert to 16 and 32 bits, so other depths are needed to get a refusal
    // here.
    for (uint8_t requested : {1, 12, 64}) {
        const std::vector<uint8_t> file = Bmp24();
        VL4::Image image;
        image.depth = requested;
        EXPECT_FALSE(image.DecodeBMP(file.data(), file.size(), false)) << int(requested);
    }
}

TEST(ImageDamage, BitFieldMasksMustBeInTheFile) {
    Tools::BmpFixture bmp;
    bmp.bitCount = 32;
    bmp.width = 1;
    bmp.height = 1;
    bmp.pixels.assign(4, 0x33);
    bmp.compression = 3; // but no masks written
    std::vector<uint8_t> file = Tools::WriteBMP(bmp);
    // 14 bytes of file header, 40 of info header and one 4-byte pixel make 58. Three masks would
    // fill bytes 54 to 65, so a reader that trusts the compression field would run past the end.
    ASSERT_EQ(file.size(), 58u);
    VL4::Image image = Fresh();
    EXPECT_FALSE(image.DecodeBMP(file.data(), file.size(), false));
    ExpectUntouched(image);
}

TEST(ImageDamage, BadVLBMHeadersFail) {
    // The stream inflates to 24 bytes, and pitch * height * bytes per pixel must equal that.
    const std::vector<uint8_t> pixels(3 * 2 * 4, 0x42);
    struct Header {
        const char* what;
        uint8_t depth;
        int32_t width, height, pitch;
    };
    // The last two entries ask for 4 * 3 * 4 = 48 and 4 * 2 * 2 = 16 bytes, one more and one less
    // than the 24 in the stream. With all sides 0x10000 the size is 2^34, which is 0 in 32 bits.
    // 4000 x 4000 needs 64 million bytes, far above the roughly 1032 to 1 that deflate can reach
    // on so short a stream.
    const Header headers[] = {
        {"depth 0", 0, 3, 2, 4},
        {"depth 7", 7, 3, 2, 4},
        {"depth 64", 64, 3, 2, 4},
        {"width 0", 32, 0, 2, 4},
        {"negative width", 32, -3, 2, 4},
        {"negative height", 32, 3, -2, 4},
        {"negative pitch", 32, 3, 2, -4},
        {"pitch below width", 32, 4, 2, 3},
        {"size overflows 32 bits", 32, 0x10000, 0x10000, 0x10000},
        {"size overflows 64 bits", 32, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {"size beyond what the stream can hold", 32, 4000, 4000, 4000},
        {"size other than the stream's", 32, 3, 3, 4},
        {"size other than the stream's", 16, 3, 2, 4},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.what);
        const std::vector<uint8_t> file =
            Tools::WriteVLBM(h.depth, h.width, h.height, h.pitch, pixels);
        VL4::Image image = Fresh();
        EXPECT_FALSE(image.DecodeVLBM(file.data(), file.size()));
        ExpectUntouched(image);
    }
}

TEST(ImageDamage, VLBMHeadersWithoutPixelsAreCheckedAlike) {
    // A picture without pixels becomes a blank texture of its size: a 22-byte file must not
    // ask for more than any texture can be, nor give a depth no reader knows.
    struct Header {
        const char* what;
        uint8_t depth;
        int32_t width, height, pitch;
        bool accepted;
    };
    // The limit is 8192 for width, height and pitch alike, and 8193 is tried on each. The width
    // case raises the pitch as well, since a pitch below the width is refused for its own reason.
    // The two accepted entries make sure the checks do not refuse too much.
    const Header headers[] = {
        {"absurd everything", 200, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, false},
        {"depth 0", 0, 3, 2, 4, false},
        {"depth 64", 64, 3, 2, 4, false},
        {"width 0", 32, 0, 2, 4, false},
        {"negative height", 32, 3, -2, 4, false},
        {"pitch below width", 32, 4, 2, 3, false},
        {"wider than any texture", 32, 8193, 2, 8193, false},
        {"taller than any texture", 32, 3, 8193, 4, false},
        {"rows longer than any texture", 32, 3, 2, 8193, false},
        {"the largest texture", 32, 8192, 8192, 8192, true},
        {"a small one", 8, 3, 2, 4, true},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.what);
        const std::vector<uint8_t> file = Tools::WriteVLBM(h.depth, h.width, h.height, h.pitch, {});
        // 22 bytes are the header alone, so the outcome depends on nothing but its fields.
        ASSERT_EQ(file.size(), 22u);
        VL4::Image image = Fresh();
        EXPECT_EQ(image.DecodeVLBM(file.data(), file.size()), h.accepted);
        if (!h.accepted) {
            ExpectUntouched(image);
            continue;
        }
        EXPECT_EQ(image.width, h.width);
        EXPECT_EQ(image.height, h.height);
        // Holds for 8192 x 8192 too: the size is reported without a buffer being filled for it.
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(ImageDamage, VLBMStreamsMustBeWholeAndExact) {
    std::vector<uint8_t> file = Tools::WriteVLBM(32, 3, 2, 4, std::vector<uint8_t>(32, 0x42));
    // Length of the compressed stream, which is everything behind the header. The cases below
    // state it wrongly or keep it while damaging the bytes.
    const uint32_t packed = uint32_t(file.size() - Tools::kVLBMDataOffset);
    struct Change {
        const char* what;
        uint32_t packedSize;
        int appended;
        size_t flip; // offset of a byte to damage, 0 for none
    };
    // With packed + 2 and two bytes appended, the stated size agrees with the file, but the stream
    // ends two bytes early and the leftover must be refused. packed - 3 is the reverse: the bytes
    // exist, yet the reader may not look beyond the stated size. The final byte belongs to the
    // checksum that closes a zlib stream, so there the pixels inflate correctly and still must be
    // rejected.
    const Change changes[] = {
        {"packed size past the end", packed + 1, 0, 0},
        {"packed size huge", 0xFFFFFFFF, 0, 0},
        {"stream cut short", packed - 3, 0, 0},
        {"bytes after the stream", packed + 2, 2, 0},
        {"damaged stream", packed, 0, Tools::kVLBMDataOffset + packed / 2},
        {"wrong checksum", packed, 0, file.size() - 1},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = file;
        PutU32LE(bad, Tools::kVLBMPackedSizeOffset, c.packedSize);
        bad.insert(bad.end(), size_t(c.appended), 0);
        // Exclusive or changes the byte whatever it held. Offset 0 can mean "none" because no case
        // damages the start of the file.
        if (c.flip) bad[c.flip] ^= 0x10;
        VL4::Image image = Fresh();
        EXPECT_FALSE(image.DecodeVLBM(bad.data(), bad.size()));
        ExpectUntouched(image);
    }
    std::vector<uint8_t> badMagic = file;
    badMagic[3] = 'X';
    VL4::Image image = Fresh();
    EXPECT_FALSE(image.DecodeVLBM(badMagic.data(), badMagic.size()));
}

TEST(ImageDamage, PNGLayoutsWithoutAConversionFail) {
    using P = Tools::PngFixture;
    struct Layout {
        const char* what;
        int colorType, bitDepth;
        bool interlaced;
    };
    const Layout layouts[] = {
        {"interlaced RGB", P::RGB, 8, true},
        {"interlaced palette", P::Palette, 8, true},
        {"grey 8", P::Gray, 8, false},
        {"grey 16", P::Gray, 16, false},
        {"grey 1", P::Gray, 1, false},
        {"grey and alpha 8", P::GrayAlpha, 8, false},
        {"grey and alpha 16", P::GrayAlpha, 16, false},
        {"RGB 16", P::RGB, 16, false},
        {"palette 4", P::Palette, 4, false},
        {"palette 1", P::Palette, 1, false},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const std::vector<uint8_t> file = PngOfLayout(l.colorType, l.bitDepth, l.interlaced);
        // An empty file would be refused as well and hide a layout the fixture could not write.
        ASSERT_FALSE(file.empty());
        // Asking for indices must not open a way around the layout check, which matters most for
        // the palette entries.
        for (bool keep : {false, true}) {
            VL4::Image image = Fresh();
            EXPECT_FALSE(image.DecodePNG(file.data(), file.size(), keep));
            ExpectUntouched(image);
        }
    }
}

TEST(ImageDamage, DamagedPNGDataFailsThroughLibpngErrors) {
    const std::vector<uint8_t> good = PngRGB(false);
    struct Damage {
        const char* what;
        const char* chunk;
        size_t offsetInData;
        bool fixCrc;
    };
    // In the IHDR data, byte 0 belongs to the width and byte 10 is the compression method. Where
    // fixCrc is false the stale checksum is the fault under test; where it is true the checksum
    // matches again, so the bad value itself reaches the header check or the inflater.
    const Damage damages[] = {
        {"header checksum", "IHDR", 0, false},
        {"unknown compression method", "IHDR", 10, true},
        {"image data checksum", "IDAT", 4, false},
        {"image data stream", "IDAT", 3, true},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        const size_t at = FindChunk(bad, d.chunk);
        // 0 stands for "not found"; no chunk can start there because the PNG signature does.
        ASSERT_NE(at, 0u);
        // A chunk opens with a 4-byte length and a 4-byte type, so its data begins 8 bytes in.
        bad[at + 8 + d.offsetInData] ^= 0x5A;
        if (d.fixCrc) FixChunkCrc(bad, at);
        VL4::Image image = Fresh();
        EXPECT_FALSE(image.DecodePNG(bad.data(), bad.size(), false));
        ExpectUntouched(image);
    }
    std::vector<uint8_t> notPng = good;
    notPng[1] = 'Q';
    VL4::Image image = Fresh();
    EXPECT_FALSE(image.DecodePNG(notPng.data(), notPng.size(), false));
}

// A header that claims far more pixels than the file could inflate to is refused before the
// rows are allocated (the sanitizer would stop on a 14 GB request).
TEST(ImageDamage, PNGClaimingHugeDimensionsFailsWithoutAllocating) {
    std::vector<uint8_t> file = PngRGB(false);
    const size_t at = FindChunk(file, "IHDR");
    // Width and height are the first two big-endian fields of the IHDR data. At 4 bytes a pixel
    // they claim 60000 * 60000 * 4 = 14.4 billion bytes. The checksum is renewed afterwards, or
    // the file would be refused for that instead of its size.
    PutU32BE(file, at + 8, 60000);
    PutU32BE(file, at + 12, 60000);
    FixChunkCrc(file, at);
    VL4::Image image = Fresh();
    EXPECT_FALSE(image.DecodePNG(file.data(), file.size(), false));
    ExpectUntouched(image);
}

TEST(ImageDamage, NullAndTinyInputsFail) {
    VL4::Image image = Fresh();
    // The length is non-zero on purpose, so the pointer has to be tested by itself.
    EXPECT_FALSE(image.DecodeVLBM(nullptr, 100));
    EXPECT_FALSE(image.DecodeBMP(nullptr, 100, false));
    EXPECT_FALSE(image.DecodePNG(nullptr, 100, false));
    // Starts with a valid BMP signature, so the length must be checked before any header field is
    // read.
    const uint8_t tiny[3] = {'B', 'M', 0};
    EXPECT_FALSE(image.DecodeVLBM(tiny, sizeof tiny));
    EXPECT_FALSE(image.DecodeBMP(tiny, sizeof tiny, false));
    EXPECT_FALSE(image.DecodePNG(tiny, sizeof tiny, false));
    ExpectUntouched(image);
}

} // namespace

namespace {

// Appends at the end, unlike the three-argument overload used above, which overwrites at an
// offset. 8192 becomes 00 00 20 00.
void PutU32BE(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    PutU32BE(png, uint32_t(data.size()));
    // Taken after the length is written, because a PNG checksum covers the type and the data but
    // not the length. An index stays valid when the inserts below reallocate the vector; a pointer
    // would not.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutU32BE(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

} // namespace

TEST(ImageDamage, NoiseClaimingTheLargestPictureAllocatesLittle) {
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    // 1 MB of noise as the pixels of an 8192 x 8192 VLBM (256 MiB once inflated).
    std::vector<uint8_t> vlbm = Tools::WriteVLBM(32, 1, 1, 1, std::vector<uint8_t>(4, 0));
    // Keeps just the header of a 1 x 1 picture; its stream is replaced by the noise, and the size
    // fields and packed size are rewritten to suit.
    vlbm.resize(Tools::kVLBMDataOffset);
    for (size_t at : {size_t(6), size_t(10), size_t(14)})
        PutU32LE(vlbm, at, 8192);
    // Large enough to look plausible: at about 1032 to 1, 1 MiB could inflate to over 1 GB, more
    // than the 256 MiB claimed. A check of the claimed size against the file size therefore does
    // not settle this case.
    const std::vector<uint8_t> noise = TestSupport::ZlibNoise(1 << 20, 11);
    PutU32LE(vlbm, Tools::kVLBMPackedSizeOffset, uint32_t(noise.size()));
    vlbm.insert(vlbm.end(), noise.begin(), noise.end());

    // 256 KB of noise as the data of an 8192 x 8192 RGBA PNG.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32BE(header, 8192);
    PutU32BE(header, 8192);
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", TestSupport::ZlibNoise(256 << 10, 12));
    AppendChunk(png, "IEND", {});

    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        size_t packed;
    };
    for (const Case& c : {Case{"VLBM", vlbm, noise.size()}, Case{"PNG", png, 256u << 10}}) {
        SCOPED_TRACE(c.what);
        VL4::Image image = Fresh();
        // Created after both files are built, right before the read it is meant to measure.
        TestSupport::AllocationWatch watch;
        const bool decoded = c.what[0] == 'V' ? image.DecodeVLBM(c.bytes.data(), c.bytes.size())
                                              : image.DecodePNG(c.bytes.data(), c.bytes.size(), false);
        EXPECT_FALSE(decoded);
        ExpectUntouched(image);
        // The bound is the packed size plus 1 MiB, so about 2 MiB for the VLBM against the 256 MiB
        // its header claims. Memory may grow with the data that is really there, not with the
        // claimed dimensions.
        EXPECT_LT(watch.Largest(), c.packed + (1u << 20));
    }
}
