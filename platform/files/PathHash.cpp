/*
 * Turns game paths into the 32-bit numbers that the package index and directory listings are
 * looked up by. File and directory hashes both run over the output of NormalizePath, so spellings
 * that differ in ASCII case or slash direction meet in one value. The two then fold high bytes
 * differently, so their results are not interchangeable. A result of 0 stands for a null, empty or
 * over-long path.
 */
#include "platform/files/PathHash.h"

#include "port/os/CodePage.h"

#include <cstring>

namespace VL4 {
namespace {

// The eight letters after '?' as a hash value; false when they are not all 'g'..'v'.
bool ParseNamedHash(const char* digits, std::uint32_t* value) {
    std::uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        char c = digits[i];
        if (c < 'g' || c > 'v') return false;
        // The first letter lands in the top four bits: "gggggggv" gives 0x0000000F.
        v = (v << 4) | std::uint32_t(c - 'g');
    }
    *value = v;
    return true;
}

} // namespace

std::uint32_t NormalizePath(char* destination, const char* path, std::uint32_t length) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (port::os::IsLeadByte(c, port::os::LeadBytes::Through0xFF)) {
            destination[out++] = path[i];
            // A trail byte may equal '\' or a capital letter, so it must skip the cases below.
            if (i + 1 < length) destination[out++] = path[++i];
        } else if (c >= 0x80) {
            destination[out++] = path[i];
        } else if (IsPathSeparator(path[i])) {
            // Takes at most one extra separator: "a///b" keeps two.
            if (i + 1 < length && IsPathSeparator(path[i + 1])) ++i;
            destination[out++] = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            destination[out++] = static_cast<char>(c - 'A' + 'a');
        } else {
            destination[out++] = path[i];
        }
    }
    return out;
}

std::uint32_t HashPath(const char* path, std::uint32_t length, std::uint32_t state) {
    if (!path || length == 0 || length >= MaxPathLength) return 0;
    std::uint32_t named;
    if (length >= 9 && path[0] == '?' && ParseNamedHash(path + 1, &named)) {
        // Returned here because an empty rest would hash to 0.
        if (length == 9) return named;
        return HashPath(path + 9, length - 9, named);
    }
    char normal[MaxPathLength];
    std::uint32_t n = NormalizePath(normal, path, length);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Bytes are taken as signed: high bytes fold in sign-extended.
        std::uint32_t b = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(static_cast<signed char>(normal[i])));
        // Byte 0x83 enters as 0xFFFFFF83, flipping the upper bits too.
        state = (state ^ b) * 16777619u;
    }
    return state;
}

std::uint32_t HashFilePath(const char* path) {
    if (!path) return 0;
    std::size_t n = std::strlen(path);
    if (n > 1 && path[0] == '.' && IsPathSeparator(path[1])) {
        path += 2;
        n -= 2;
    }
    // Checked before the length is narrowed to 32 bits.
    if (n >= MaxPathLength) return 0;
    return HashPath(path, static_cast<std::uint32_t>(n));
}

std::uint32_t HashDirectoryPath(const char* path, std::uint32_t length) {
    if (!path || length == 0 || length >= MaxPathLength) return 0;
    char normal[MaxPathLength + 1];
    std::uint32_t n = NormalizePath(normal, path, length);
    if (n == 0 || normal[n - 1] != '\\') {
        // A 259-byte normalised path passes only if it already ends in '\'.
        if (n + 1 >= MaxPathLength) return 0;
        normal[n++] = '\\';
    }
    std::uint32_t state = PathHashBasis;
    for (std::uint32_t i = 0; i < n; ++i)
        state = (state ^ static_cast<unsigned char>(normal[i])) * 16777619u;
    return state;
}

} // namespace VL4
