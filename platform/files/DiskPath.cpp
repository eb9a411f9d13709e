#include "platform/files/DiskPath.h"

#include <cerrno>
#include <iconv.h>

namespace VL4 {
namespace {

bool AllAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Converts with iconv; false when the input is not valid in the source encoding.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0) return false;
    out.resize(out.size() - dstLeft);
    return true;
}

} // namespace

std::string ToDiskPath(std::string_view path) {
    std::string out;
    if (AllAscii(path) || !Convert("UTF-8", "CP932", path, out)) out.assign(path);
    // After conversion a '\' can only be a separator: UTF-8 never uses 0x5C inside a character.
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string FromDiskPath(std::string_view path) {
    std::string out;
    if (AllAscii(path) || !Convert("CP932", "UTF-8", path, out)) out.assign(path);
    return out;
}

} // namespace VL4
