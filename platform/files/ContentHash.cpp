#include "platform/files/ContentHash.h"

// GCC's AVX-512 intrinsics start some results from a deliberately undefined vector, which its
// own -Wmaybe-uninitialized then takes for a fault where they are inlined. Clang knows no such
// warning and would refuse the pragma.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#include <initializer_list>

namespace VL4 {
namespace {

constexpr std::uint32_t kPrime = 16777619u;

constexpr std::uint32_t Power(std::uint32_t n) {
    std::uint32_t p = 1;
    for (std::uint32_t i = 0; i < n; ++i)
        p *= kPrime;
    return p;
}

std::uint32_t Bytewise(std::uint32_t state, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        state = (state ^ data[i]) * kPrime;
    return state;
}

// Long runs, 512 bytes at a time. A step of the hash, h' = (h xor b) * prime, changes only the
// low byte s of h before the multiply: h xor b = h + d with d = (s xor b) - s. So after n bytes
// h = h0 * prime^n + the sum of d_i * prime^(n - i), whose terms are worked out side by side
// once every s_i is known. The low bytes follow their own chain, s' = ((s xor b) * 0x93) mod 256
// (0x93 = 1 + 2 + 16 + 128 is the prime's low byte), in which bit k of s' is bit k of s flipped
// by bit k of b and by what the lower bits of x = s xor b bring to column k of the multiply:
// bits k-1, k-4 and k-7 of x and the carry into that column. With the bytes cut into bit
// planes (bit k of 64 bytes in a 64-bit word), bit k of every s_i is then a running
// exclusive-or of those flips along the plane, which a carry-less multiply by all ones gives at
// once; eight rounds, one a bit, give every low byte. Eight 64-byte blocks share each vector.
constexpr std::size_t kChunk = 512;
constexpr int kSideBySide = 4;

struct Tables {
    // prime^(512 - i) for the byte at i of a chunk.
    alignas(64) std::uint32_t weight[kChunk];
    // Byte r of each word picks bit r: with the word's bytes as the matrix, the affine
    // transform turns eight bytes into their eight bit planes.
    alignas(64) std::uint8_t pick[64];
    // The bytes of each word in reverse order.
    alignas(64) std::uint8_t reverse[64];
    // Byte 8r + q from byte 8q + r: the eight bytes of each plane brought together.
    alignas(64) std::uint8_t gather[64];
    // Both, as one permutation, for the way back.
    alignas(64) std::uint8_t gatherReversed[64];

