#include "port/os/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace port::os {
namespace {

struct Encoding {
    const char* name;      // iconv's name; "CP932", not "SHIFT_JIS", which lacks the
                           // vendor rows the data uses
    std::string_view mark; // stands for a character that does not convert
    std::size_t unit;      // bytes a code unit
};

constexpr Encoding kCp932{"CP932", "?", 1};
constexpr Encoding kUtf8{"UTF-8", "\xEF\xBF\xBD", 1};
constexpr Encoding kUtf16{"UTF-16LE", "\xFD\xFF", 2};

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The bytes of the source character at `p` that did not convert, so that Mark replaces the
// character whole. A bad CP932 lead byte goes alone: the byte after it may be a character.
std::size_t BadCharacterLength(const Encoding& from, const char* p, std::size_t left) {
    if (&from == &kUtf8) {
        std::size_t n = 1;
        while (n < left && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80)
            ++n;
        return n;
    }
    if (&from == &kUtf16) {
        if (left < 2) return left;
        const auto unitAt = [p](std::size_t i) {
            return static_cast<std::uint16_t>(static_cast<unsigned char>(p[i]) |
                                              static_cast<unsigned char>(p[i + 1]) << 8);
        };
        const bool pair =
            left >= 4 && (unitAt(0) & 0xFC00) == 0xD800 && (unitAt(2) & 0xFC00) == 0xDC00;
        return pair ? 4 : 2;
    }
    return 1;
}

// The result for text that did not convert when nothing is to be marked.
bool Unconverted(const Encoding& from, const Encoding& to, std::string_view in, BadText bad,
                 std::string& out) {
    if (bad == BadText::KeepInput && from.unit == to.unit) {
        out.assign(in);
        return true;
    }
    out.clear();
    return false;
}

// Without iconv on the system: ASCII code units come through, each other unit is marked.
bool ConvertAsciiOnly(const Encoding& from, const Encoding& to, std::string_view in, BadText bad,
                      std::string& out) {
    if (bad != BadText::Mark) return Unconverted(from, to, in, bad, out);
    for (std::size_t i = 0; i + from.unit <= in.size(); i += from.unit) {
        bool ascii = static_cast<unsigned char>(in[i]) < 0x80;
        for (std::size_t k = 1; k < from.unit; ++k)
            ascii = ascii && in[i + k] == 0;
        out += ascii ? in[i] : '?';
        out.append(to.unit - 1, '\0');
    }
    return true;
}

bool Convert(const Encoding& from, const Encoding& to, std::string_view in, BadText bad,
             std::string& out) {
    out.clear();
    if (in.empty()) return true;
    // CP932 and UTF-8 agree on ASCII, which most paths are: no converter needed.
    if (from.unit == 1 && to.unit == 1 && IsAscii(in)) {
        out.assign(in);
        return true;
    }
    iconv_t cd = iconv_open(to.name, from.name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return ConvertAsciiOnly(from, to, in, bad, out);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    bool converted = true;
    char buffer[256];
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a character cut off at the end.
        if (bad != BadText::Mark) {
            converted = false;
            break;
        }
        out += to.mark;
        const std::size_t skip = BadCharacterLength(from, src, srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return converted || Unconverted(from, to, in, bad, out);
}

} // namespace

bool Cp932ToUtf8(std::string_view text, std::string* out, BadText bad) {
    return Convert(kCp932, kUtf8, text, bad, *out);
}

bool Utf8ToCp932(std::string_view text, std::string* out, BadText bad) {
    return Convert(kUtf8, kCp932, text, bad, *out);
}

char32_t Utf8CodePoint(std::string_view c) {
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(c[i])); };
    const std::size_t n = c.size();
    if (n == 2) return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    if (n == 3) return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    if (n == 4)
        return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
               (byte(3) & 0x3Fu);
    return n > 0 ? byte(0) : 0;
}

bool IsUtf8(std::string_view text) {
    if (IsAscii(text)) return true;
    // Every character UTF-8 can spell has a UTF-16 form: only bytes that are no UTF-8 fail.
    std::string scratch;
    return Convert(kUtf8, kUtf16, text, BadText::Fail, scratch);
}

bool Cp932ToUtf16(std::string_view text, std::u16string* out, BadText bad) {
    out->clear();
    std::string bytes;
    const bool ok = Convert(kCp932, kUtf16, text, bad, bytes);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out->push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    return ok;
}

bool Utf16ToCp932(std::u16string_view text, std::string* out, BadText bad) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return Convert(kUtf16, kCp932, bytes, bad, *out);
}

} // namespace port::os
