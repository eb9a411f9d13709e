/*
 * Follows material files from bytes to loaded textures. The Tools writer builds a file of a chosen
 * version, Material loads it, and the getters are compared with what was written. Further tests
 * save a material and read it back, cut files short, and resolve texture names inside a mounted
 * package. While a package set is current, loads go to it and not to the disk, so the last test
 * has to clear it when done.
 */
#include "MeshFixtures.h"

#include "platform/files/PackageKey.h"
#include "platform/mesh/Material.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/BMPWriter.h"
#include "tools/lib/DDSWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/PackageWriter.h"

using namespace meshtest;

namespace {

using MaterialFile = FileFixture;

// Gives the fields recognisable contents, so a field read from the wrong place shows up in a
// comparison. The parameters run from 0 to 1 in steps of 1/15.
Tools::MaterialFile Full(std::uint32_t version) {
    Tools::MaterialFile m;
    m.version = version;
    m.skipped[0] = 0xDEADBEEF;
    for (int i = 0; i < 5; ++i)
        m.names[i] = "tex/n" + std::to_string(i);
    for (int i = 0; i < 16; ++i)
        m.parameters[i] = float(i) / 15.0f;
    m.values[0] = 3;
    m.values[1] = 4;
    m.values[2] = 5;
    m.lastValue = 6;
    return m;
}

} // namespace

TEST_F(MaterialFile, EachVersionFillsTheFieldsItCarries) {
    for (std::uint32_t v = 11; v <= 17; ++v) {
        SCOPED_TRACE(v);
        const auto written = Full(v);
        VL4::Material m;
        ASSERT_TRUE(m.LoadFile(Put("m.mat", Tools::WriteMaterial(written)).c_str()));
        // Version 11 carries a single name, which lands in slot 1; versions 12 to 14 carry four
        // and later ones five. Names a version lacks must read as empty.
        const int names = v >= 15 ? 5 : v >= 12 ? 4 : 0;
        for (int i = 0; i < 5; ++i) {
            const bool carried = i < names || (v < 12 && i == 1);
            EXPECT_EQ(carried ? written.names[i] : "", m.GetTextureName(i)) << i;
        }
        for (int i = 0; i < 16; ++i) {
            float expected = 0;
            // Before version 13 there are no parameters, so they stay 0. From 14 on they are
            // stored as floats and must match exactly.
            if (v >= 14) expected = written.parameters[i];
            // Bytes of version 13 read back as byte / 255.
            if (v == 13) expected = std::round(written.parameters[i] * 255.0f) / 255.0f;
            EXPECT_EQ(expected, m.GetParameters()[i]) << i;
        }
        // The three values arrive with version 16 and the last one with 17; older files leave them
        // 0.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v >= 16 ? written.values[i] : 0u, m.GetValues()[i]);
        EXPECT_EQ(v >= 17 ? 6u : 0u, m.GetLastValue());
    }
}

