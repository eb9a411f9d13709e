// Palettes: VLPA, the colour table of an 8-bit BMP and the palette of a PNG, from memory or
// through the file reader (bit 0 of the first byte). PNG chunk checksums are repaired. A VLPA
// whose spare byte (offset 4) has bit 7 set carries its tables unpacked: the harness packs them
// and fills in the packed size.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/image/Palette.h"
#include "tools/lib/BMPWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/VLPAWriter.h"

#include <cstdlib>
#include <cstring>

using namespace KstFuzz;

namespace {

void PackVLPATables(Bytes& file) {
    if (file.size() < 9 || std::memcmp(file.data(), "VLPA", 4) != 0 || !(file[4] & 0x80)) return;
    const Bytes packed = Compress(Bytes(file.begin() + 9, file.end()));
    file.resize(9);
    file.insert(file.end(), packed.begin(), packed.end());
    const std::uint32_t n = static_cast<std::uint32_t>(packed.size());
    for (int i = 0; i < 4; ++i)
        file[5 + i] = std::uint8_t(n >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bytes file(data + 1, data + size);
    FixPngCrcs(file);
    PackVLPATables(file);
    VL4::Palette palette;
    palette.color32[7] = 0x12345678u;
    const VL4::Palette before = palette;
    bool read;
    if (data[0] & 1) {
        read = palette.Load(ScratchFile("palette", file).c_str(), nullptr);
    } else {
        read = palette.DecodeVLPA(file.data(), file.size()) ||
               palette.DecodeBMP(file.data(), file.size()) ||
               palette.DecodePNG(file.data(), file.size());
    }
    // A failed read changes nothing.
    if (!read && (std::memcmp(palette.color16, before.color16, sizeof before.color16) != 0 ||
                  std::memcmp(palette.color32, before.color32, sizeof before.color32) != 0))
        std::abort();
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    std::uint16_t c16[256];
    std::uint32_t c32[256];
    for (int i = 0; i < 256; ++i) {
        c16[i] = VL4::Palette::ToA1R5G5B5(std::uint8_t(i), std::uint8_t(i / 2), 0);
        c32[i] = VL4::Palette::ToA8R8G8B8(std::uint8_t(i), std::uint8_t(i / 2), 0);
    }
    const Bytes vlpa = Tools::WriteVLPA(c16, c32);
    seeds.push_back(Prefixed("vlpa", 0, vlpa));
    seeds.push_back(Prefixed("vlpa-file", 1, vlpa));
    Bytes unpacked(vlpa.begin(), vlpa.begin() + 9);
    unpacked[4] = 0x80;
    for (int i = 0; i < 256; ++i)
        PutU16(unpacked, c16[i]);
    for (int i = 0; i < 256; ++i)
        PutU32(unpacked, c32[i]);
    seeds.push_back(Prefixed("vlpa-unpacked", 0, unpacked));

    Tools::BmpFixture bmp;
    bmp.bitCount = 8;
    bmp.width = 2;
    bmp.height = 2;
    bmp.pixels = {0, 1, 2, 3};
    bmp.colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    seeds.push_back(Prefixed("bmp-8", 0, Tools::WriteBMP(bmp)));
    seeds.push_back(Prefixed("bmp-8-file", 1, Tools::WriteBMP(bmp)));

    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::Palette;
    png.width = 2;
    png.height = 2;
    png.pixels = {0, 1, 2, 3};
    png.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    png.paletteAlpha = {0, 64, 128};
    seeds.push_back(Prefixed("png-palette", 0, Tools::WritePNG(png)));
    seeds.push_back(Prefixed("png-palette-file", 1, Tools::WritePNG(png)));
    return seeds;
}

} // namespace KstFuzz
