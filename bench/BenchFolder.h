#pragma once
// A temporary folder for a benchmark's files, removed with everything in it at the end; empty
// when none could be made.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct BenchFolder {
    std::string folder;
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kst-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
    }
    ~BenchFolder() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
};
