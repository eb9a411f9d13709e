/*
 * Turns bytes into Base64 text and back. Both directions share one alphabet: encoding indexes it
 * with six-bit values, and decoding looks characters up in a reverse table built from it at
 * compile time. Each direction gathers 24 bits at a time in a group and finishes an incomplete
 * last group after its loop.
 */
#include "mise/resource/Base64.h"

#include <array>

namespace Mise {
namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeValues() {
    std::array<std::int8_t, 256> values{};
    // Zero is the value of 'A', so bytes outside the alphabet need a mark of their own.
    for (auto& v : values)
        v = -1;
    // Stopping at 64 leaves out the array's terminating zero, which keeps its -1.
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(Alphabet[i])] = std::int8_t(i);
    return values;
}
constexpr std::array<std::int8_t, 256> Values = MakeValues();

} // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += Alphabet[group >> 18 & 63];
        out += Alphabet[group >> 12 & 63];
        out += Alphabet[group >> 6 & 63];
        out += Alphabet[group & 63];
    }
    if (const std::size_t left = size - i; left > 0) {
        // The missing bytes count as zero bits: the single byte 0x4D makes the group 0x4D0000,
        // whose first two sixes are 19 and 16, giving "TQ==".
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        if (left == 2) group |= std::uint32_t(data[i + 1]) << 8;
        out += Alphabet[group >> 18 & 63];
        out += Alphabet[group >> 12 & 63];
        out += left == 2 ? Alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int have = 0;
    for (const char c : text) {
        if (c == '=' && have >= 2) break;
        // Where char is signed, a byte above 127 would be a negative index without the cast.
        const int v = Values[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        group = group << 6 | std::uint32_t(v);
        if (++have == 4) {
            out.push_back(std::uint8_t(group >> 16));
            out.push_back(std::uint8_t(group >> 8));
            out.push_back(std::uint8_t(group));
            group = 0;
            have = 0;
        }
    }
    // Two characters carry one byte, three carry two.
    if (have == 2) {
        // Twelve bits are held and the low four are filler: "TQ" gives 19 * 64 + 16 = 1232, and
        // 1232 >> 4 is 0x4D again.
        out.push_back(std::uint8_t(group >> 4));
    } else if (have == 3) {
        out.push_back(std::uint8_t(group >> 10));
        out.push_back(std::uint8_t(group >> 2));
    }
    return out;
}

} // namespace Mise
