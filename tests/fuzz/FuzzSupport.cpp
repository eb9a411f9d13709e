/*
 * Builds the bytes that harnesses feed to the engine and keeps the files they need on disk. Small
 * writers append little-endian values to a growing buffer, and the two checksum passes rewrite
 * mutated PNG and Ogg data in place so that it gets past CRC tests. The archive builder joins
 * these pieces: it packs records, has each one sealed through a cache that lives across runs, then
 * appends the enciphered contents. Scratch files go to one temporary folder, made on first use and
 * removed at normal exit. Set-up errors abort the process.
 */
#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/CompressBuffer.h"
#include "platform/files/EntryCipher.h"
#include "platform/files/PathHash.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"

#include <ogg/ogg.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace KstFuzz {

// Never fails at the end of the input: with 3 bytes left, Take(8) returns those 3 and a further
// call returns none. Callers must therefore use the size of the result, not the size they asked
// for.
Bytes InputCursor::Take(std::size_t n) {
    if (n > Left()) n = Left();
    Bytes out(m_data + m_at, m_data + m_at + n);
    m_at += n;
    return out;
}

// Aborts instead of exiting so that a fuzzer records the input as a crash. No destructors run, so
// the scratch folder stays on disk.
void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

Seed Prefixed(const std::string& name, std::uint8_t first, const Bytes& file) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), file.begin(), file.end());
    return {name, bytes};
}

// Shifting makes the order low byte first on any host: 0x1234 is appended as 34 12.
void PutU16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

// The low half goes first, so 0x11223344 becomes 44 33 22 11.
void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, std::uint16_t(v));
    PutU16(out, std::uint16_t(v >> 16));
}

// Appends the characters alone, with neither a length nor a terminating zero.
void PutText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        // In the current directory: the game folder, the only place the engine saves to.
        std::string pattern = (std::filesystem::current_path() / "kst-fuzz-XXXXXX").string();
        // mkdtemp overwrites the X characters in its argument, so the real name exists only after
        // this call and is copied to the member below.
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        // With an error code, a failed removal is ignored; an exception leaving a destructor would
        // end the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

// The working directory is read only on the first call and the stored path is absolute, so it
// still holds after EnterScratchFolder has moved the process.
const std::string& ScratchFolder() {
    static Scratch scratch;
    return scratch.path;
}

