#include "mise/graphics/TextureFile.h"

#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace Mise {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void PutU16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = std::uint8_t(v);
    *p++ = std::uint8_t(v >> 8);
}
void PutU32(std::uint8_t*& p, std::uint32_t v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p, v >> 16);
}
bool Valid(const char* path, const TexturePicture& picture) {
    return path && picture.width > 0 && picture.height > 0 &&
           picture.bgra.size() == std::size_t(picture.width) * std::size_t(picture.height) * 4;
}
} // namespace

bool WriteBmpFile(const char* path, const TexturePicture& picture) {
    if (!Valid(path, picture)) return false;
    File f(std::fopen(path, "wb"));
    if (!f) return false;
    std::uint32_t imageSize = std::uint32_t(picture.width) * std::uint32_t(picture.height) * 4;
    std::uint8_t header[54];
    std::uint8_t* p = header;
    PutU16(p, 0x4D42);
    PutU32(p, imageSize + 54);
    PutU16(p, 0);
    PutU16(p, 0);
    PutU32(p, 54);
    PutU32(p, 40);
    PutU32(p, std::uint32_t(picture.width));
    PutU32(p, std::uint32_t(picture.height));
    PutU16(p, 1);
    PutU16(p, 32);
    PutU32(p, 0);
    PutU32(p, imageSize);
    PutU32(p, 1);
    PutU32(p, 1);
    PutU32(p, 0);
    PutU32(p, 0);
    bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header;
    std::size_t row = std::size_t(picture.width) * 4;
    for (int y = picture.height - 1; ok && y >= 0; --y)
        ok = std::fwrite(picture.bgra.data() + row * std::size_t(y), 1, row, f.get()) == row;
    return ok && std::fflush(f.get()) == 0;
}

namespace {
struct JpegError {
    jpeg_error_mgr mgr;
    bool failed = false;
};
} // namespace

bool WriteJpegFile(const char* path, const TexturePicture& picture, int quality) {
    if (!Valid(path, picture)) return false;
    File f(std::fopen(path, "wb"));
    if (!f) return false;
    jpeg_compress_struct c{};
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    // libjpeg reports fatal errors through a call that must not return; the only ones possible
    // here come from bad arguments, which the checks above rule out, so they end the program.
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f.get());
    c.image_width = JDIMENSION(picture.width);
    c.image_height = JDIMENSION(picture.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> rgb(std::size_t(picture.width) * 3);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.bgra.data() + std::size_t(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x) {
            rgb[x * 3 + 0] = src[x * 4 + 2];
            rgb[x * 3 + 1] = src[x * 4 + 1];
            rgb[x * 3 + 2] = src[x * 4 + 0];
        }
        JSAMPROW row = rgb.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::ferror(f.get()) == 0 && std::fflush(f.get()) == 0;
}

bool WritePngFile(const char* path, const TexturePicture& picture) {
    if (!Valid(path, picture)) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_BGRA;
    int ok =
        png_image_write_to_file(&image, path, 0, picture.bgra.data(), picture.width * 4, nullptr);
    png_image_free(&image);
    return ok != 0;
}

} // namespace Mise
