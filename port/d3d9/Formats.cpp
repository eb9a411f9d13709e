/*
 * Answers size questions about pixel formats and converts pixels to and from tightly packed B, G,
 * R, A rows. The size helpers build on one another: BytesPerBlock feeds RowPitch, which together
 * with RowCount feeds LevelBytes, and the 0 of a format without a size passes through all of them.
 * Block-compressed data takes its own path, where each 4x4 block becomes sixteen pixels that are
 * then clipped to the image. Nothing here keeps state between calls.
 */
#include "port/d3d9/Formats.h"

#include <cstring>
#include <limits>

namespace port::d3d9 {

bool IsTextureFormat(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return true;
    default:
        return false;
    }
}

bool IsBlockCompressed(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 ||
           f == D3DFMT_DXT5;
}

bool IsDepthFormat(D3DFORMAT f) {
    return f == D3DFMT_D24S8 || f == D3DFMT_D24X8 || f == D3DFMT_D16;
}

// For an uncompressed format a block is a single pixel. The 0 for unlisted formats is what makes
// RowPitch and LevelBytes return 0 for them.
UINT BytesPerBlock(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
        return 4;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_D16:
        return 2;
    case D3DFMT_DXT1:
        return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return 16;
    default:
        return 0;
    }
}

// Works in 64 bits so that a huge width cannot wrap before the range test; the limit is that of
// INT because locks report the pitch as one. Rows get no padding: width 10 gives 3 blocks or 24
// bytes in DXT1, and 20 bytes in A1R5G5B5.
UINT RowPitch(D3DFORMAT f, UINT width) {
    std::uint64_t units = IsBlockCompressed(f) ? (std::uint64_t(width) + 3) / 4 : width;
    std::uint64_t bytes = units * BytesPerBlock(f);
    return bytes > std::numeric_limits<INT>::max() ? 0 : UINT(bytes);
}

UINT RowCount(D3DFORMAT f, UINT height) {
    return IsBlockCompressed(f) ? (height + 3) / 4 : height;
}

std::size_t LevelBytes(D3DFORMAT f, UINT width, UINT height) {
    std::uint64_t bytes = std::uint64_t(RowPitch(f, width)) * RowCount(f, height);
    // Exactly 2^31 bytes still passes; a larger level yields 0, the same answer as an unknown
    // format.
    if (bytes > (std::uint64_t(1) << 31)) return 0;
    return std::size_t(bytes);
}

namespace {

struct Rgba {
    BYTE b, g, r, a;
};

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132, and 0 stays 0.
BYTE Expand5(unsigned v) {
    return BYTE((v << 3) | (v >> 2));
}
BYTE Expand6(unsigned v) {
    return BYTE((v << 2) | (v >> 4));
}

Rgba From565(unsigned c) {
    return {Expand5(c & 31), Expand6((c >> 5) & 63), Expand5((c >> 11) & 31), 255};
}

// Colour part of every DXT block: two 5:6:5 end points and 2-bit indices. With
// fourColour false (DXT1 and c0 <= c1) index 3 is transparent black.
void DecodeColourBlock(const BYTE* block, bool dxt1, Rgba out[16]) {
    unsigned c0 = block[0] | (block[1] << 8);
    unsigned c1 = block[2] | (block[3] << 8);
    Rgba p[4];
    p[0] = From565(c0);
    p[1] = From565(c1);
    auto mix = [](BYTE a, BYTE b, int wa, int wb, int d) { return BYTE((a * wa + b * wb) / d); };
    // The raw 16-bit values are compared, not the expanded colours. The two mixed entries lie a
    // third of the way from either end: channels 255 and 0 give 170 and 85.
    if (!dxt1 || c0 > c1) {
        p[2] = {mix(p[0].b, p[1].b, 2, 1, 3), mix(p[0].g, p[1].g, 2, 1, 3),
                mix(p[0].r, p[1].r, 2, 1, 3), 255};
        p[3] = {mix(p[0].b, p[1].b, 1, 2, 3), mix(p[0].g, p[1].g, 1, 2, 3),
                mix(p[0].r, p[1].r, 1, 2, 3), 255};
    } else {
        p[2] = {mix(p[0].b, p[1].b, 1, 1, 2), mix(p[0].g, p[1].g, 1, 1, 2),
                mix(p[0].r, p[1].r, 1, 1, 2), 255};
        p[3] = {0, 0, 0, 0};
    }
    // The last byte is widened before its shift, since a value of 128 or more would run into the
    // sign bit of an int. Pixel i reads bits 2i and 2i + 1, row by row from the top left, so a
    // first byte of 0xE4 gives the top row entries 0, 1, 2, 3.
    std::uint32_t bits =
        block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t(block[7]) << 24);
    for (int i = 0; i < 16; ++i)
        out[i] = p[(bits >> (2 * i)) & 3];
}