// The same name gives the same path in every run, so a harness reuses one file instead of adding
// one per input.
std::string ScratchFile(const std::string& name, const Bytes& bytes) {
    std::string path = ScratchFolder() + "/" + name;
    if (!TestSupport::WriteBytes(path, bytes)) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

void EnterScratchFolder() {
    if (::chdir(ScratchFolder().c_str()) != 0) {
        std::perror(ScratchFolder().c_str());
        std::abort();
    }
}

void FixPngCrcs(Bytes& png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return;
    std::size_t at = 8;
    // The offset never passes the end, so the subtraction cannot wrap. Twelve bytes are the
    // smallest chunk: length, type and CRC with no data.
    while (png.size() - at >= 12) {
        const std::uint64_t length = BigEndian32(png.data() + at);
        // Comparing with what is left avoids adding a huge length to the offset. For a 33-byte
        // file holding one chunk of length 13, 33 - 8 - 12 = 13 just fits; a length of 14 stops
        // the walk and leaves the rest unchanged.
        if (length > png.size() - at - 12) return;
        // A PNG checksum covers the chunk's type and data but not its length field.
        const std::size_t covered = 4 + std::size_t(length);
        const std::uint32_t crc =
            std::uint32_t(crc32(0, png.data() + at + 4, static_cast<uInt>(covered)));
        std::uint8_t* out = png.data() + at + 4 + covered;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        at += 12 + std::size_t(length);
    }
}

void FixOggCrcs(Bytes& ogg) {
    std::size_t at = 0;
    // Stops at the first bytes that do not begin a page; it does not search for a later one.
    while (ogg.size() - at >= 27 && std::memcmp(ogg.data() + at, "OggS", 4) == 0) {
        const std::size_t segments = ogg[at + 26];
        if (ogg.size() - at - 27 < segments) return;
        // The body length is the sum of the segment table. Two entries of 255 and 10 give a
        // 29-byte header and a 265-byte body, so the next page starts 294 bytes on.
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += ogg[at + 27 + i];
        const std::size_t headerLength = 27 + segments;
        if (ogg.size() - at - headerLength < body) return;
        ogg_page page{};
        page.header = ogg.data() + at;
        page.header_len = static_cast<long>(headerLength);
        page.body = ogg.data() + at + headerLength;
        page.body_len = static_cast<long>(body);
        // The page only points into the buffer, so libogg writes the checksum straight into the
        // caller's bytes.
        ogg_page_checksum_set(&page);
        at += headerLength + body;
    }
}

// The reference stays good until a later call clears the cache, so copy the block before sealing
// many more.
const Bytes& SealedBlock(const Bytes& block, bool raw) {
    // Keyed by the block's bytes as a string: ordering byte vectors makes GCC 12 report a
    // memcmp bound inside the standard library at -O2.
    static std::map<std::pair<std::string, bool>, Bytes> cache;
    if (cache.size() > 200000) cache.clear();
    auto [it, fresh] = cache.try_emplace({std::string(block.begin(), block.end()), raw});
    if (fresh) {
        const Tools::PackageKeyPair& key = TestSupport::TestPackageKey();
        it->second = raw ? key.SealRaw(block) : key.Seal(block.data(), block.size());
    }
    return it->second;
}

Bytes SingleEntryArchive(const std::string& path, const Bytes& contents) {
    // The archive writer's layout without directory listings: no listings, one file, and the
    // file's three records; the key material is fixed so that only the size block changes.
    static const std::uint8_t keyMaterial[VL4::EntryCipher::KeySize] = {
        0x4B, 0x53, 0x54, 0x01, 0x23, 0x45, 0x67, 0x89,
        0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};
    // Unsigned negation wraps modulo 2^32: a hash of 1 gives the key 0xFFFFFFFF. All three records
    // of the file repeat this key.
    const std::uint32_t key =
        0u - VL4::HashPath(path.data(), static_cast<std::uint32_t>(path.size()));
    Bytes archive{'V', 'L', 'P', 'K', 0};
    auto seal = [&](const Bytes& payload) {
        const Bytes& block = SealedBlock(payload);
        archive.insert(archive.end(), block.begin(), block.end());
    };
    Bytes payload;
    PutU32(payload, 0);
    seal(payload);
    payload.clear();
    PutU32(payload, 1);
    seal(payload);
    payload.clear();
    PutU32(payload, key);
    PutU32(payload, static_cast<std::uint32_t>(contents.size()));
    PutU32(payload, 0);
    seal(payload);
    payload.clear();
    PutU32(payload, key);
    PutU32(payload, 0); // no content hash
    seal(payload);
    payload.clear();
    PutU32(payload, key);
    payload.insert(payload.end(), std::begin(keyMaterial), std::end(keyMaterial));
    seal(payload);
    Bytes stored = contents;
    // Enciphers a copy in place, so the stored length stays equal to the one in the size record.
    VL4::EntryCipher(keyMaterial).Encipher(stored.data(), stored.size());
    archive.insert(archive.end(), stored.begin(), stored.end());
    return archive;
}

Bytes Compress(const Bytes& plain) {
    // Room for zlib's worst case plus a margin; the buffer is then cut to the count that
    // CompressBuffer returns.
    Bytes out(compressBound(static_cast<uLong>(plain.size())) + 16);
    const std::uint32_t n =
        VL4::CompressBuffer(plain.data(), static_cast<std::uint32_t>(plain.size()), out.data(),
                            static_cast<std::uint32_t>(out.size()));
    out.resize(n);
    return out;
}

} // namespace KstFuzz
