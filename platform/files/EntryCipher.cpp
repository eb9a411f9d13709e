#include "platform/files/EntryCipher.h"

#include "platform/files/ByteOrder.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace VL4 {
namespace {

constexpr std::uint32_t kPositionMul = 0x9E3779B1u;
constexpr std::uint32_t kMul1 = 0x21F0AAADu;
constexpr std::uint32_t kMul2 = 0x735A2D97u;
constexpr std::uint32_t kWindowSalt = 0x5BD1E995u;

// Turns x from the four stored bytes before a position into the keystream word before its last
// fold, for a scalar or for every lane of a vector. positionTerm is (position + key[1]) times
// kPositionMul. (References, so vectors never cross a call by value.)
template <class T>
[[gnu::always_inline]] inline void Scramble(const std::uint32_t* key, T& x, const T& positionTerm) {
    x ^= key[0];
    x ^= positionTerm;
    x ^= x >> 16;
    x *= kMul1;
    x ^= x >> 15;
    x *= kMul2;
    x ^= x >> 15;
    x += key[2];
}

// One keystream byte from the key, the position and the four stored bytes before it.
inline std::uint8_t KeyByte(const std::uint32_t* key, std::uint32_t p, std::uint32_t window) {
    std::uint32_t x = window;
    Scramble(key, x, (p + key[1]) * kPositionMul);
    return static_cast<std::uint8_t>((x ^ (x >> 24)) ^ (key[3] >> ((p & 3u) * 8)));
}

// Deciphers stored[i] into out[i] for lo <= i < hi, highest first, where 4 <= lo and p0 is the
// entry position of stored[0]: going down, the stored bytes a keystream byte needs are still in
// place when out is stored itself.
void BytesDown(const std::uint32_t* key, std::uint32_t p0, const std::uint8_t* stored,
               std::uint8_t* out, std::size_t lo, std::size_t hi) {
    for (std::size_t i = hi; i-- > lo;)
        out[i] =
            stored[i] ^ KeyByte(key, p0 + static_cast<std::uint32_t>(i), LoadU32LE(stored + i - 4));
}

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::uint32_t U32x16 __attribute__((vector_size(64)));
typedef std::uint8_t U8x64 __attribute__((vector_size(64)));

// Byte picks for two-vector shuffles of 64-byte vectors (indices 64 and up name the second
// vector), which gather the keystream bytes of four vectors of words. Pairs: word k of the
// result holds byte 0 of word k of the first vector, of the second, then byte 3 of each.
// Lows: bytes 0 and 1 of word k of the first vector, then of the second; highs: bytes 2, 3.
// The picks are constants of the shuffle itself, the form both GCC and clang take.
enum class Pick { Pairs, Lows, Highs };

constexpr int BytePick(Pick pick, int i) {
    const int w = i / 4 * 4;
    const int pairs[4] = {w, 64 + w, w + 3, 64 + w + 3};
    const int lows[4] = {w, w + 1, 64 + w, 64 + w + 1};
    const int highs[4] = {w + 2, w + 3, 64 + w + 2, 64 + w + 3};
    return pick == Pick::Pairs ? pairs[i % 4] : pick == Pick::Lows ? lows[i % 4] : highs[i % 4];
}

// Through references, like the other vector helpers: a 64-byte vector passed or returned by
// value changes the calling convention in code built without AVX-512.
template <Pick pick, std::size_t... I>
[[gnu::always_inline]] inline void ShuffleBytes(const U8x64& a, const U8x64& b, U8x64& out,
                                                std::index_sequence<I...>) {
    out = __builtin_shufflevector(a, b, BytePick(pick, static_cast<int>(I))...);
}

template <Pick pick>
[[gnu::always_inline]] inline void ShuffleBytes(const U8x64& a, const U8x64& b, U8x64& out) {
    ShuffleBytes<pick>(a, b, out, std::make_index_sequence<64>{});
}

// Deciphers `blocks` runs of as many 32-bit words as V has lanes from stored into out, the last
// run first (so out may be stored itself). stored points at a word whose entry position is p0
// and has the four stored bytes before it. Lane k of a run holds word k; the four bytes of a
// word are worked out one byte offset j at a time over all lanes, so every lane of step j shares
// the position's low two bits. The four stored bytes before byte j of every word are one
// unaligned load, j bytes past the run's window.
// With byteShuffles (64-byte vectors only), the keystream byte of each word, byte 0 of its
// folded word against byte 3, is gathered by byte shuffles instead of shifts and masks.
template <class V, bool byteShuffles = false>
[[gnu::always_inline]] inline void DecipherRuns(const std::uint32_t* key, std::uint32_t p0,
                                                const std::uint8_t* stored, std::uint8_t* out,
                                                std::size_t blocks) {
    constexpr std::uint32_t lanes = sizeof(V) / 4;
    constexpr std::uint32_t runBytes = 4 * lanes;
    // Copies, so the loop never reloads them for fear the data overlaps the key.
    const std::uint32_t k[3] = {key[0], key[1], key[2]};
    V laneOffset;
    for (std::uint32_t i = 0; i < lanes; ++i)
        laneOffset[i] = 4 * i;
    // (position + key[1]) * kPositionMul for byte j of every word of the last run; each run
    // down subtracts the same step.
    const std::uint32_t lastRun = p0 + static_cast<std::uint32_t>(blocks - 1) * runBytes;
    V positionTerm[4];
    for (std::uint32_t j = 0; j < 4; ++j)
        positionTerm[j] = (laneOffset + (lastRun + j + k[1])) * kPositionMul;
    // The last folds' key bytes for the four bytes of a word, as one word: key[3] turned so
    // that byte j holds the key byte of position p0 + j.
    const std::uint32_t turn = (p0 & 3u) * 8;
    const std::uint32_t wordKey = turn ? (key[3] >> turn) | (key[3] << (32 - turn)) : key[3];
    const std::uint32_t step = runBytes * kPositionMul;
    for (std::size_t b = blocks; b-- > 0;) {
        const std::uint8_t* at = stored + b * runBytes;
        V x[4];
#pragma GCC unroll 4
        for (std::uint32_t j = 0; j < 4; ++j) {
            std::memcpy(&x[j], at - 4 + j, sizeof x[j]);
            Scramble(k, x[j], positionTerm[j]);
            if constexpr (!byteShuffles) x[j] ^= x[j] >> 24;
            positionTerm[j] -= step;
        }
        V stream;
        if constexpr (byteShuffles) {
            const U8x64 b0 = (U8x64)x[0], b1 = (U8x64)x[1], b2 = (U8x64)x[2], b3 = (U8x64)x[3];
            U8x64 p01, p23, lows, highs;
            ShuffleBytes<Pick::Pairs>(b0, b1, p01);
            ShuffleBytes<Pick::Pairs>(b2, b3, p23);
            ShuffleBytes<Pick::Lows>(p01, p23, lows);
            ShuffleBytes<Pick::Highs>(p01, p23, highs);
            stream = (V)(lows ^ highs);
        } else {
            stream = (x[0] & 0xFFu) | ((x[1] & 0xFFu) << 8) | ((x[2] & 0xFFu) << 16) | (x[3] << 24);
        }
        V word;
        std::memcpy(&word, at, sizeof word);
        word ^= stream ^ wordKey;
        std::memcpy(out + b * runBytes, &word, sizeof word);
    }
}

using RunsFn = void (*)(const std::uint32_t*, std::uint32_t, const std::uint8_t*, std::uint8_t*,
                        std::size_t);

void Runs128(const std::uint32_t* key, std::uint32_t p0, const std::uint8_t* stored,
             std::uint8_t* out, std::size_t n) {
    DecipherRuns<U32x4>(key, p0, stored, out, n);
}

[[gnu::target("avx2")]] void Runs256(const std::uint32_t* key, std::uint32_t p0,
                                     const std::uint8_t* stored, std::uint8_t* out, std::size_t n) {
    DecipherRuns<U32x8>(key, p0, stored, out, n);
}

[[gnu::target("avx512f,avx512bw")]] void Runs512(const std::uint32_t* key, std::uint32_t p0,
                                                 const std::uint8_t* stored, std::uint8_t* out,
                                                 std::size_t n) {
    DecipherRuns<U32x16>(key, p0, stored, out, n);
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void Runs512Shuffled(const std::uint32_t* key,
                                                                    std::uint32_t p0,
                                                                    const std::uint8_t* stored,
                                                                    std::uint8_t* out,
                                                                    std::size_t n) {
    DecipherRuns<U32x16, true>(key, p0, stored, out, n);
}

bool Supported(EntryCipher::Kernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
    case EntryCipher::Kernel::Bytewise:
    case EntryCipher::Kernel::Vector128:
        return true;
    case EntryCipher::Kernel::Vector256:
        return __builtin_cpu_supports("avx2");
    case EntryCipher::Kernel::Vector512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case EntryCipher::Kernel::Vector512Shuffled:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

EntryCipher::Kernel Best() {
    for (auto k : {EntryCipher::Kernel::Vector512Shuffled, EntryCipher::Kernel::Vector512,
                   EntryCipher::Kernel::Vector256})
        if (Supported(k)) return k;
    return EntryCipher::Kernel::Vector128;
}

std::atomic<EntryCipher::Kernel>& CurrentKernel() {
    static std::atomic<EntryCipher::Kernel> kernel{Best()};
    return kernel;
}

} // namespace

EntryCipher::EntryCipher(const std::uint8_t (&keyMaterial)[KeySize]) {
    for (int i = 0; i < 4; ++i)
        m_key[i] = LoadU32LE(keyMaterial + 4 * i);
    Restart(0, nullptr, 0);
}

void EntryCipher::Restart(std::uint32_t p, const std::uint8_t* stored, std::size_t storedCount) {
    // Before the entry's first byte the window holds a word drawn from the key.
    std::uint32_t window = m_key[3] ^ kWindowSalt;
    if (storedCount > 4) {
        stored += storedCount - 4;
        storedCount = 4;
    }
    for (std::size_t i = 0; i < storedCount; ++i)
        window = (window >> 8) | std::uint32_t(stored[i]) << 24;
    m_window = window;
    m_position = p;
}

EntryCipher::Kernel EntryCipher::GetKernel() {
    return CurrentKernel().load(std::memory_order_relaxed);
}

bool EntryCipher::SetKernel(Kernel kernel) {
    if (!Supported(kernel)) return false;
    CurrentKernel().store(kernel, std::memory_order_relaxed);
    return true;
}

void EntryCipher::Decipher(std::uint8_t* data, std::size_t count) {
    DecipherTo(data, data, count);
}

void EntryCipher::DecipherTo(const std::uint8_t* stored, std::uint8_t* out, std::size_t count) {
    const Kernel kernel = GetKernel();
    RunsFn runs = kernel == Kernel::Vector512Shuffled ? Runs512Shuffled
                  : kernel == Kernel::Vector512       ? Runs512
                  : kernel == Kernel::Vector256       ? Runs256
                                                      : Runs128;
    const std::size_t runBytes =
        kernel == Kernel::Vector512Shuffled || kernel == Kernel::Vector512 ? 64
        : kernel == Kernel::Vector256                                      ? 32
                                                                           : 16;
    // Short reads (typed reads, lines) gain nothing from the set-up.
    if (kernel == Kernel::Bytewise || count < 4 + runBytes) {
        if (out != stored && count) std::memcpy(out, stored, count);
        DecipherBytewise(out, count);
        return;
    }
    const std::uint32_t p = m_position;
    // The stored bytes the first four keystream bytes need come partly from the window; keep
    // them, and the window for what follows this read, before anything is overwritten.
    std::uint8_t head[8];
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<std::uint8_t>(m_window >> (8 * i));
    std::memcpy(head + 4, stored, 4);
    const std::uint32_t nextWindow = LoadU32LE(stored + count - 4);

    // From the end down, so every keystream byte still finds the stored bytes before it.
    const std::size_t blocks = (count - 4) / runBytes;
    const std::size_t bulkEnd = 4 + blocks * runBytes;
    BytesDown(m_key, p, stored, out, bulkEnd, count);
    runs(m_key, p + 4, stored + 4, out + 4, blocks);
    for (std::size_t i = 4; i-- > 0;)
        out[i] =
            head[4 + i] ^ KeyByte(m_key, p + static_cast<std::uint32_t>(i), LoadU32LE(head + i));

    m_window = nextWindow;
    m_position = p + static_cast<std::uint32_t>(count);
}

void EntryCipher::DecipherBytewise(std::uint8_t* data, std::size_t count) {
    std::uint32_t window = m_window;
    std::uint32_t p = m_position;
    for (std::size_t i = 0; i < count; ++i, ++p) {
        std::uint8_t c = data[i];
        data[i] = c ^ KeyByte(m_key, p, window);
        window = (window >> 8) | std::uint32_t(c) << 24;
    }
    m_window = window;
    m_position = p;
}

void EntryCipher::Advance(const std::uint8_t* stored, std::size_t count) {
    const std::size_t keep = count < 4 ? count : 4;
    std::uint32_t window = m_window;
    for (std::size_t i = count - keep; i < count; ++i)
        window = (window >> 8) | std::uint32_t(stored[i]) << 24;
    m_window = window;
    m_position += static_cast<std::uint32_t>(count);
}

void EntryCipher::Encipher(std::uint8_t* data, std::size_t count) {
    std::uint32_t window = m_window;
    std::uint32_t p = m_position;
    for (std::size_t i = 0; i < count; ++i, ++p) {
        std::uint8_t c = data[i] ^ KeyByte(m_key, p, window);
        data[i] = c;
        window = (window >> 8) | std::uint32_t(c) << 24;
    }
    m_window = window;
    m_position = p;
}

} // namespace VL4