    constexpr Tables() : weight(), pick(), reverse(), gather(), gatherReversed() {
        std::uint32_t p = 1;
        for (std::size_t i = kChunk; i-- > 0;) {
            p *= kPrime;
            weight[i] = p;
        }
        for (int i = 0; i < 64; ++i) {
            const int q = i / 8, r = i % 8;
            pick[i] = static_cast<std::uint8_t>(1u << r);
            reverse[i] = static_cast<std::uint8_t>(8 * q + 7 - r);
            gather[8 * r + q] = static_cast<std::uint8_t>(8 * q + r);
        }
        for (int i = 0; i < 64; ++i)
            gatherReversed[i] = gather[reverse[i]];
    }
};

constexpr Tables kTables;

#define KST_WIDE                                                                                   \
    [[gnu::target("avx512f,avx512bw,avx512dq,avx512vbmi,gfni,vpclmulqdq"), gnu::always_inline]]

// The eight words of each of a[0..7] and the eight vectors swapped, so that word k of a[j]
// becomes word j of a[k].
KST_WIDE inline void TransposeWords(__m512i (&a)[8]) {
    __m512i u[8], v[8];
    for (int i = 0; i < 8; i += 2) {
        u[i] = _mm512_unpacklo_epi64(a[i], a[i + 1]);
        u[i + 1] = _mm512_unpackhi_epi64(a[i], a[i + 1]);
    }
    const __m512i lowPairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i highPairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    for (int i : {0, 1, 4, 5}) {
        v[i] = _mm512_permutex2var_epi64(u[i], lowPairs, u[i + 2]);
        v[i + 2] = _mm512_permutex2var_epi64(u[i], highPairs, u[i + 2]);
    }
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm512_shuffle_i64x2(v[i], v[i + 4], 0x44);
        a[i + 4] = _mm512_shuffle_i64x2(v[i], v[i + 4], 0xEE);
    }
}

// Each word: its bits, position t of plane r going to bit t of byte r (and back).
KST_WIDE inline void Planes(const __m512i& bytes, __m512i& planes) {
    const __m512i pick = _mm512_load_si512(kTables.pick);
    const __m512i reversed = _mm512_permutexvar_epi8(_mm512_load_si512(kTables.reverse), bytes);
    planes = _mm512_permutexvar_epi8(_mm512_load_si512(kTables.gather),
                                     _mm512_gf2p8affine_epi64_epi8(pick, reversed, 0));
}

KST_WIDE inline void Bytes(const __m512i& planes, __m512i& bytes) {
    const __m512i pick = _mm512_load_si512(kTables.pick);
    bytes = _mm512_gf2p8affine_epi64_epi8(
        pick, _mm512_permutexvar_epi8(_mm512_load_si512(kTables.gatherReversed), planes), 0);
}

constexpr int kXor3 = 0x96;
constexpr int kMajority = 0xE8;

// Bit plane k of x = s xor b for the 512 bytes. carry holds, in every word, bit k of the low
// byte before the chunk, and then after it; low and high the carry into column k of each
// multiply (weights 1 and 2), then out of it.
template <int k>
KST_WIDE inline void Round(const __m512i (&b)[8], __m512i (&x)[8], __m512i& carryLow,
                           __m512i& carryHigh, std::uint32_t& start) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i x1 = k >= 1 ? x[(k + 7) % 8] : zero;
    const __m512i x4 = k >= 4 ? x[(k + 4) % 8] : zero;
    const __m512i x7 = k >= 7 ? x[(k + 1) % 8] : zero;
    const __m512i flips = _mm512_ternarylogic_epi64(_mm512_ternarylogic_epi64(b[k], x1, x4, kXor3),
                                                    x7, carryLow, kXor3);
    // Running exclusive-or along each word.
    const __m512i ones = _mm512_set1_epi64(-1);
    const __m512i even = _mm512_clmulepi64_epi128(flips, ones, 0x00);
    const __m512i odd = _mm512_clmulepi64_epi128(flips, ones, 0x01);
    const __m512i through = _mm512_unpacklo_epi64(even, odd);
    // Each word starts where the one before ended: the words' parities, run through in turn.
    std::uint32_t parities = _mm512_movepi64_mask(through);
    parities ^= parities << 1;
    parities ^= parities << 2;
    parities ^= parities << 4;
    const std::uint32_t starts = ((parities << 1) ^ (0u - ((start >> k) & 1u))) & 0xFFu;
    start ^= ((parities >> 7) & 1u) << k;
    const __m512i startMask = _mm512_movm_epi64(static_cast<__mmask8>(starts));
    x[k] = _mm512_ternarylogic_epi64(_mm512_slli_epi64(through, 1), startMask, b[k], kXor3);
    if constexpr (k < 7) {
        // Column k of the multiply: x_k, x_(k-1), x_(k-4), x_(k-7) and the carry into it.
        const __m512i sum1 = _mm512_ternarylogic_epi64(x[k], x1, x4, kXor3);
        const __m512i carry1 = _mm512_ternarylogic_epi64(x[k], x1, x4, kMajority);
        const __m512i carry2 = _mm512_ternarylogic_epi64(sum1, x7, carryLow, kMajority);
        const __m512i low = _mm512_ternarylogic_epi64(carry1, carry2, carryHigh, kXor3);
        carryHigh = _mm512_ternarylogic_epi64(carry1, carry2, carryHigh, kMajority);
        carryLow = low;
    }
}

template <int quarter>
KST_WIDE inline void Term(const __m512i& mixed, const __m512i& low, const std::uint32_t* weight,
                          __m512i& sum) {
    const __m512i m = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(mixed, quarter));
    const __m512i l = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(low, quarter));
    sum = _mm512_add_epi32(
        sum, _mm512_mullo_epi32(_mm512_sub_epi32(m, l), _mm512_load_si512(weight + 16 * quarter)));
}

