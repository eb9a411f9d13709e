#include "platform/files/PathHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint32_t Hash(const std::string& s) {
    return VL4::HashPath(s.data(), static_cast<std::uint32_t>(s.size()));
}
std::uint32_t DirHash(const std::string& s) {
    return VL4::HashDirectoryPath(s.data(), static_cast<std::uint32_t>(s.size()));
}
std::string Normal(const std::string& s) {
    char out[VL4::MaxPathLength * 2];
    std::uint32_t n = VL4::NormalizePath(out, s.data(), static_cast<std::uint32_t>(s.size()));
    return std::string(out, n);
}

const std::string kSjis = "data/\x83\x65\x83\x58\x83\x67.png"; // katakana te-su-to

struct HashCase {
    const char* what;
    std::string path;
    std::uint32_t expected;
};

TEST(PathHash, KnownValues) {
    const HashCase cases[] = {
        {"mixed case and slashes", "Data/Script/Boot.nut", 0x3E0D5C15u},
        {"backslashes", "data\\script\\boot.nut", 0x3E0D5C15u},
        {"doubled separator", "data//script/boot.nut", 0x3E0D5C15u},
        {"ascii is standard FNV-1a", "abc", 0x1A47E90Bu},
        {"high bytes are sign-extended", kSjis, 0xCCCAC2A7u},
        {"named hash", "?ghijklmn", 0x01234567u},
        {"empty", "", 0u},
        {"260 characters", std::string(260, 'a'), 0u},
    };
    for (const HashCase& c : cases) {
        EXPECT_EQ(Hash(c.path), c.expected) << c.what;
    }
    // Letters outside g..v are not the '?' form: the name hashes as text.
    std::uint32_t text = 0x811C9DC5u;
    for (char c : std::string("?ghijklmn"))
        text = (text ^ static_cast<unsigned char>(c)) * 16777619u;
    EXPECT_EQ(Hash("?GHIJKLMN"), text);
    EXPECT_EQ(Hash("?ghijklmw"), Hash("?GHIJKLMW"));
    // The index key of boot.nut is the two's complement negation of its hash.
    EXPECT_EQ(0u - Hash("data/script/boot.nut"), 0xC1F2A3EBu);
}

TEST(PathHash, NamedHashSeedsTheRest) {
    // "?ghijklmn" followed by more text continues FNV-1a from 0x01234567.
    std::uint32_t expected = 0x01234567u;
    for (char c : std::string("\\x.png"))
        expected = (expected ^ static_cast<unsigned char>(c)) * 16777619u;
    EXPECT_EQ(Hash("?ghijklmn/X.PNG"), expected);
}

TEST(PathHash, LengthLimit) {
    std::string p259 = "data/" + std::string(254, 'x');
    ASSERT_EQ(p259.size(), 259u);
    EXPECT_NE(Hash(p259), 0u);
    EXPECT_EQ(Hash(p259 + "x"), 0u);
}

TEST(PathHash, Normalisation) {
    const std::pair<std::string, std::string> cases[] = {
        {"Data/Script/Boot.NUT", "data\\script\\boot.nut"},
        {"a//b", "a\\b"},
        {"a\\/b", "a\\b"},
        {"a///b", "a\\\\b"}, // the pair is consumed, so three leave two
        {"a////b", "a\\\\b"},
        {"/lead", "\\lead"},
        // A lead byte keeps its trail byte, even when that is 'A'-'Z' or '\'.
        {"\x83\x41"
         "A",
         "\x83\x41"
         "a"},
        {"\x95\x5C/x", "\x95\x5C\\x"},
        {"\x95\x5C\\x", "\x95\x5C\\x"},
        // Half-width katakana and other high bytes are single characters, copied unchanged.
        {"\xB1/\xA0", "\xB1\\\xA0"},
        // A lead byte at the end is copied alone.
        {"ab\x83", "ab\x83"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Normal(in), out) << in;
}

TEST(PathHash, ShiftJisTrailBackslashIsNotASeparator) {
    // 0x95 0x5C is one character; the '\' inside it must not join with a following separator.
    EXPECT_NE(Hash("\x95\x5C/x"), Hash("\x95\\x"));
    EXPECT_EQ(Hash("\x95\x5C/x"), Hash("\x95\x5C\\x"));
}

TEST(PathHash, Directories) {
    EXPECT_EQ(DirHash("data/script"), 0x60530F90u);
    EXPECT_EQ(DirHash("data\\script\\"), 0x60530F90u);
    EXPECT_EQ(DirHash("DATA/Script/"), 0x60530F90u);
    EXPECT_EQ(DirHash(""), 0u);
    // Directory hashes take bytes as unsigned, so high bytes differ from the file hash rule.
    std::string sjisDir = "\x83\x65\x83\x58";
    std::uint32_t unsignedFnv = 0x811C9DC5u;
    for (unsigned char c : sjisDir + "\\")
        unsignedFnv = (unsignedFnv ^ c) * 16777619u;
    EXPECT_EQ(DirHash(sjisDir), unsignedFnv);
    // A 259-byte folder would need 260 bytes with its separator.
    EXPECT_EQ(DirHash(std::string(259, 'd')), 0u);
    EXPECT_NE(DirHash(std::string(258, 'd')), 0u);
    EXPECT_NE(DirHash(std::string(258, 'd') + "/"), 0u);
}

TEST(PathHash, FilePathDropsDotSlash) {
    EXPECT_EQ(VL4::HashFilePath("./data/script/boot.nut"), 0x3E0D5C15u);
    EXPECT_EQ(VL4::HashFilePath(".\\data\\script\\boot.nut"), 0x3E0D5C15u);
    EXPECT_EQ(VL4::HashFilePath("data/script/boot.nut"), 0x3E0D5C15u);
    EXPECT_EQ(VL4::HashFilePath("."), Hash("."));
    EXPECT_EQ(VL4::HashFilePath(nullptr), 0u);
}

} // namespace