TEST_F(MaterialFile, SavedFilesLoadBackTheSameMaterial) {
    TestSupport::GameFolder game;
    const std::string saved = game.File("saved.mat");
    for (std::uint32_t v = 11; v <= 17; ++v) {
        SCOPED_TRACE(v);
        VL4::Material m;
        ASSERT_TRUE(m.LoadFile(Put("m.mat", Tools::WriteMaterial(Full(v))).c_str()));
        ASSERT_TRUE(m.SaveFile(saved.c_str()));
        VL4::Material back;
        ASSERT_TRUE(back.LoadFile(saved.c_str()));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(m.GetTextureName(i), back.GetTextureName(i)) << i;
        // 64 bytes are the 16 float parameters and 12 bytes the three values, compared bit for bit
        // with no tolerance.
        EXPECT_EQ(0, std::memcmp(m.GetParameters(), back.GetParameters(), 64));
        EXPECT_EQ(0, std::memcmp(m.GetValues(), back.GetValues(), 12));
        EXPECT_EQ(m.GetLastValue(), back.GetLastValue());
        // Whatever version was read, the newest is written.
        EXPECT_EQ(17u, Tools::GetU32(TestSupport::ReadBytes(saved), 0));
    }
    // Refused saves leave what was there.
    VL4::Material m;
    // The saved file still holds the version 17 material from the loop. This one has fewer fields,
    // so even a partly written save would change the bytes.
    ASSERT_TRUE(m.LoadFile(Put("m.mat", Tools::WriteMaterial(Full(12))).c_str()));
    const auto before = TestSupport::ReadBytes(saved);
    {
        // The limit lasts for this block only and makes the write fail after 16 bytes, that is,
        // once saving has already begun.
        TestSupport::FileSizeLimit limit(16);
        EXPECT_FALSE(m.SaveFile(saved.c_str()));
    }
    EXPECT_FALSE(m.SaveFile(game.File("missing/m.mat").c_str()));
    EXPECT_FALSE(m.SaveFile(nullptr));
    EXPECT_EQ(before, TestSupport::ReadBytes(saved));
    // A failed save may not leave a temporary file behind either; the folder lists just the one
    // saved earlier.
    EXPECT_EQ(std::vector<std::string>{"saved.mat"}, TestSupport::FolderNames(game.Path()));
}

TEST_F(MaterialFile, VersionThirteenBytesSpanZeroToOne) {
    auto written = Full(13);
    written.parameters[0] = 1.0f;
    written.parameters[1] = 0.0f;
    VL4::Material m;
    ASSERT_TRUE(m.LoadFile(Put("m.mat", Tools::WriteMaterial(written)).c_str()));
    // The end points must be exact: 1.0 is stored as 255, and 255 / 255 gives 1.0 again.
    EXPECT_EQ(1.0f, m.GetParameters()[0]);
    EXPECT_EQ(0.0f, m.GetParameters()[1]);
}

TEST_F(MaterialFile, ShortOrMissingFilesLeaveTheMaterialEmpty) {
    for (std::uint32_t v : {11u, 13u, 17u}) {
        const auto good = Tools::WriteMaterial(Full(v));
        // Tries every third length from the empty file upward, each shorter than the whole, so
        // cuts fall both between fields and inside them.
        for (std::size_t n = 0; n < good.size(); n += 3) {
            SCOPED_TRACE(testing::Message() << "version " << v << ", " << n << " bytes");
            VL4::Material m;
            ASSERT_FALSE(m.LoadFile(
                Put("m.mat", std::vector<std::uint8_t>(good.begin(), good.begin() + long(n)))
                    .c_str()));
            // Name 1 is present in all three versions and may already have been read when the data
            // runs out. A failed load must not leave it behind.
            EXPECT_EQ("", m.GetTextureName(1));
            EXPECT_EQ(0.0f, m.GetParameters()[15]);
        }
    }
    // A name length beyond the file.
    auto bad = Tools::WriteMaterial(Full(17));
    // Added to the 16 bytes up to the end of this length field, the value wraps to 0 in 32 bits,
    // so a bounds check that simply sums the two would let it pass.
    Tools::PutU32(bad, 12, 0xFFFFFFF0);
    VL4::Material m;
    EXPECT_FALSE(m.LoadFile(Put("bad.mat", bad).c_str()));
    EXPECT_FALSE(m.LoadFile(dir.File("missing.mat").c_str()));
}

namespace {

// One row of three bytes per pixel. The width is what later tells which file was loaded.
std::vector<std::uint8_t> Png(std::uint32_t w) {
    Tools::PngFixture p;
    p.width = w;
    p.height = 1;
    p.pixels.assign(std::size_t(w) * 3, 0x80);
    return Tools::WritePNG(p);
}

std::vector<std::uint8_t> Bmp(std::int32_t w) {
    Tools::BmpFixture b;
    b.width = w;
    b.height = 1;
    b.pixels.assign(std::size_t(w) * 3, 0x40);
    return Tools::WriteBMP(b);
}

} // namespace

