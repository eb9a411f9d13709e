/*
 * Converts whole strings between UTF-16 and code page 932 through one shared iconv loop, and gives
 * up on the first character that has no counterpart. UTF-16 passes through as little-endian bytes,
 * split and rebuilt by hand, so the host's byte order does not matter.
 */
#include "port/os/WideText.h"

#include <iconv.h>

#include <cstdint>

#include <vector>

namespace port::os {

namespace {

bool Convert(const char* to, const char* from, const char* in, std::size_t inBytes,
             std::string* out) {
    out->clear();
    if (inBytes == 0) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // A one-byte character grows to two bytes of UTF-16, so doubling covers the worst case: 3
    // bytes in get 22 bytes of room.
    std::vector<char> buffer(inBytes * 2 + 16);
    char* src = const_cast<char*>(in);
    std::size_t left = inBytes;
    bool ok = true;
    while (left > 0) {
        char* dst = buffer.data();
        std::size_t room = buffer.size();
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buffer.data(), std::size_t(dst - buffer.data()));
        // A failing call may still have converted the text before the bad character. The next call
        // then yields nothing and ends the loop.
        if (r == std::size_t(-1) && dst == buffer.data()) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok) out->clear();
    return ok;
}

} // namespace

bool Utf16ToCp932(std::u16string_view text, std::string* out) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return Convert("CP932", "UTF-16LE", bytes.data(), bytes.size(), out);
}

bool Cp932ToUtf16(std::string_view text, std::u16string* out) {
    out->clear();
    std::string bytes;
    if (!Convert("UTF-16LE", "CP932", text.data(), text.size(), &bytes)) return false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out->push_back(char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    return true;
}

} // namespace port::os
