#include "port/os/CodePage.h"

#include <cerrno>
#include <iconv.h>

namespace port::os {

std::string Cp932ToUtf8(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter, plain ASCII is still right; the rest is marked.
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
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a lead byte cut off at the end: skip one byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace port::os
