#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace VL4 {

// What the image and palette readers need to know of a PNG before its rows are read.
struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    bool interlaced = false;
    uint32_t bitsPerPixel = 0;
    // Palette entries as blue, green, red, in the order the file lists them.
    std::vector<uint8_t> paletteBGR;
    // tRNS of a palette image: one alpha per leading palette entry.
    std::vector<uint8_t> paletteAlpha;
    // tRNS of a grey or RGB image: the one colour that is transparent.
    bool hasTransparentColor = false;
    uint16_t transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
};

// libpng over a memory buffer. libpng reports damaged data by a long jump; every call here
// catches it and answers false, after which the reader only fails.
class PngReader {
public:
    // data holds the PNG from its start; the signature must already have been checked.
    PngReader(const uint8_t* data, size_t size);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the chunks before the image data.
    bool ReadHeader(PngHeader& header);
    // Asks for blue-green-red order and 16-bit samples reduced to their high byte and, with
    // expandToBGRA, palette indices expanded to their colours and an alpha byte on every pixel:
    // from the transparency chunk where the file has one, opaque otherwise.
    bool StartRows(bool expandToBGRA);
    // Reads every row into rows[0..height); each must hold the transformed row size.
    bool ReadRows(uint8_t* const* rows, uint32_t count);
    // Row size in bytes after the transformations StartRows asked for.
    size_t RowBytes() const { return rowBytes; }
    bool Finish();

    // Opaque to callers; public only so that libpng's callbacks can reach it.
    struct State;

private:
    std::unique_ptr<State> state;
    size_t rowBytes = 0;
};

} // namespace VL4
