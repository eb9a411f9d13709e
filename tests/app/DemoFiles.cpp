#include "tests/app/DemoFiles.h"

#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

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


} // namespace AppTest
