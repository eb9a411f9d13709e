#include "tools/lib/DDSWriter.h"

#include "platform/files/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Tools {

namespace {

// Header flags, pixel-format flags and capability bits of the DDS header.
constexpr std::uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPixelFormat = 0x1000,
                        kMipMapCount = 0x20000, kLinearSize = 0x80000;
constexpr std::uint32_t kFourCCPresent = 0x4;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
constexpr std::uint32_t kCubeMapAllFaces = 0x200 | 0xFC00;
constexpr std::size_t kHeaderBytes = 124;

bool IsDxt1(const DdsFixture& dds) {
    return std::memcmp(dds.fourCC, "DXT1", 4) == 0;
}

// One block of a single opaque colour: the alpha half of the larger blocks says opaque, the
// colour half has both end points at the colour and every texel on the first.
std::vector<std::uint8_t> SolidBlock(const DdsFixture& dds) {
    std::vector<std::uint8_t> block;
    if (!IsDxt1(dds)) {
        // Explicit alpha: every texel 15; interpolated alpha: both end points 255.
        const bool explicitAlpha =
            std::memcmp(dds.fourCC, "DXT2", 4) == 0 || std::memcmp(dds.fourCC, "DXT3", 4) == 0;
        for (int i = 0; i < 8; ++i)
            block.push_back(explicitAlpha || i < 2 ? 0xFF : 0x00);
    }
    VL4::AppendU16LE(block, dds.colour);
    VL4::AppendU16LE(block, dds.colour);
    block.insert(block.end(), 4, std::uint8_t(0));
    return block;
}

} // namespace

std::size_t DdsLevelBytes(const DdsFixture& dds, std::uint32_t level) {
    const std::uint32_t w = std::max(1u, dds.width >> level), h = std::max(1u, dds.height >> level);
    return std::size_t((w + 3) / 4) * ((h + 3) / 4) * (IsDxt1(dds) ? 8 : 16);
}

std::vector<std::uint8_t> WriteDDS(const DdsFixture& dds) {
    const std::size_t header = 4;
    std::vector<std::uint8_t> out(header + kHeaderBytes, 0);
    std::copy_n("DDS ", header, out.begin());
    auto put = [&](std::size_t at, std::uint32_t v) { VL4::StoreU32LE(&out[header + at], v); };
    const bool chain = dds.mipLevels > 1;
    put(0, kHeaderBytes);
    put(4, kCaps | kHeight | kWidth | kPixelFormat | kLinearSize | (chain ? kMipMapCount : 0));
    put(8, dds.height);
    put(12, dds.width);
    put(16, std::uint32_t(DdsLevelBytes(dds, 0)));
    put(24, dds.mipLevels);
    // The pixel format: its size, the four-character code and nothing else.
    put(72, 32);
    put(76, kFourCCPresent);
    std::memcpy(&out[header + 80], dds.fourCC, 4);
    put(104, kCapsTexture | (chain || dds.cubeMap ? kCapsComplex : 0) | (chain ? kCapsMipMap : 0));
    put(108, dds.cubeMap ? kCubeMapAllFaces : 0);
    if (!dds.blocks.empty()) {
        out.insert(out.end(), dds.blocks.begin(), dds.blocks.end());
        return out;
    }
    const auto block = SolidBlock(dds);
    const std::uint32_t levels = std::max(1u, dds.mipLevels);
    for (int face = 0; face < (dds.cubeMap ? 6 : 1); ++face)
        for (std::uint32_t level = 0; level < levels; ++level)
            for (std::size_t b = 0; b < DdsLevelBytes(dds, level) / block.size(); ++b)
                out.insert(out.end(), block.begin(), block.end());
    return out;
}

} // namespace Tools
