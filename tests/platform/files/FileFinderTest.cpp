/*
 * Checks file searches by directory and pattern, in a mounted package set and on the real disk, by
 * comparing the paths they yield. A search starts with a call that stands on its first match, each
 * later call moves to the next one, and the current path is read only after a call that returned
 * true. One helper runs this loop to the end and collects the paths. The package tests share a
 * fixture that writes and mounts a small archive; the disk tests fill a temporary directory and
 * pass a null set, which selects the disk.
 */
#include "platform/files/FileFinder.h"
#include "platform/files/FileReader.h"

#include "platform/files/PackageSet.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// Every path a search yields, in order.
std::vector<std::string> FindAll(const char* directory, const char* pattern,
                                 const VL4::PackageSet* set) {
    std::vector<std::string> found;
    VL4::FileFinder finder;
    // FindFirst already stands on the first match, so the path is taken before FindNext moves on.
    for (bool ok = finder.FindFirst(directory, pattern, set); ok; ok = finder.FindNext())
        found.push_back(finder.GetCurrent());
    // Also reached when FindFirst found nothing, so a search that never started must stay finished
    // too.
    EXPECT_FALSE(finder.FindNext()) << "a finished search stays finished";
    return found;
}

// Builds a fresh archive and set for each test. The entries are added out of order (b.png before
// A.png), and data/x/sub/d.png lies one level deeper to show that a search does not descend.
class PackageFinder : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test searches a set that was
    // not mounted.
    void SetUp() override {
        Tools::PackageWriter writer;
        for (const char* path :
             {"data/x/b.png", "data/x/A.png", "data/x/c.txt", "data/x/sub/d.png", "data/y/e.png"})
            ASSERT_TRUE(writer.AddFile(path, {1, 2, 3}));
        const std::string archive = dir.File("test.pak");
        std::string error;
        ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
        ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
    }

    // Members are destroyed in reverse order, so the set goes before the directory that holds its
    // archive.
    TestSupport::TempDir dir;
    VL4::PackageSet set;
};

TEST_F(PackageFinder, YieldsMatchingNamesInByteOrderUnderTheDirectoryAsGiven) {
    struct Case {
        const char* directory;
        const char* pattern;
        std::vector<std::string> expected;
    };
    // The directory is found whatever its case or separators, but comes back as it was given, with
    // a separator added only if it lacks one. Names stay case-sensitive: under "DATA/X",
    // "[a-z]\\..*" takes b.png and c.txt but not A.png. A null pattern takes every name, while an
    // empty one must match a whole name and so takes none. "data" yields nothing because it holds
    // only folders.
    const Case cases[] = {
        {"data/x", ".*\\.png", {"data/x/A.png", "data/x/b.png"}},
        {"data/x/", ".*\\.png", {"data/x/A.png", "data/x/b.png"}},
        {"data\\x\\", ".*\\.png", {"data\\x\\A.png", "data\\x\\b.png"}},
        {"DATA/X", "[a-z]\\..*", {"DATA/X/b.png", "DATA/X/c.txt"}},
        {"data/x", nullptr, {"data/x/A.png", "data/x/b.png", "data/x/c.txt"}},
        // The whole name must match, and only the name: never the directory part.
        {"data/x", "png", {}},
        {"data/x", "data.*", {}},
        {"data/x", "", {}},
        {"data/x/sub", nullptr, {"data/x/sub/d.png"}},
        {"data", nullptr, {}},
    };
    for (const Case& c : cases) {
        // A null pattern is a valid case, but appending a null pointer to a string is not, so the
        // trace needs a substitute.
        SCOPED_TRACE(std::string(c.directory) + " / " + (c.pattern ? c.pattern : "(null)"));
        EXPECT_EQ(FindAll(c.directory, c.pattern, &set), c.expected);
    }
}

TEST_F(PackageFinder, NeverFallsBackToTheDisk) {
    TestSupport::WriteBytes(dir.File("only-on-disk.png"), {1});
    EXPECT_EQ(FindAll("data/none", nullptr, &set), std::vector<std::string>{});
    // This directory does exist and holds test.pak and only-on-disk.png, so an empty result shows
    // that the set alone was asked.
    EXPECT_EQ(FindAll(dir.Path().c_str(), nullptr, &set), std::vector<std::string>{});
}

TEST_F(PackageFinder, AnInvalidPatternFailsTheSearch) {
    VL4::FileFinder finder;
    // Neither the bracket nor the group is closed, so the expression does not compile and the
    // search has no match to stand on.
    EXPECT_FALSE(finder.FindFirst("data/x", "([a-z", &set));
    EXPECT_FALSE(finder.FindNext());
    // The finder can be used again afterwards.
    EXPECT_TRUE(finder.FindFirst("data/x", "c\\.txt", &set));
    EXPECT_EQ(finder.GetCurrent(), "data/x/c.txt");
}

