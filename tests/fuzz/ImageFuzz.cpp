// Images: VLBM, BMP and PNG, from memory or through the file reader, then converted into
// texture memory. The first byte holds the options: bit 0 keeps palette indices, bit 1 reads
// through a file, bits 2-4 the depth asked for, bits 5-6 the depth converted to, bit 7 the
// palette format. PNG chunk checksums are repaired. A VLBM whose spare byte (offset 4) has bit 7
// set carries its pixels unpacked: the harness packs them and fills in the packed size.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/image/Image.h"
#include "platform/image/Palette.h"
#include "tools/lib/BMPWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <cstdlib>
#include <cstring>

using namespace KstFuzz;

namespace {

constexpr std::uint8_t kAskedDepths[8] = {0, 8, 16, 24, 32, 0, 8, 32};

void PackVLBMPixels(Bytes& file) {
    if (file.size() < Tools::kVLBMDataOffset || std::memcmp(file.data(), "VLBM", 4) != 0 ||
        !(file[4] & 0x80))
        return;
    const Bytes pixels(file.begin() + Tools::kVLBMDataOffset, file.end());
    const Bytes packed = Compress(pixels);
    file.resize(Tools::kVLBMDataOffset);
    file.insert(file.end(), packed.begin(), packed.end());
    const std::uint32_t n = static_cast<std::uint32_t>(packed.size());
    for (int i = 0; i < 4; ++i)
        file[Tools::kVLBMPackedSizeOffset + i] = std::uint8_t(n >> (8 * i));
}

// Texture memory for the image's rectangle; indices of depth 8 become palette colours of the
// palette's format.
void Convert(const VL4::Image& image, int depth, bool palette16) {
    const std::uint64_t bpp = depth == 8 ? (palette16 ? 2 : 4) : VL4::Image::BytesPerPixel(depth);
    const std::uint64_t pitch = std::uint64_t(image.width > 0 ? image.width : 1) * bpp;
    const std::uint64_t rows = std::uint64_t(image.height > 0 ? image.height : 1);
    if (pitch * rows > (64u << 20)) return;
    VL4::Palette palette;
    for (int i = 0; i < 256; ++i) {
        palette.color16[i] = VL4::Palette::ToA1R5G5B5(std::uint8_t(i), 0, std::uint8_t(255 - i));
        palette.color32[i] = VL4::Palette::ToA8R8G8B8(std::uint8_t(i), 0, std::uint8_t(255 - i));
    }
    palette.format = palette16 ? 16 : 32;
    Bytes texture(pitch * rows);
    image.ConvertPixels(texture.data(), depth, static_cast<int>(pitch), &palette);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    Bytes file(data + 1, data + size);
    FixPngCrcs(file);
    PackVLBMPixels(file);
    const bool keepIndices = options & 1;

    VL4::Image image;
    image.depth = kAskedDepths[(options >> 2) & 7];
    bool read;
    if (options & 2) {
        read = image.Load(ScratchFile("image", file).c_str(), keepIndices, nullptr);
    } else {
        read = image.DecodeVLBM(file.data(), file.size()) ||
               image.DecodeBMP(file.data(), file.size(), keepIndices) ||
               image.DecodePNG(file.data(), file.size(), keepIndices);
    }
    if (!read) return 0;
    if (!image.pixels.empty()) {
        const std::uint64_t needed = std::uint64_t(VL4::Image::BytesPerPixel(image.depth)) *
                                     std::uint64_t(image.pitch) * std::uint64_t(image.height);
        if (image.width <= 0 || image.height <= 0 || image.pitch < image.width ||
            image.pixels.size() < needed)
            std::abort();
    }
    // Mostly the image's own depth, as texture loading does; sometimes another one.
    const int convertDepths[4] = {image.depth, image.depth, 16, 32};
    Convert(image, convertDepths[(options >> 5) & 3], options & 0x80);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    auto ramp = [](std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = std::uint8_t(i * 7 + i / 13);
        return b;
    };
    // VLBM at every depth (pitch 6 for width 5), one without pixels and one left unpacked.
    const int depths[] = {8, 16, 24, 32};
    for (int d = 0; d < 4; ++d) {
        const int bpp = VL4::Image::BytesPerPixel(depths[d]);
        seeds.push_back(Prefixed(
            "vlbm-" + std::to_string(depths[d]), std::uint8_t(d << 5),
            Tools::WriteVLBM(std::uint8_t(depths[d]), 5, 4, 6, ramp(std::size_t(6 * 4 * bpp)))));
    }
    seeds.push_back(Prefixed("vlbm-empty", 0, Tools::WriteVLBM(32, 640, 480, 640, {})));
    Bytes raw = Tools::WriteVLBM(16, 3, 3, 4, ramp(24));
    raw.resize(Tools::kVLBMDataOffset);
    raw[4] = 0x80;
    const Bytes pixels = ramp(24);
    raw.insert(raw.end(), pixels.begin(), pixels.end());
    seeds.push_back(Prefixed("vlbm-unpacked", 2 | 1 << 5, raw));

    // BMP: 8-bit with a colour table, 24-bit, 32-bit with and without bit fields.
    Tools::BmpFixture bmp8;
    bmp8.bitCount = 8;
    bmp8.width = 5;
    bmp8.height = 3;
    bmp8.pixels = ramp(15);
    for (std::uint32_t i = 0; i < 16; ++i)
        bmp8.colors.push_back(i * 0x00101010u);
    seeds.push_back(Prefixed("bmp-8-indices", 1, Tools::WriteBMP(bmp8)));
    seeds.push_back(Prefixed("bmp-8-16", 2 << 2 | 1 << 5, Tools::WriteBMP(bmp8)));
    Tools::BmpFixture bmp24;
    bmp24.bitCount = 24;
    bmp24.width = 3;
    bmp24.height = 2;
    bmp24.pixels = ramp(18);
    seeds.push_back(Prefixed("bmp-24", 3 << 2 | 2 << 5, Tools::WriteBMP(bmp24)));
    Tools::BmpFixture bmp32;
    bmp32.bitCount = 32;
    bmp32.width = 2;
    bmp32.height = 2;
    bmp32.pixels = ramp(16);
    seeds.push_back(Prefixed("bmp-32", 2 | 3 << 5, Tools::WriteBMP(bmp32)));
    bmp32.compression = 3;
    bmp32.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    seeds.push_back(Prefixed("bmp-32-bitfields", 3 << 5, Tools::WriteBMP(bmp32)));

    // PNG: palette with transparency, RGBA, RGB with a transparent colour, RGBA 16-bit.
    Tools::PngFixture pal;
    pal.colorType = Tools::PngFixture::Palette;
    pal.width = 4;
    pal.height = 3;
    pal.pixels = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    pal.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    pal.paletteAlpha = {0, 128};
    seeds.push_back(Prefixed("png-palette", 1, Tools::WritePNG(pal)));
    seeds.push_back(Prefixed("png-palette-expanded", 2 | 4 << 2 | 3 << 5, Tools::WritePNG(pal)));
    Tools::PngFixture rgba8;
    rgba8.colorType = Tools::PngFixture::RGBA;
    rgba8.width = 5;
    rgba8.height = 2;
    rgba8.pixels = ramp(40);
    seeds.push_back(Prefixed("png-rgba", 3 << 5, Tools::WritePNG(rgba8)));
    Tools::PngFixture rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.pixels = ramp(12);
    rgb.hasTransparentColor = true;
    rgb.transparentRed = rgb.pixels[0];
    rgb.transparentGreen = rgb.pixels[1];
    rgb.transparentBlue = rgb.pixels[2];
    seeds.push_back(Prefixed("png-rgb-key", 2 << 5, Tools::WritePNG(rgb)));
    Tools::PngFixture rgba;
    rgba.colorType = Tools::PngFixture::RGBA;
    rgba.bitDepth = 16;
    rgba.width = 3;
    rgba.height = 3;
    rgba.pixels = ramp(3 * 3 * 8);
    seeds.push_back(Prefixed("png-rgba-16", 2 | 3 << 5, Tools::WritePNG(rgba)));
    return seeds;
}

} // namespace KstFuzz
