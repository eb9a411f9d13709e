#include "tests/support/JpegReader.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace TestSupport {
namespace {

// libjpeg's own error handler ends the process, which would take the whole test program with
// one damaged file: errors jump back to the reader instead. Warnings (data cut short, bad
// markers) jump back too, since libjpeg would otherwise pad the picture with grey and carry on.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr d) {
    std::longjmp(reinterpret_cast<JpegErrors*>(d->err)->back, 1);
}

void OnMessage(j_common_ptr d, int level) {
    if (level < 0) JumpBack(d);
}

// Everything that may fail inside libjpeg, kept out of the frame that calls setjmp. Nothing here
// may need a destructor, since a jump back skips it: the row lives in libjpeg's own pool.
void ReadPixels(jpeg_decompress_struct& d, std::vector<std::uint32_t>& out, int& w, int& h) {
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const int width = int(d.output_width);
    const int height = int(d.output_height);
    JSAMPARRAY rows = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                             JDIMENSION(width) * 3, 1);
    JSAMPROW row = rows[0];
    out.reserve(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        jpeg_read_scanlines(&d, rows, 1);
        for (int x = 0; x < width; ++x)
            out.push_back(std::uint32_t(row[x * 3]) << 16 | std::uint32_t(row[x * 3 + 1]) << 8 |
                          row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&d);
    w = width;
    h = height;
}

} // namespace

std::vector<std::uint32_t> DecodeJpeg(const std::string& path, int& w, int& h) {
    std::vector<std::uint32_t> out;
    w = h = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    jpeg_decompress_struct d{};
    JpegErrors errors;
    d.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = JumpBack;
    errors.mgr.emit_message = OnMessage;
    if (setjmp(errors.back) == 0) {
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        ReadPixels(d, out, w, h);
    } else {
        out.clear();
        w = h = 0;
    }
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}

} // namespace TestSupport
