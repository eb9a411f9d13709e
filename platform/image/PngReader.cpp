/*
 * Feeds a memory buffer to libpng and turns its long-jump error reports into false results. Calls
 * go in order: construct, ReadHeader, StartRows, ReadRows until the rows are done, then Finish.
 * They share one State, which holds the libpng structures, the read offset and a failure flag
 * that, once set, makes each later step return false at once. ReadHeader also decides whether the
 * transparency chunk may become alpha, and StartRows acts on that decision.
 */
#include "platform/image/PngReader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace VL4 {

struct PngReader::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Borrowed from the caller, so the buffer must outlive the reader.
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    bool failed = false;
    // The transparency chunk can become the alpha of the expanded pixels.
    bool alphaFromTransparency = false;
};

namespace {

// Runs inside libpng: nothing here may own resources, since png_error leaves by a long jump.
void ReadFromBuffer(png_structp png, png_bytep out, size_t length) {
    auto* state = static_cast<PngReader::State*>(png_get_io_ptr(png));
    // The offset never passes size, so the subtraction cannot wrap. With size 100 and offset 96, a
    // request for 8 bytes exceeds the 4 left and jumps out before anything is copied.
    if (length > state->size - state->offset) png_error(png, "read past the end of the data");
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// libpng requires an error handler not to return. The jump lands in the setjmp of the method now
// running, with 1 as its result, so that method takes its failure branch.
[[noreturn]] void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

} // namespace

PngReader::PngReader(const uint8_t* data, size_t size) : state(new State) {
    state->data = data;
    state->size = size;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (state->png != nullptr) state->info = png_create_info_struct(state->png);
    // A failed creation is only recorded here, because a constructor has no result; the first
    // ReadHeader reports it.
    if (state->png == nullptr || state->info == nullptr || data == nullptr) {
        state->failed = true;
        return;
    }
    png_set_read_fn(state->png, state.get(), ReadFromBuffer);
}

PngReader::~PngReader() {
    if (state->png != nullptr)
        png_destroy_read_struct(&state->png, state->info ? &state->info : nullptr, nullptr);
}

bool PngReader::ReadHeader(PngHeader& header) {
    if (state->failed) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    // Each method sets its own jump target, since jumping into a function that has already
    // returned is undefined.
    if (setjmp(png_jmpbuf(png))) {
        state->failed = true;
        return false;
    }
    png_read_info(png, info);

    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colorType = png_get_color_type(png, info);
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    header.bitsPerPixel = static_cast<uint32_t>(png_get_channels(png, info)) * header.bitDepth;

    // The vectors are cleared first so that a reused header keeps no entries from an earlier
    // image.
    header.paletteBGR.clear();
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(png, info, &palette, &paletteCount) && palette != nullptr) {
        for (int i = 0; i < paletteCount; ++i) {
            header.paletteBGR.push_back(palette[i].blue);
            header.paletteBGR.push_back(palette[i].green);
            header.paletteBGR.push_back(palette[i].red);
        }
    }

    header.paletteAlpha.clear();
    header.hasTransparentColor = false;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p color = nullptr;
    state->alphaFromTransparency = false;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, &color)) {
        if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
            if (alpha != nullptr) header.paletteAlpha.assign(alpha, alpha + alphaCount);
            state->alphaFromTransparency = alpha != nullptr;
        } else if (color != nullptr) {
            header.hasTransparentColor = true;
            header.transparentRed = color->red;
            header.transparentGreen = color->green;
            header.transparentBlue = color->blue;
            // A transparent colour with a sample beyond the bit depth matches no pixel, but
            // libpng would compare only its low byte.
            const unsigned top = (1u << header.bitDepth) - 1;
            state->alphaFromTransparency = color->red <= top && color->green <= top &&
                                           color->blue <= top && color->gray <= top;
        }
    }

    return true;
}

bool PngReader::StartRows(bool expandToBGRA) {
    if (state->failed) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) {
        state->failed = true;
        return false;
    }
    // These are the file's own type and depth, read before png_read_update_info changes the info
    // to describe the transformed rows.
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    png_set_bgr(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (expandToBGRA) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (state->alphaFromTransparency) png_set_tRNS_to_alpha(png);
        // The filler is added only to pixels that still lack alpha, so RGBA data and alpha made
        // from transparency are kept.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // The transformations must be requested before this call, which applies them to the info; only
    // then is the row size the one callers have to allocate.
    png_read_update_info(png, info);
    rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReader::ReadRows(uint8_t* const* rows, uint32_t count) {
    if (state->failed) return false;
    png_structp png = state->png;
    if (setjmp(png_jmpbuf(png))) {
        state->failed = true;
        return false;
    }
    // libpng remembers its place, so successive calls with a count of 1 deliver successive rows of
    // a non-interlaced image.
    png_read_rows(png, const_cast<png_bytepp>(rows), nullptr, count);
    return true;
}

bool PngReader::Finish() {
    if (state->failed) return false;
    png_structp png = state->png;
    if (setjmp(png_jmpbuf(png))) {
        state->failed = true;
        return false;
    }
    // Reads the chunks after the image data, so damage or truncation there still fails the load.
    // It comes after the last row; the null info drops any trailing metadata.
    png_read_end(png, nullptr);
    return true;
}

} // namespace VL4