TEST_F(MaterialFile, TexturesAreFoundUnderTheFirstExtensionThatLoads) {
    TestSupport::HeadlessGraphics gfx;
    ASSERT_TRUE(gfx.Ok());
    // Widths tell the files apart: dds 16, png 4, bmp 8.
    Tools::DdsFixture dds;
    dds.width = 16;
    Tools::DdsFixture cut = dds;
    // The header still announces 16 pixels, so the file is found and looks valid until its data
    // runs short.
    cut.blocks.assign(8, 0); // the first of four blocks only
    Tools::PackageWriter writer;
    ASSERT_TRUE(writer.AddFile("tex/all.dds", Tools::WriteDDS(dds)));
    ASSERT_TRUE(writer.AddFile("tex/all.png", Png(4)));
    ASSERT_TRUE(writer.AddFile("tex/all.bmp", Bmp(8)));
    ASSERT_TRUE(writer.AddFile("tex/cut.dds", Tools::WriteDDS(cut)));
    ASSERT_TRUE(writer.AddFile("tex/cut.png", Png(4)));
    ASSERT_TRUE(writer.AddFile("tex/cut.bmp", Bmp(8)));
    ASSERT_TRUE(writer.AddFile("tex/bmponly.bmp", Bmp(8)));
    Tools::MaterialFile mf;
    mf.names[0] = "tex/all";
    // A ".dds" file that does not decode gives way to the next extension.
    mf.names[1] = "tex/cut";
    mf.names[2] = "tex/bmponly";
    mf.names[3] = "tex/none";
    mf.names[4] = "";
    ASSERT_TRUE(writer.AddFile("mat/m.mat", Tools::WriteMaterial(mf)));
    const std::string archive = dir.File("m.pak");
    std::string error;
    ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
    VL4::PackageSet set;
    // Mounted with the public half of the key the archive was written with.
    ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
    set.SetCurrent();

    VL4::Material m;
    ASSERT_TRUE(m.LoadFile("mat/m.mat"));
    m.LoadTextures(*gfx.Graphics(), nullptr);
    // An empty slot becomes -1, which cannot be mistaken for the width of a loaded image.
    auto width = [](const std::shared_ptr<VL4::D3D9Texture>& t) -> int {
        return t ? int(t->imageWidth) : -1;
    };
    // The order is dds, png, bmp: slot 0 takes the dds although all three exist, slot 1 falls back
    // to the png, and slot 2 has only a bmp. An unknown or empty name leaves the slot null, and
    // the material stays usable.
    EXPECT_EQ(16, width(m.GetTextureSlot(0)));
    EXPECT_EQ(4, width(m.GetTextureSlot(1)));
    EXPECT_EQ(8, width(m.GetTextureSlot(2)));
    EXPECT_EQ(-1, width(m.GetTextureSlot(3)));
    EXPECT_EQ(-1, width(m.GetTextureSlot(4)));
    // The getters' order: 1, 2, 0, 3.
    EXPECT_EQ(m.GetTextureSlot(1), m.GetTexture());
    // The slots hold different widths, so a getter that returned the wrong one would be noticed.
    // Only slot 3 is compared as null.
    EXPECT_EQ(m.GetTextureSlot(2), m.GetTexture1());
    EXPECT_EQ(m.GetTextureSlot(0), m.GetTexture2());
    EXPECT_EQ(m.GetTextureSlot(3), m.GetTexture3());
    // A material file that lies only on disk is not read while a set is current.
    VL4::Material disk;
    EXPECT_FALSE(disk.LoadFile(Put("disk.mat", Tools::WriteMaterial(mf)).c_str()));
    // The current set is shared beyond this test, and the other tests load loose files from disk,
    // which a set left current would hide.
    VL4::PackageSet::ClearCurrent();
}
