/*
 * Converts UTF-8 through iconv in chunks of 256 output bytes, writing '?' for what will not
 * convert and carrying on, so a caller never sees a failure. Without a converter, ASCII is kept
 * and other bytes are marked.
 */
#include "port/os/Utf8Text.h"

#include <cerrno>
#include <iconv.h>

namespace port::os {

std::string Utf8ToCp932(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : text)
            out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // E2BIG only means that the chunk buffer is full. iconv has moved in and inLeft forward,
        // so the next round resumes there.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // Skip the whole character that did not convert: its lead byte and any continuation
        // bytes after it.
        out += '?';
        ++in;
        --inLeft;
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
            ++in;
            --inLeft;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace port::os
