// vlpk: makes package key pairs, packs folders into package archives and inspects them.

#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "platform/files/PathHash.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"
#include "tools/lib/ToolOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size of the keys `keygen` makes unless told otherwise.
constexpr unsigned DefaultKeyBits = 2048;

const char kUsage[] = "usage:\n"
                      "  vlpk keygen PRIVATE PUBLIC [BITS]\n"
                      "  vlpk pack PRIVATE FOLDER ARCHIVE\n"
                      "  vlpk list PUBLIC ARCHIVE\n"
                      "  vlpk cat PUBLIC ARCHIVE PATH\n"
                      "  vlpk hash PATH\n"
                      "  vlpk --help\n";

// What `vlpk --help` adds to the usage: what each command does, and how an archive names what it
// holds.
const char kCommands[] =
    "\n"
    "Makes package key pairs, packs folders into package archives and looks inside them.\n"
    "  keygen  a key pair: PRIVATE packs, PUBLIC (a game's kst.pub) opens; BITS 2048 unless given\n"
    "  pack    every file under FOLDER into ARCHIVE, under its path relative to FOLDER; what it\n"
    "          leaves out (ARCHIVE itself, a link that leads to no file or to a folder, a pipe,\n"
    "          a socket) is said on a line of its own\n"
    "  list    what ARCHIVE holds. An archive keeps no names, only the hashes of paths: each\n"
    "          file shows as its path's hash, with its size and content hash, and each folder\n"
    "          as its path's hash, with the names of the files in it\n"
    "  cat     the bytes of the file at PATH in ARCHIVE, to standard output\n"
    "  hash    the hash of PATH, as list shows it: a folder's path ends in a slash\n"
    "          (vlpk hash data/script/), a file's does not (vlpk hash data/script/boot.nut);\n"
    "          case, and / or \\, make no difference\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "vlpk: %s\n", message.c_str());
    return 1;
}

int Keygen(const char* privatePath, const char* publicPath, const char* bitsText) {
    unsigned bits = DefaultKeyBits;
    if (bitsText) {
        char* end = nullptr;
        unsigned long v = std::strtoul(bitsText, &end, 10);
        if (!end || *end || v > 8192) return Fail(std::string("bad key size: ") + bitsText);
        bits = static_cast<unsigned>(v);
    }
    // A key is never replaced: every package made with the earlier one would stop opening, and
    // every game that ships its public half would open no later package.
    for (const char* path : {privatePath, publicPath}) {
        struct stat info {};
        if (::lstat(path, &info) == 0)
            return Fail(std::string(path) + " is there already: keygen never replaces a key (the "
                                            "packages it made would no longer open)");
        if (errno != ENOENT)
            return Fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
    }
    std::string error;
    auto pair = Tools::PackageKeyPair::Generate(bits, &error);
    if (!pair) return Fail(error);
    if (!pair->SavePrivate(privatePath, &error, false)) return Fail(error);
    if (!pair->SavePublic(publicPath, &error, false)) {
        // Half a pair is no key: the private half made just now goes again.
        ::unlink(privatePath);
        return Fail(error);
    }
    return 0;
}

int Pack(const char* privatePath, const char* folder, const char* archive) {
    std::string error;
    auto pair = Tools::PackageKeyPair::LoadPrivate(privatePath, &error);
    if (!pair) return Fail(error);
    Tools::PackageWriter writer;
    // The archive may lie in the folder it packs, as a game's does: it never packs itself.
    const bool added = writer.AddFolder(folder, &error, archive);
    for (const std::string& left : writer.LeftOut())
        std::fprintf(stderr, "vlpk: left out %s\n", left.c_str());
    if (!added) return Fail(error);
    if (writer.GetFileCount() == 0) return Fail(std::string("no files in ") + folder);
    if (!writer.Write(archive, *pair, &error)) return Fail(error);
    return 0;
}

bool MountOne(VL4::PackageSet& set, const char* publicPath, const char* archive) {
    auto key = VL4::PackageKey::Load(publicPath);
    if (!key) {
        Fail(std::string("not a usable public key: ") + publicPath);
        return false;
    }
    if (!set.Mount(archive, key)) {
        Fail(std::string("cannot mount ") + archive);
        return false;
    }
    return true;
}

int List(const char* publicPath, const char* archive) {
    VL4::PackageSet set;
    if (!MountOne(set, publicPath, archive)) return 1;
    // Archives hold hashed paths only: each file shows as its path hash, each listed folder
    // as its folder hash with the names under it.
    std::printf("%zu files\n", set.GetEntryCount());
    for (const auto& [key, entry] : set.GetIndex())
        std::printf("file 0x%08X size %u content 0x%08X\n", 0u - entry.key, entry.size,
                    entry.contentHash);
    std::printf("%zu folders\n", set.GetDirectories().size());
    for (const auto& [hash, names] : set.GetDirectories()) {
        std::printf("folder 0x%08X\n", hash);
        for (const std::string& name : names)
            std::printf("  %s\n", name.c_str());
    }
    return 0;
}

int Cat(const char* publicPath, const char* archive, const char* path) {
    VL4::PackageSet set;
    if (!MountOne(set, publicPath, archive)) return 1;
    VL4::PackageFileReader reader;
    if (!reader.OpenWithSet(path, &set)) return Fail(std::string("no entry ") + path);
    static char block[1 << 16];
    for (;;) {
        reader.Read(block, sizeof block);
        std::uint32_t n = reader.GetLastRead();
        if (n == 0) break;
        if (std::fwrite(block, 1, n, stdout) != n) return Fail("cannot write the output");
    }
    if (reader.IsRefused()) return 1; // the reader said why

    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

int Hash(const char* path) {
    std::printf("0x%08X\n", VL4::HashPath(path, static_cast<std::uint32_t>(std::min<std::size_t>(
                                                    std::strlen(path), VL4::MaxPathLength))));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Tools::FailWritesPastTheFileSizeLimit();
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "--help" && argc == 2) {
        std::fputs(kUsage, stdout);
        std::fputs(kCommands, stdout);
        return 0;
    }
    if (command == "keygen" && (argc == 4 || argc == 5))
        return Keygen(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (command == "pack" && argc == 5) return Pack(argv[2], argv[3], argv[4]);
    if (command == "list" && argc == 4) return List(argv[2], argv[3]);
    if (command == "cat" && argc == 5) return Cat(argv[2], argv[3], argv[4]);
    if (command == "hash" && argc == 3) return Hash(argv[1 + 1]);
    return Usage();
}
