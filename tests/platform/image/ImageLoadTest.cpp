/*
 * Writes one set of sample pictures and palettes, loads them by path through Image and Palette,
 * and checks depth, size and first values. The parameterised tests share a fixture that puts the
 * same bytes on disk and into a package; its boolean parameter picks which copy a path names and
 * whether a package set goes along with it. The remaining tests skip path lookup for the most
 * part: they open a file with a reader, place it where the format's read method expects to start,
 * and check what was read or left untouched.
 */
#include "ImageFixtures.h"

#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/image/Image.h"
#include "platform/image/Palette.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"
#include "tools/lib/VLPAWriter.h"

#include <gtest/gtest.h>

using namespace ImageFixtures;

namespace {

// Entry i holds its own index under the opaque bits, so a loaded entry shows which slot it came
// from: entry 1 is 0x8001 and 0xFF000001.
std::vector<uint8_t> SampleVLPA() {
    uint16_t c16[256];
    uint32_t c32[256];
    for (int i = 0; i < 256; ++i) {
        c16[i] = uint16_t(0x8000 | i);
        c32[i] = 0xFF000000u | uint32_t(i);
    }
    return Tools::WriteVLPA(c16, c32);
}

// Two rows of four 4-byte pixels, 32 bytes: the picture is 3 wide, but its rows are stored 4 wide.
const std::vector<uint8_t> kVLBMPixels(4 * 2 * 4, 0x5A);

struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The names only label the cases. The bad inputs sit beside the good ones so that they too are
// read through both readers; short.bmp is b.bmp without its last byte.
std::vector<NamedFile> Files() {
    std::vector<uint8_t> broken = Bmp24();
    broken.resize(broken.size() - 1);
    return {
        {"a.vlbm", Tools::WriteVLBM(32, 3, 2, 4, kVLBMPixels)},
        {"b.bmp", Bmp24()},
        {"c.png", PngRGB(true)},
        {"d.bmp", Bmp8()},
        {"e.png", PngPalette({0})},
        {"f.vlpa", SampleVLPA()},
        {"interlaced.png", PngOfLayout(Tools::PngFixture::RGB, 8, true)},
        {"text.txt", {'h', 'e', 'l', 'l', 'o'}},
        {"short.bmp", broken},
        {"empty.bin", {}},
    };
}

// The same files on disk and in a package, so every case runs through both readers.
class ImageLoad : public testing::TestWithParam<bool> {
protected:
    // The package has to be written before it can be mounted, and it is mounted with the public
    // half of the key it was written with. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        Tools::PackageWriter writer;
        for (const NamedFile& f : Files()) {
            ASSERT_TRUE(TestSupport::WriteBytes(dir.File(f.name), f.bytes));
            ASSERT_TRUE(writer.AddFile("img/" + f.name, f.bytes));
        }
        std::string error;
        ASSERT_TRUE(writer.Write(dir.File("p.pak"), TestSupport::TestPackageKey(), &error))
            << error;
        ASSERT_TRUE(set.Mount(dir.File("p.pak"), TestSupport::TestPackageKey().GetPublicKey()));
    }

    bool Packaged() const { return GetParam(); }
    std::string PathOf(const std::string& name) const {
        return Packaged() ? "img/" + name : dir.File(name);
    }
    // A null set goes with a plain disk path; the package set goes with an "img/" name, which does
    // not exist as a disk path in the temporary directory.
    const VL4::PackageSet* Set() const { return Packaged() ? &set : nullptr; }

    // Declared before the set, so the set is destroyed first, while the directory object holding
    // its package still exists.
    TestSupport::TempDir dir;
    VL4::PackageSet set;
};

