// Package archives: mounting and reading entries. The input describes the archive in the
// clear and the harness signs its index with the test key, so that mutations reach the index
// reader instead of stopping at the signature:
//   u8 options: bit 0 mounts the archive twice in one set
//   5 bytes: the archive's magic and the byte after it
//   u8 count of index blocks, then each: u8 n, and n payload bytes sealed as a block, or
//     (n = 255) one block of padding and payload as given, its first byte cleared
//   the rest: the entry data, stored as given
// Entries are then opened by the names the seeds use and by the names the listings give.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace KstFuzz;

namespace {

const char* const kNames[] = {"data/script/boot.nut", "data/image/a.bin",
                              "data/b.txt",           "root.bin",
                              "data/sub/c.csv",       "data/sub/deeper/d.dat"};
const char* const kFolders[] = {"data", "data/script", "data/image", "data/sub", "data/sub/deeper"};

void ReadEntry(VL4::PackageFileReader& reader) {
    const std::uint32_t size = reader.GetSize();
    Bytes bytes(size < (1u << 20) ? size : (1u << 20));
    if (!bytes.empty()) reader.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    reader.GetHash();
    reader.Seek(0, 0);
    std::uint32_t word;
    reader.ReadUInt32(&word);
    std::string text;
    reader.ReadString(text);
    reader.Seek(-3, 2);
    reader.ReadLine("\r\n");
    reader.Seek(2, 0);
    for (int i = 0; i < 4; ++i)
        reader.ReadLine(",\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Tools::PackageKeyPair& key = TestSupport::TestPackageKey();
    const std::uint32_t b = key.GetBlockSize();
    InputCursor in(data, size);
    const std::uint8_t options = in.U8();
    Bytes archive = in.Take(5);
    const std::uint8_t blocks = in.U8();
    for (std::uint8_t i = 0; i < blocks && in.Left() > 0; ++i) {
        const std::uint8_t n = in.U8();
        Bytes block;
        if (n == 255) {
            block = in.Take(b);
            block.resize(b);
            block[0] = 0;
        } else {
            block = in.Take(n < b - 11 ? n : b - 11);
        }
        const Bytes& sealed = SealedBlock(block, n == 255);
        archive.insert(archive.end(), sealed.begin(), sealed.end());
    }
    const Bytes rest = in.Rest();
    archive.insert(archive.end(), rest.begin(), rest.end());
    const std::string path = ScratchFile("fuzz.pak", archive);

    VL4::PackageSet set;
    if (!set.Mount(path, key.GetPublicKey())) {
        if (set.GetArchiveCount() != 0 || set.GetEntryCount() != 0) std::abort();
        return 0;
    }
    if (options & 1) set.Mount(path, key.GetPublicKey());
    for (const char* name : kNames) {
        VL4::PackageFileReader reader;
        if (reader.OpenWithSet(name, &set)) ReadEntry(reader);
    }
    for (const char* folder : kFolders) {
        const std::vector<std::string>* names = set.FindDirectory(folder);
        if (!names) continue;
        for (const std::string& name : *names) {
            VL4::PackageFileReader reader;
            if (reader.OpenWithSet(std::string(folder) + "/" + name, &set)) ReadEntry(reader);
        }
    }
    return 0;
}

namespace KstFuzz {

namespace {

// The archive the writer makes, turned back into the description above.
Bytes Describe(const Tools::PackageWriter& writer) {
    const Tools::PackageKeyPair& key = TestSupport::TestPackageKey();
    const std::uint32_t b = key.GetBlockSize();
    const std::string path = ScratchFolder() + "/seed.pak";
    std::string error;
    if (!writer.Write(path, key, &error)) {
        std::fprintf(stderr, "seed archive: %s\n", error.c_str());
        std::abort();
    }
    const Bytes file = TestSupport::ReadBytes(path);

    Bytes out(1 + 5);
    std::copy(file.begin(), file.begin() + 5, out.begin() + 1);
    Bytes blocks;
    std::size_t at = 5, count = 0;
    std::vector<std::uint8_t> payload;
    while (file.size() - at >= b && count < 255 && key.Open(file.data() + at, payload)) {
        blocks.push_back(std::uint8_t(payload.size()));
        blocks.insert(blocks.end(), payload.begin(), payload.end());
        at += b;
        ++count;
    }
    out.push_back(std::uint8_t(count));
    out.insert(out.end(), blocks.begin(), blocks.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    Tools::PackageWriter full;
    full.AddFile(kNames[0], Text("function main() {\r\n  return 1;\r\n}\r\n"));
    full.AddFile(kNames[1], Bytes(40, 0xAB));
    full.AddFile(kNames[2], Text("line one\nline two\n"));
    full.AddFile(kNames[3], Text("\x05\x00\x00\x00hello"));
    full.AddFile(kNames[4], Text("a,b,c\n1,2,3\n"));
    full.AddFile(kNames[5], Bytes{});
    seeds.push_back({"listed", Describe(full)});
    Bytes twice = Describe(full);
    twice[0] = 1;
    seeds.push_back({"listed-twice", twice});

    Tools::PackageWriter bare;
    bare.SetListDirectories(false);
    bare.AddFile(kNames[3], Text("plain"));
    bare.AddFile(kNames[2], Text("x\ny"));
    seeds.push_back({"unlisted", Describe(bare)});
    return seeds;
}

} // namespace KstFuzz
