#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VL4 {

class Palette;
class PackageFileReader;
class PackageSet;

// A decoded picture in a pixel format textures take directly.
//   depth 8: palette indices, 1 byte a pixel;
//   depth 16: A1R5G5B5, 2 bytes a pixel;
//   depth 24 and 32: A8R8G8B8 stored as blue, green, red, alpha, 4 bytes a pixel.
// Rows run top to bottom, pitch pixels each.
class Image {
public:
    // Bits per pixel of the pixels. Before a read it carries the depth the caller asks for
    // (0: the file's own), which the BMP reader honours; a failed read leaves it as it was.
    uint8_t depth = 0;
    // The rectangle ConvertPixels copies; the readers set width and height and leave x and y.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Pixels per stored row, at least width.
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;

    // Opens path in the given package set (a plain file when set is null) and reads it as VLBM,
    // else BMP, else PNG. keepIndices keeps the indices of palette images (depth 8).
    bool Load(const char* path, bool keepIndices, const PackageSet* set);
    // Each reads from the reader's position; VLBM from just after its magic (so that images
    // embedded in other files can be read in place), BMP and PNG from the start of the file.
    // On failure the image is left as it was.
    bool ReadVLBM(PackageFileReader& reader);
    bool ReadBMP(PackageFileReader& reader, bool keepIndices);
    bool ReadPNG(PackageFileReader& reader, bool keepIndices);

    // Whole files in memory. On failure the image is left as it was; `outOfMemory`, when given,
    // tells a picture that found no memory for its pixels (true) from a damaged one (false).
    bool DecodeVLBM(const void* data, size_t size, bool* outOfMemory = nullptr);
    bool DecodeBMP(const void* data, size_t size, bool keepIndices);
    bool DecodePNG(const void* data, size_t size, bool keepIndices);

    // Writes the rectangle (x, y, width, height) into texture memory of destinationPitch bytes a
    // row. depth 8 looks every index up in the palette's table chosen by its format; 16, 24 and
    // 32 copy the pixels. Other depths, a missing palette for depth 8 or an image without pixels
    // write nothing; rows outside the stored pixels are skipped.
    void ConvertPixels(void* destination, int depth, int destinationPitch,
                       const Palette* palette) const;

    // Bytes of one stored pixel for a depth: 1, 2 or 4 (24-bit pixels are kept in 4 bytes).
    static int BytesPerPixel(int depth) { return depth >= 24 ? 4 : depth / 8; }

    static constexpr uint32_t kVLBMMagic = 0x4D424C56; // "VLBM" read as a little-endian word
    // The widest and tallest picture (and stored row) a file may give: the largest texture the
    // device makes, so nothing larger could be shown.
    static constexpr int32_t kMaxSide = 8192;

    // The width and height a PNG, BMP or DDS file's header gives, without reading its pixels;
    // false for anything else or a header cut short.
    static bool HeaderSize(const void* data, size_t size, uint32_t* width, uint32_t* height);

private:
    // Packed pixels may declare this many bytes beyond the zlib expansion bound: tiny streams
    // carry a fixed overhead the ratio does not cover.
    static constexpr uint64_t kInflateSlack = 1024;

    // The VLBM fields after the magic, with the packed pixels following them.
    bool DecodeVLBMBody(const uint8_t* data, size_t size, bool* outOfMemory = nullptr);
};

} // namespace VL4
