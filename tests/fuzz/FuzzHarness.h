#pragma once
// What every harness of tests/fuzz shares. A harness defines LLVMFuzzerTestOneInput and
// FuzzSeeds; the replay runner (ReplayMain.cpp) or libFuzzer's own main drives it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace KstFuzz {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
    std::string name;
    Bytes bytes;
};

// A harness's own check failed (or its fixed setup did not come about): says what on stderr and
// aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);

// A seed whose first byte holds the harness's options, the file following it.
Seed Prefixed(const std::string& name, std::uint8_t first, const Bytes& file);

// The harness's seed corpus, made with the project's own writers (or byte by byte).
// sourceDir is the source tree when known (empty otherwise), for seeds made from project files.
std::vector<Seed> FuzzSeeds(const std::string& sourceDir);

// Takes the input apart from the front; reads past the end give zeros and empty spans.
class InputCursor {
public:
    InputCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint16_t U16() { return std::uint16_t(U8() | U8() << 8); }
    std::uint32_t U32() { return U16() | std::uint32_t(U16()) << 16; }
    // Up to n bytes (fewer when the input ends).
    Bytes Take(std::size_t n);
    Bytes Rest() { return Take(Left()); }
    std::size_t Left() const { return m_size - m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Little-endian appends, for seeds written byte by byte.
void PutU16(Bytes& out, std::uint16_t v);
void PutU32(Bytes& out, std::uint32_t v);
void PutText(Bytes& out, const std::string& text);

// A folder of this process under the system's temporary folder, removed at exit; harnesses
// hand path-based readers their input as a file in it.
const std::string& ScratchFolder();
// Writes bytes to name inside the scratch folder and returns its path.
std::string ScratchFile(const std::string& name, const Bytes& bytes);
// Makes the scratch folder the current directory, and with it the game folder, the only place
// the project's savers write to.
void EnterScratchFolder();

// Checksum repairs, applied before the bytes reach a reader so that mutations get past the
// checks and into the decoders. Each walks what it recognises and leaves the rest alone.
void FixPngCrcs(Bytes& png);
void FixOggCrcs(Bytes& ogg);

// A package index block holding the payload, sealed with the test key (or, with raw, the whole
// block as given, padding and all). Sealing is slow, so blocks are kept for the inputs after.
const Bytes& SealedBlock(const Bytes& block, bool raw = false);

// A package archive of one entry, its index sealed with the test key.
Bytes SingleEntryArchive(const std::string& path, const Bytes& contents);

// zlib stream of the bytes (the project's one-call compressor).
Bytes Compress(const Bytes& plain);

} // namespace KstFuzz
