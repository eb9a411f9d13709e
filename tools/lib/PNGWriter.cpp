/*
 * Turns a fixture of raw rows into a PNG file in memory with libpng. WritePNG checks that there
 * are enough pixels and prepares the palette and row pointers, then Encode passes them through
 * libpng, whose output AppendData collects in the result vector. libpng reports errors by a long
 * jump back into Encode, which then returns false, and WritePNG turns that into an empty vector.
 */
#include "tools/lib/PNGWriter.h"

#include <png.h>

#include <csetjmp>

namespace Tools {

namespace {

void AppendData(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng would use its default, which treats the io pointer as a FILE,
// so an empty function is given instead.
void Flush(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// All C++ objects are made before the long jump can happen; only raw pointers live in here.
bool Encode(const PngFixture& fixture, std::vector<uint8_t>* out, png_colorp palette,
            int paletteCount, png_bytepp rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp returns 0 at first and 1 when OnError jumps back, in which case both structs are
    // freed here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendData, Flush);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletteCount > 0) png_set_PLTE(png, info, palette, paletteCount);
    if (!fixture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, const_cast<png_bytep>(fixture.paletteAlpha.data()),
                     int(fixture.paletteAlpha.size()), nullptr);
    } else if (fixture.hasTransparentColor) {
        png_color_16 color{};
        color.red = fixture.transparentRed;
        color.green = fixture.transparentGreen;
        color.blue = fixture.transparentBlue;
        // Grey images take their one sample from transparentRed; libpng uses the fields that fit
        // the colour type.
        color.gray = fixture.transparentRed;
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

int Channels(int colorType) {
    switch (colorType) {
    case PngFixture::RGB:
        return 3;
    case PngFixture::GrayAlpha:
        return 2;
    case PngFixture::RGBA:
        return 4;
    default:
        return 1;
    }
}

} // namespace

std::vector<uint8_t> WritePNG(const PngFixture& fixture) {
    // Rows are whole bytes: 10 grey pixels of 1 bit are 10 bits, so (10 + 7) / 8 = 2 bytes.
    const size_t rowBits = size_t(fixture.width) * Channels(fixture.colorType) * fixture.bitDepth;
    const size_t rowBytes = (rowBits + 7) / 8;
    // With fewer bytes the last row pointers would run past the pixels.
    if (fixture.pixels.size() < rowBytes * fixture.height) return {};

    std::vector<png_color> palette;
    for (uint32_t entry : fixture.palette)
        palette.push_back(png_color{static_cast<png_byte>(entry >> 16),
                                    static_cast<png_byte>(entry >> 8),
                                    static_cast<png_byte>(entry)});
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < fixture.height; ++y)
        rows.push_back(const_cast<png_bytep>(fixture.pixels.data() + y * rowBytes));
    std::vector<uint8_t> out;
    if (!Encode(fixture, &out, palette.data(), int(palette.size()), rows.data())) return {};
    return out;
}

} // namespace Tools