// Rounds of `n` chunks side by side: the chunks follow one another, and each round of a chunk
// needs only the same round of the chunk before it, so the rounds of one overlap the next ones
// of the other.
template <int n>
KST_WIDE inline void RunChunks(const std::uint8_t* data, std::uint32_t& start, __m512i& sum) {
    constexpr std::uint32_t chunkPower = Power(kChunk);
    const __m512i carry = _mm512_set1_epi32(static_cast<int>(chunkPower));
    __m512i bytes[n][8], b[n][8], x[n][8], carryLow[n], carryHigh[n];
    for (int c = 0; c < n; ++c) {
        for (int j = 0; j < 8; ++j) {
            bytes[c][j] = _mm512_loadu_si512(data + kChunk * c + 64 * j);
            Planes(bytes[c][j], b[c][j]);
        }
        TransposeWords(b[c]);
        carryLow[c] = carryHigh[c] = _mm512_setzero_si512();
    }
#define KST_ROUND(k)                                                                               \
    for (int c = 0; c < n; ++c)                                                                    \
        Round<k>(b[c], x[c], carryLow[c], carryHigh[c], start);
    KST_ROUND(0)
    KST_ROUND(1)
    KST_ROUND(2)
    KST_ROUND(3)
    KST_ROUND(4)
    KST_ROUND(5)
    KST_ROUND(6)
    KST_ROUND(7)
#undef KST_ROUND
    // Each chunk's terms on their own, then carried into the sum in turn.
    __m512i terms[n];
    for (int c = 0; c < n; ++c) {
        TransposeWords(x[c]);
        terms[c] = _mm512_setzero_si512();
        for (int j = 0; j < 8; ++j) {
            __m512i mixed;
            Bytes(x[c][j], mixed);
            // d = (s xor b) - s for each byte, s = mixed xor b.
            const __m512i low = _mm512_xor_si512(mixed, bytes[c][j]);
            const std::uint32_t* weight = kTables.weight + 64 * j;
            Term<0>(mixed, low, weight, terms[c]);
            Term<1>(mixed, low, weight, terms[c]);
            Term<2>(mixed, low, weight, terms[c]);
            Term<3>(mixed, low, weight, terms[c]);
        }
    }
    for (int c = 0; c < n; ++c)
        sum = _mm512_add_epi32(_mm512_mullo_epi32(sum, carry), terms[c]);
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vbmi,gfni,vpclmulqdq")]] std::uint32_t
Chunks512(std::uint32_t state, const std::uint8_t* data, std::size_t chunks) {
    constexpr std::uint32_t chunkPower = Power(kChunk);
    __m512i sum = _mm512_setzero_si512();
    std::uint32_t start = state & 0xFFu;
    std::uint32_t scale = 1;
    std::size_t c = 0;
    for (; c + kSideBySide <= chunks; c += kSideBySide)
        RunChunks<kSideBySide>(data + kChunk * c, start, sum);
    for (; c < chunks; ++c)
        RunChunks<1>(data + kChunk * c, start, sum);
    for (std::size_t i = 0; i < chunks; ++i)
        scale *= chunkPower;
    alignas(64) std::uint32_t lanes[16];
    _mm512_store_si512(lanes, sum);
    std::uint32_t total = 0;
    for (std::uint32_t lane : lanes)
        total += lane;
    return state * scale + total;
}

#undef KST_WIDE

bool HaveChunks512() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("gfni") && __builtin_cpu_supports("vpclmulqdq");
    }();
    return have;
}

} // namespace

std::uint32_t ContinueContentHash(std::uint32_t state, const std::uint8_t* data,
                                  std::size_t count) {
    if (count >= kChunk && HaveChunks512()) {
        const std::size_t chunks = count / kChunk;
        state = Chunks512(state, data, chunks);
        data += chunks * kChunk;
        count -= chunks * kChunk;
    }
    return Bytewise(state, data, count);
}

std::uint32_t ContinueContentHashBytewise(std::uint32_t state, const std::uint8_t* data,
                                          std::size_t count) {
    return Bytewise(state, data, count);
}

} // namespace VL4
