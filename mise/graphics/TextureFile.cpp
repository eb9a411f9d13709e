#include "mise/graphics/TextureFile.h"

#include "platform/files/FailureReport.h"
#include "platform/files/ReplaceFileContents.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace Mise {

namespace {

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

// Every format is encoded in memory first and reaches the disk only whole: a full disk or a
// failed encoder leaves no truncated picture under the name. A picture that cannot be saved
// says why.
bool Store(const char* path, const std::vector<std::uint8_t>& bytes) {
    return VL4::SaveGameFile(path, bytes.data(), bytes.size());
}

// An encoder that gave up (out of memory) is a save that failed before it reached the disk.
bool NotEncoded(const char* path) {
    VL4::ReportFailure(path, "cannot be saved: the picture could not be encoded");
    return false;
}

} // namespace

bool WriteBmpFile(const char* path, const TexturePicture& picture) {
    if (!Valid(path, picture)) return false;
    std::uint32_t imageSize = std::uint32_t(picture.width) * std::uint32_t(picture.height) * 4;
    std::vector<std::uint8_t> bytes(std::size_t(imageSize) + 54);
    std::uint8_t* p = bytes.data();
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
    std::size_t row = std::size_t(picture.width) * 4;
    for (int y = picture.height - 1; y >= 0; --y, p += row)
        std::copy_n(picture.bgra.data() + row * std::size_t(y), row, p);
    return Store(path, bytes);
}

namespace {

// libjpeg reports every error through a handler that must not return. Ours jumps back to
// JpegCompress, so an encoder failure is a failed save and never ends the program.
struct JpegJob {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    jpeg_destination_mgr dest{};
    std::vector<std::uint8_t> bytes;
    std::jmp_buf jump{};
};

JpegJob& JobOf(j_common_ptr c) { return *static_cast<JpegJob*>(c->client_data); }

[[noreturn]] void JpegFail(j_common_ptr c) { std::longjmp(JobOf(c).jump, 1); }

void JpegStart(j_compress_ptr c) {
    JpegJob& job = JobOf(reinterpret_cast<j_common_ptr>(c));
    job.dest.next_output_byte = job.bytes.data();
    job.dest.free_in_buffer = job.bytes.size();
}

boolean JpegGrow(j_compress_ptr c) {
    JpegJob& job = JobOf(reinterpret_cast<j_common_ptr>(c));
    std::size_t used = job.bytes.size();
    bool grown = false;
    try {
        job.bytes.resize(used * 2);
        grown = true;
    } catch (const std::bad_alloc&) {
    }
    // Raised after the try block has ended, so the jump crosses no C++ handler.
    if (!grown) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    job.dest.next_output_byte = job.bytes.data() + used;
    job.dest.free_in_buffer = job.bytes.size() - used;
    return TRUE;
}

void JpegEnd(j_compress_ptr c) {
    JpegJob& job = JobOf(reinterpret_cast<j_common_ptr>(c));
    job.bytes.resize(job.bytes.size() - job.dest.free_in_buffer);
}

// The jump lands here. The frames it skips (libjpeg's own and the destination callbacks above)
// hold nothing with a destructor; libjpeg's memory is owned by job.c and released by
// jpeg_destroy_compress in WriteJpegFile, on the failed path as on the good one.
bool JpegCompress(JpegJob& job, const TexturePicture& picture, int quality, JSAMPLE* rgb) {
    if (setjmp(job.jump)) return false;
    jpeg_create_compress(&job.c);
    job.c.dest = &job.dest;
    job.c.image_width = JDIMENSION(picture.width);
    job.c.image_height = JDIMENSION(picture.height);
    job.c.input_components = 3;
    job.c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job.c);
    jpeg_set_quality(&job.c, quality, TRUE);
    jpeg_start_compress(&job.c, TRUE);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.bgra.data() + std::size_t(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x) {
            rgb[x * 3 + 0] = src[x * 4 + 2];
            rgb[x * 3 + 1] = src[x * 4 + 1];
            rgb[x * 3 + 2] = src[x * 4 + 0];
        }
        JSAMPROW row = rgb;
        jpeg_write_scanlines(&job.c, &row, 1);
    }
    jpeg_finish_compress(&job.c);
    return true;
}

} // namespace

bool WriteJpegFile(const char* path, const TexturePicture& picture, int quality) {
    if (!Valid(path, picture)) return false;
    JpegJob job;
    job.c.err = jpeg_std_error(&job.err);
    job.err.error_exit = JpegFail;
    job.c.client_data = &job;
    job.bytes.resize(64 * 1024);
    job.dest.init_destination = JpegStart;
    job.dest.empty_output_buffer = JpegGrow;
    job.dest.term_destination = JpegEnd;
    std::vector<JSAMPLE> rgb(std::size_t(picture.width) * 3);
    bool ok = JpegCompress(job, picture, quality, rgb.data());
    jpeg_destroy_compress(&job.c);
    if (!ok) return NotEncoded(path);
    return Store(path, job.bytes);
}

bool WritePngFile(const char* path, const TexturePicture& picture) {
    if (!Valid(path, picture)) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = bytes.size();
    int ok = png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.bgra.data(),
                                       picture.width * 4, nullptr);
    png_image_free(&image);
    if (!ok || size > bytes.size()) return NotEncoded(path);
    bytes.resize(size);
    return Store(path, bytes);
}

} // namespace Mise

// jpeglib's TRUE and FALSE are macros, and the files compiled after this one in a batch declare
// constants of those names.
#undef TRUE
#undef FALSE