// Four bits a pixel, low half of each byte first; times 17 spreads 0..15 over 0..255, so 8 becomes
// 136. It has to run after DecodeColourBlock, which fills in an alpha of its own.
void DecodeExplicitAlpha(const BYTE* block, Rgba out[16]) {
    for (int i = 0; i < 16; ++i) {
        unsigned nib = (block[i / 2] >> ((i & 1) * 4)) & 15;
        out[i].a = BYTE(nib * 17);
    }
}

void DecodeInterpolatedAlpha(const BYTE* block, Rgba out[16]) {
    unsigned a0 = block[0], a1 = block[1];
    unsigned a[8];
    a[0] = a0;
    a[1] = a1;
    // The order of the end points picks the table. With 100 and 50 six values are mixed between
    // them; with 50 and 100 only four are, 60, 70, 80 and 90, and the last two entries become 0
    // and 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i)
            a[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i)
            a[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so all 48 bits are gathered
    // in one integer first.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        out[i].a = BYTE(a[(bits >> (3 * i)) & 7]);
}

// The source must hold whole blocks even where the image ends inside one. A 5x5 image reads 2x2
// blocks and keeps a single pixel of the last.
bool DecodeBlocks(D3DFORMAT f, const BYTE* src, UINT srcPitch, UINT width, UINT height, BYTE* dst) {
    UINT blockBytes = BytesPerBlock(f);
    for (UINT by = 0; by < (height + 3) / 4; ++by) {
        const BYTE* row = src + std::size_t(by) * srcPitch;
        for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
            const BYTE* block = row + std::size_t(bx) * blockBytes;
            Rgba px[16];
            if (f == D3DFMT_DXT1) {
                DecodeColourBlock(block, true, px);
            } else {
                DecodeColourBlock(block + 8, false, px);
                if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3)
                    DecodeExplicitAlpha(block, px);
                else
                    DecodeInterpolatedAlpha(block, px);
            }
            for (UINT y = 0; y < 4; ++y) {
                UINT py = by * 4 + y;
                if (py >= height) break;
                for (UINT x = 0; x < 4; ++x) {
                    UINT pxx = bx * 4 + x;
                    if (pxx >= width) break;
                    // Copies the struct as it lies in memory, so the member order of Rgba is the
                    // output format.
                    std::memcpy(dst + (std::size_t(py) * width + pxx) * 4, &px[y * 4 + x], 4);
                }
            }
        }
    }
    return true;
}

} // namespace

// Colours come out as stored: the premultiplied DXT2 and DXT4 are not divided by their alpha. An
// unsupported format is noticed at the first row, before anything is written.
bool ConvertToBGRA8(D3DFORMAT f, const BYTE* src, UINT srcPitch, UINT width, UINT height,
                    BYTE* dst) {
    if (IsBlockCompressed(f)) return DecodeBlocks(f, src, srcPitch, width, height, dst);
    for (UINT y = 0; y < height; ++y) {
        const BYTE* s = src + std::size_t(y) * srcPitch;
        BYTE* d = dst + std::size_t(y) * width * 4;
        switch (f) {
        case D3DFMT_A8R8G8B8:
            std::memcpy(d, s, std::size_t(width) * 4);
            break;
        case D3DFMT_X8R8G8B8:
            for (UINT x = 0; x < width; ++x) {
                std::memcpy(d + x * 4, s + x * 4, 3);
                d[x * 4 + 3] = 255;
            }
            break;
        case D3DFMT_A1R5G5B5:
            for (UINT x = 0; x < width; ++x) {
                unsigned v = s[x * 2] | (s[x * 2 + 1] << 8);
                d[x * 4 + 0] = Expand5(v & 31);
                d[x * 4 + 1] = Expand5((v >> 5) & 31);
                d[x * 4 + 2] = Expand5((v >> 10) & 31);
                d[x * 4 + 3] = (v & 0x8000) ? 255 : 0;
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

bool ConvertFromBGRA8(D3DFORMAT f, const BYTE* src, UINT width, UINT height, BYTE* dst,
                      UINT dstPitch) {
    for (UINT y = 0; y < height; ++y) {
        const BYTE* s = src + std::size_t(y) * width * 4;
        BYTE* d = dst + std::size_t(y) * dstPitch;
        switch (f) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            std::memcpy(d, s, std::size_t(width) * 4);
            break;
        case D3DFMT_A1R5G5B5:
            for (UINT x = 0; x < width; ++x) {
                const BYTE* p = s + x * 4;
                // Keeps the top five bits of a channel and turns alpha into one bit at 128. This
                // undoes Expand5 exactly: 16 became 132, and 132 >> 3 is 16 again.
                unsigned v = (unsigned(p[0]) >> 3) | ((unsigned(p[1]) >> 3) << 5) |
                             ((unsigned(p[2]) >> 3) << 10) | (p[3] >= 128 ? 0x8000u : 0u);
                d[x * 2] = BYTE(v);
                d[x * 2 + 1] = BYTE(v >> 8);
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace port::d3d9
