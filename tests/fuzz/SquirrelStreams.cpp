/*
 * Builds a seed corpus of Squirrel source text: a few small scripts held here, covering classes,
 * generators, exceptions and integer shifts, followed by the .nut files lying directly in two
 * folders of the source tree.
 */
#include "tests/fuzz/SquirrelStreams.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace KstFuzz {

std::vector<Seed> ScriptSeeds(const std::string& sourceDir) {
    const char* const written[] = {
        "local a = 1; local b = [a, 2.5, \"s\"]; function f(x, y = 3) { return x + y; }\n"
        "foreach (i, v in b) a += i;\n",
        "class Base { x = 0; constructor(v) { x = v; } function get() { return x; } }\n"
        "class Derived extends Base { function get() { return base.get() * 2; } }\n"
        "return Derived(4).get();\n",
        "function gen() { for (local i = 0; i < 3; i++) yield i; }\n"
        "local g = gen(); local t = { [1] = \"a\", b = @(q) q * q };\n"
        "try { throw \"e\"; } catch (e) { t.c <- e; }\n"
        "switch (resume g) { case 0: break; default: t.d <- 1; }\n",
        "local s = \"\\x82\\xa0\"; local n = 0x7fffffff; n = n << 1 >>> 2;\n"
        "while (n > 0) { n = n / 3; if (n % 2) continue; } delete ::x; return typeof s;\n",
    };
    std::vector<Seed> seeds;
    int n = 0;
    // The length comes from strlen, so the terminating zero is not part of the seed.
    for (const char* text : written)
        seeds.push_back({"written-" + std::to_string(n++), Bytes(text, text + std::strlen(text))});
    if (sourceDir.empty()) return seeds;
    std::vector<fs::path> files;
    for (const char* folder : {"tests/squirrel/scripts", "demo/data/script"}) {
        // With the error code, a folder that cannot be opened gives an empty range instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(sourceDir) / folder, ec))
            if (entry.path().extension() == ".nut") files.push_back(entry.path());
    }
    // Directory order is unspecified, and the replay runner picks seeds for variants by index, so
    // sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        // The folder prefix keeps equal file names apart, as in scripts-a.nut and script-a.nut;
        // --write-seeds would otherwise overwrite one with the other.
        seeds.push_back(
            {file.parent_path().filename().string() + "-" + file.filename().string(), bytes});
    }
    return seeds;
}

} // namespace KstFuzz
