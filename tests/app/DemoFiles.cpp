#include "tests/app/DemoFiles.h"

#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace AppTest {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PackDemo(const std::string& folder) {
    const char* source = std::getenv("KST_SOURCE_DIR");
    const char* build = std::getenv("KST_BINARY_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(build, nullptr);
    Tools::PackageWriter writer;
    int files = 0;
    // demo/data, and the data the build wrote for it.
    for (const fs::path& root : {fs::path(source) / "demo", fs::path(build) / "demo"}) {
        ASSERT_TRUE(fs::is_directory(root / "data")) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root / "data")) {
            if (!entry.is_regular_file()) continue;
            std::string bytes = ReadText(entry.path().string());
            ASSERT_TRUE(writer.AddFile(fs::relative(entry.path(), root).generic_string(),
                                       std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
            ++files;
        }
    }
    ASSERT_GT(files, 0);
    std::string error;
    ASSERT_TRUE(writer.Write(folder + "/kst.pak", TestSupport::TestPackageKey(), &error)) << error;
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(folder + "/kst.pub"));
}

void WriteDemoIni(const std::string& folder, int frames) {
    std::ofstream(folder + "/demo.ini") << "[demo]\r\nframes=" << frames << "\r\n";
}

std::vector<std::uint32_t> DecodeJpeg(const std::string& path, int& w, int& h) {
    std::vector<std::uint32_t> out;
    w = h = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    w = int(d.output_width);
    h = int(d.output_height);
    std::vector<JSAMPLE> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int x = 0; x < w; ++x)
            out.push_back(std::uint32_t(row[x * 3]) << 16 | std::uint32_t(row[x * 3 + 1]) << 8 |
                          row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}

} // namespace AppTest
