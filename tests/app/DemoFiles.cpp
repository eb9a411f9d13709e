/*
 * Makes the files a demo run needs and reads back what it leaves. PackDemo, WriteDemoIni and
 * WriteDemoReplay write into a folder the caller names; FolderContents, ReadDemoHashes and
 * CountNear turn results into values a test can compare. The functions share no state. PackDemo
 * and WriteDemoReplay check with ASSERT, which returns only from the function itself, so a caller
 * that must stop too wraps them in ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/app/DemoFiles.h"

#include "platform/input/InputRecorder.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace AppTest {

namespace fs = std::filesystem;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // An unended last line runs to the end of the text. "a\n\nb\n" gives "a", "" and "b", with
        // nothing after the final break.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    // With ec nothing is thrown here: a folder that cannot be opened gives an empty map, and a
    // failing step ends the walk early.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it);
         it.increment(ec)) {
        // As the folder lists it: a link under its own name, not its target's.
        const std::string name = it->path().lexically_relative(folder).generic_string();
        // Looks at the link itself, so a link to a file or folder reaches the last branch.
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            all[name + "/"] = "";
        else if (fs::is_regular_file(status) && fs::file_size(it->path()) > 65536)
            all[name] = std::to_string(fs::file_size(it->path())) + " bytes";
        else if (fs::is_regular_file(status))
            all[name] = ReadText(it->path().string());
        else
            all[name] = "(not a regular file)";
    }
    return all;
}

void PackDemo(const std::string& folder,
              const std::map<std::string, std::optional<std::string>>& changes) {
    const std::string source = TestSupport::SourceTree(), build = TestSupport::BuildTree();
    ASSERT_TRUE(!source.empty() && !build.empty()) << TestSupport::MissingTrees();
    Tools::PackageWriter writer;
    int files = 0;
    // demo/data, and the data the build wrote for it.
    for (const fs::path& root : {fs::path(source) / "demo", fs::path(build) / "demo"}) {
        ASSERT_TRUE(fs::is_directory(root / "data")) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root / "data")) {
            if (!entry.is_regular_file()) continue;
            // Relative to each demo folder, so files of both trees are named data/... and match
            // the keys of changes.
            const std::string name = fs::relative(entry.path(), root).generic_string();
            std::string bytes = ReadText(entry.path().string());
            if (auto change = changes.find(name); change != changes.end()) {
                // No value drops the file; an empty string would still pack it, with zero bytes.
                if (!change->second) continue;
                bytes = *change->second;
            }
            ASSERT_TRUE(
                writer.AddFile(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
            ++files;
        }
    }
    ASSERT_GT(files, 0);
    std::string error;
    ASSERT_TRUE(writer.Write(folder + "/kst.pak", TestSupport::TestPackageKey(), &error)) << error;
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(folder + "/kst.pub"));
}

void WriteDemoIni(const std::string& folder, int frames, const std::string& more) {
    // A title in more takes the place of title=0, so the key is not written twice.
    const bool title = more.find("title=") != std::string::npos;
    std::ofstream(folder + "/demo.ini")
        << "[demo]\r\nframes=" << frames << "\r\n" << (title ? "" : "title=0\r\n") << more;
}

void WriteDemoReplay(const std::string& folder, const std::string& name,
                     const std::vector<std::uint16_t>& first,
                     const std::vector<std::uint16_t>& second,
                     const std::vector<std::uint8_t>& header) {
    VL4::InputRecorder replay;
    if (!header.empty()) replay.SetHeader(header.data(), static_cast<std::uint32_t>(header.size()));
    // An empty list leaves its slot without frames.
    for (std::uint32_t slot : {0u, 1u}) {
        replay.SetDevice(slot, nullptr);
        for (std::uint16_t word : slot == 0 ? first : second)
            replay.AppendFrame(slot, word);
    }
    // Replays are written inside the game folder only: this one is made in a scratch folder.
    TestSupport::GameFolder scratch;
    ASSERT_TRUE(replay.Save(name.c_str(), kDemoReplayGame));
    fs::copy_file(scratch.File(name), folder + "/" + name, fs::copy_options::overwrite_existing);
}

int ColourDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    // The top byte is ignored. 0x102030 against 0x112540 differs by 1, 5 and 16, so the result is
    // 16.
    for (int shift : {16, 8, 0})
        worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

// right and bottom are exclusive, and the region must lie inside the picture. Pixels are stored
// row by row: at width 1280 the point (150, 395) is index 395 * 1280 + 150 = 505750.
int CountNear(const std::vector<std::uint32_t>& picture, int width, int left, int top, int right,
              int bottom, std::uint32_t rgb, int tolerance) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += ColourDistance(picture[std::size_t(y) * std::size_t(width) + std::size_t(x)],
                                rgb) <= tolerance;
    return n;
}

std::vector<DemoHashLine> ReadDemoHashes(const std::string& path) {
    std::vector<DemoHashLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        DemoHashLine line;
        // Tests also read this file while kst is still writing it; a line that lacks fields ends
        // the list there.
        if (!(fields >> line.frame >> line.hash >> line.health[0] >> line.health[1] >> line.timer >>
              line.winner >> line.effects))
            break;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::uint16_t> DemoMoves(std::uint32_t seed, int count, int every,
                                     const std::vector<std::uint16_t>& choices) {
    std::vector<std::uint16_t> words;
    std::uint32_t state = seed;
    std::uint16_t word = 0;
    for (int f = 0; f < count; ++f) {
        state = state * 1664525u + 1013904223u;
        // Frame 0 picks too, so every must not be 0 nor choices empty. The upper half is used
        // because the low bits of such a generator repeat quickly. Seed 3 gives state 1018897798,
        // upper half 15547, and with six choices index 1.
        if (f % every == 0) word = choices[(state >> 16) % choices.size()];
        words.push_back(word);
    }
    return words;
}

} // namespace AppTest