TEST(DiskFinder, YieldsMatchingFilesButNoSubdirectories) {
    TestSupport::TempDir dir;
    for (const char* name : {"one.rep", "two.rep", "notes.txt"})
        ASSERT_TRUE(TestSupport::WriteBytes(dir.File(name), {1}));
    // The folder's own name fits the pattern, so only its being a folder can keep it out;
    // inner.rep would show up if the search descended.
    std::filesystem::create_directory(dir.File("folder.rep"));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("folder.rep/inner.rep"), {1}));

    std::vector<std::string> found = FindAll(dir.Path().c_str(), ".*\\.rep", nullptr);
    // The disk promises no order, unlike a package, so the paths are sorted before they are
    // compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{dir.Path() + "\\one.rep", dir.Path() + "\\two.rep"}));

    found = FindAll(dir.Path().c_str(), nullptr, nullptr);
    // one.rep, two.rep and notes.txt; folder.rep is not counted even without a pattern.
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(FindAll(dir.Path().c_str(), "", nullptr).size(), 0u);
    // A separator at the end of the directory is not doubled.
    found = FindAll((dir.Path() + "/").c_str(), "notes\\.txt", nullptr);
    EXPECT_EQ(found, std::vector<std::string>{dir.Path() + "/notes.txt"});
}

// A wildcard search yields what the regular expression the wildcard stands for yields, in
// packages and on disk; a regular expression past the length bound fails the search.
TEST_F(PackageFinder, WildcardsFindWhatTheirExpressionsFind) {
    TestSupport::WriteBytes(dir.File("one.png"), {1});
    TestSupport::WriteBytes(dir.File("two.txt"), {1});
    struct Case {
        std::string directory;
        const char* wildcard;
        const char* pattern;
        const VL4::PackageSet* set;
    };
    // Each disk case has exactly one match (one.png, then two.txt), so the lists can be compared
    // without sorting. The fixture's test.pak lies in the same directory and must not match
    // "t?o.*".
    const Case cases[] = {
        {"data/x", "*.png", ".*\\.png", &set},
        {"data/x", "?.*", ".\\..*", &set},
        {"data/x", "*", ".*", &set},
        {dir.Path(), "*.png", ".*\\.png", nullptr},
        {dir.Path(), "t?o.*", "t.o\\..*", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + " / " + c.wildcard);
        std::vector<std::string> byWildcard;
        VL4::FileFinder finder;
        for (bool ok = finder.FindFirstWildcard(c.directory.c_str(), c.wildcard, c.set); ok;
             ok = finder.FindNext())
            byWildcard.push_back(finder.GetCurrent());
        const std::vector<std::string> byPattern = FindAll(c.directory.c_str(), c.pattern, c.set);
        // Two searches that both found nothing would compare equal and prove nothing.
        EXPECT_FALSE(byPattern.empty());
        EXPECT_EQ(byWildcard, byPattern);
    }
    VL4::FileFinder finder;
    EXPECT_FALSE(finder.FindFirst("data/x", std::string(100000, 'a').c_str(), &set));
    // Wildcards have no such length bound: 100000 stars mean the same as one, which leaves "*.txt"
    // and its single match.
    EXPECT_TRUE(finder.FindFirstWildcard("data/x", (std::string(100000, '*') + ".txt").c_str(),
                                         &set));
    EXPECT_EQ(finder.GetCurrent(), "data/x/c.txt");
}

TEST(DiskFinder, MissingDirectoriesAndFilesFail) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("file.txt"), {1}));
    VL4::FileFinder finder;
    EXPECT_FALSE(finder.FindFirst((dir.Path() + "/missing").c_str(), nullptr, nullptr));
    // A file given as the directory fails like a missing one.
    EXPECT_FALSE(finder.FindFirst(dir.File("file.txt").c_str(), nullptr, nullptr));
    EXPECT_FALSE(finder.FindFirst("", nullptr, nullptr));
    EXPECT_FALSE(finder.FindFirst(nullptr, nullptr, nullptr));
    EXPECT_FALSE(finder.FindFirst(dir.Path().c_str(), "(", nullptr));
    // The last start failed on its pattern, so there is nothing to move on from.
    EXPECT_FALSE(finder.FindNext());
}

TEST(DiskFinder, DataPathsWithBackslashesReachTheDisk) {
    TestSupport::TempDir dir;
    std::filesystem::create_directory(dir.File("save"));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("save/a.dat"), {1}));
    // The backslash is turned into a real separator to reach the disk, yet the yielded path keeps
    // the spelling that was passed in.
    const std::string data = dir.Path() + "\\save";
    EXPECT_EQ(FindAll(data.c_str(), nullptr, nullptr), std::vector<std::string>{data + "\\a.dat"});
}

// Disk names come back in CP932. A name without a CP932 form ("é"), or whose CP932 form
// leads to another name ("〜" reads back as "～"), cannot be opened from what the finder would
// hand out, so it is not listed; every name that is listed opens.
TEST(DiskFinder, ListsOnlyNamesThatOpenUnderTheirCp932Form) {
    TestSupport::TempDir dir;
    for (const char* name : {"plain.txt", "日本.txt", "é.txt", "〜.txt", "∥.txt"})
        ASSERT_TRUE(TestSupport::WriteBytes(dir.File(name), {7}));
    std::vector<std::string> found = FindAll(dir.Path().c_str(), nullptr, nullptr);
    std::sort(found.begin(), found.end());
    const std::string base = dir.Path() + "\\";
    // Strings compare by unsigned bytes, so 'p' (0x70) sorts before 0x81 and 0x93. The name
    // "∥.txt" is listed as 0x81 0x61 because that form leads back to the same name.
    EXPECT_EQ(found, (std::vector<std::string>{base + "plain.txt", base + "\x81\x61.txt",
                                               base + "\x93\xfa\x96\x7b.txt"}));
    for (const std::string& path : found) {
        VL4::FileReader reader;
        EXPECT_TRUE(reader.Open(path)) << path;
    }
}

} // namespace