TEST_P(ImageLoad, RecognisesEachFormatByItsContent) {
    struct Case {
        const char* name;
        uint8_t requested;
        bool keep;
        uint8_t depth;
        uint32_t firstPixel;
    };
    // A requested depth of 0 leaves the choice to the loader, and keep preserves palette indices.
    // 16-bit values are one opaque bit and 5 bits a channel: red is 0x8000 + (31 << 10) = 0xFC00.
    // Colour 0xC86432 gives 25, 12 and 6, so 0x6400 + 0x180 + 6 = 0x6586, its opaque bit clear
    // because entry 0 is transparent.
    const Case cases[] = {
        {"a.vlbm", 0, false, 32, 0x5A5A5A5A},
        {"b.bmp", 0, false, 32, 0xFFFF0000},
        {"b.bmp", 16, false, 16, 0xFC00},
        {"c.png", 0, false, 32, 0xFFFF0000},
        {"d.bmp", 0, true, 8, 0},
        {"d.bmp", 0, false, 16, 0x6586},
        {"e.png", 0, true, 8, 0},
        {"e.png", 0, false, 32, 0x00C86432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VL4::Image image;
        image.depth = c.requested;
        ASSERT_TRUE(image.Load(PathOf(c.name).c_str(), c.keep, Set()));
        EXPECT_EQ(image.depth, c.depth);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        ASSERT_FALSE(image.pixels.empty());
        EXPECT_EQ(PixelValues(image)[0], c.firstPixel);
    }
}

TEST_P(ImageLoad, FilesThatAreNoImageFail) {
    for (const char* name :
         {"interlaced.png", "text.txt", "short.bmp", "empty.bin", "f.vlpa", "missing.png"}) {
        SCOPED_TRACE(name);
        VL4::Image image;
        // A depth set beforehand shows that a failed load leaves the caller's request as it was.
        image.depth = 16;
        EXPECT_FALSE(image.Load(PathOf(name).c_str(), false, Set()));
        EXPECT_EQ(image.depth, 16);
        EXPECT_TRUE(image.pixels.empty());
    }
    VL4::Image image;
    EXPECT_FALSE(image.Load(nullptr, false, Set()));
}

TEST_P(ImageLoad, PalettesOfEachFormat) {
    struct Case {
        const char* name;
        uint32_t color0, color1;
    };
    // The PNG carries one alpha value, 0, for entry 0; entry 1 has none and comes out opaque. The
    // BMP has no alpha, yet its entry 0 is transparent as well.
    const Case cases[] = {
        {"f.vlpa", 0xFF000000, 0xFF000001},
        {"d.bmp", 0x00C86432, 0xFFFF0000},
        {"e.png", 0x00C86432, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VL4::Palette palette;
        ASSERT_TRUE(palette.Load(PathOf(c.name).c_str(), Set()));
        EXPECT_EQ(palette.color32[0], c.color0);
        EXPECT_EQ(palette.color32[1], c.color1);
    }
    // The first two are valid pictures, but their pixels are direct colours, so there is no
    // palette to take.
    for (const char* name : {"b.bmp", "c.png", "text.txt", "empty.bin", "missing.vlpa"}) {
        SCOPED_TRACE(name);
        VL4::Palette palette;
        EXPECT_FALSE(palette.Load(PathOf(name).c_str(), Set()));
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndPackage, ImageLoad, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Package" : "Disk";
                         });

// Other files embed VLBM images: the reader goes on from just after the magic and stops right
// after the image.
TEST(ImageReaders, ReadVLBMInPlaceInsideAnotherFile) {
    TestSupport::TempDir dir;
    const std::vector<uint8_t> vlbm = Tools::WriteVLBM(16, 3, 2, 4, std::vector<uint8_t>(16, 7));
    std::vector<uint8_t> file = {'H', 'E', 'A', 'D'};
    file.insert(file.end(), vlbm.begin(), vlbm.end());
    file.insert(file.end(), {'T', 'A', 'I', 'L'});
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("anim.bin"), file));

    VL4::PackageFileReader reader;
    ASSERT_TRUE(reader.OpenWithSet(dir.File("anim.bin"), nullptr));
    // Skips the 4 bytes of HEAD and the 4-byte magic, since ReadVLBM starts after the magic.
    reader.Seek(8, 0);
    VL4::Image image;
    ASSERT_TRUE(image.ReadVLBM(reader));
    EXPECT_EQ(image.depth, 16);
    EXPECT_EQ(image.pixels, std::vector<uint8_t>(16, 7));
    // The reader must stand at the T of TAIL, 4 bytes before the end, or whatever follows an
    // embedded image would be misread.
    EXPECT_EQ(reader.Tell(), uint32_t(file.size() - 4));
}

// A packed size beyond the end of the file fails before anything is allocated for it.
TEST(ImageReaders, ReadVLBMBoundsThePackedSizeByTheFile) {
    TestSupport::TempDir dir;
    std::vector<uint8_t> vlbm = Tools::WriteVLBM(32, 3, 2, 4, kVLBMPixels);
    PutU32LE(vlbm, Tools::kVLBMPackedSizeOffset, 0xFFFFFFF0);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("big.vlbm"), vlbm));
    VL4::PackageFileReader reader;
    ASSERT_TRUE(reader.OpenWithSet(dir.File("big.vlbm"), nullptr));
    reader.Seek(4, 0);
    VL4::Image image;
    EXPECT_FALSE(image.ReadVLBM(reader));
    EXPECT_TRUE(image.pixels.empty());
}

TEST(ImageReaders, ReadVLPAFailsWhenTheTablesDoNotInflate) {
    TestSupport::TempDir dir;
    std::vector<uint8_t> vlpa = SampleVLPA();
    // Flips bits in the middle of the file, which lies in the packed tables, so the header still
    // reads as a VLPA.
    vlpa[vlpa.size() / 2] ^= 0x24;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("bad.vlpa"), vlpa));
    VL4::PackageFileReader reader;
    ASSERT_TRUE(reader.OpenWithSet(dir.File("bad.vlpa"), nullptr));
    VL4::Palette palette;
    // A marker in one entry: a failed read must not have written to the table.
    palette.color32[5] = 0x55;
    EXPECT_FALSE(palette.ReadVLPA(reader));
    EXPECT_EQ(palette.color32[5], 0x55u);
    VL4::Palette loaded;
    EXPECT_FALSE(loaded.Load(dir.File("bad.vlpa").c_str(), nullptr));
}

} // namespace
