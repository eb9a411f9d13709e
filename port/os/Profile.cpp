#include "port/os/Profile.h"

#include "port/os/CodePage.h"
#include "port/os/TrimBlanks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace port::os {
namespace {

std::string_view Trim(std::string_view s) {
    return TrimBlanks(s, Blanks::SpacesAndEndOfFile);
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-blind for ASCII letters only; the second byte of a double-byte character is compared
// as it is, since it may lie in the range of ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(a[i]), LeadBytes::Cp932) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// The whole of a regular file of at most kMaxProfileBytes; false for anything else. A device
// or a pipe could deliver bytes without end, and opening a pipe without O_NONBLOCK waits for a
// writer.
bool ReadSettingsFile(const char* fileName, std::string& out) {
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              info.st_size <= static_cast<off_t>(kMaxProfileBytes);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // The file may have grown since it was measured.
        ok = out.size() + static_cast<std::size_t>(n) <= kMaxProfileBytes;
        if (ok) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The value of the first key named `key` in the first section named `section`; false when
// there is none.
bool FindValue(const std::string& text, std::string_view section, std::string_view key,
               std::string_view& value) {
    section = Trim(section);
    key = Trim(key);
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    // Lines before any section header belong to the section with the empty name.
    bool inSection = section.empty();
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = Trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 0) continue;
            if (inSection) return false; // the first matching section has been read through
            inSection = SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        std::size_t eq = line.find('=');
        std::string_view name = Trim(line.substr(0, eq));
        if (!SameName(name, key)) continue;
        value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return true;
    }
    return false;
}

std::uint32_t CopyOut(std::string_view text, char* out, std::uint32_t size) {
    if (!out || size == 0) return 0;
    std::size_t n = 0;
    while (n < text.size()) {
        std::size_t step =
            IsLeadByte(static_cast<unsigned char>(text[n]), LeadBytes::Cp932) ? 2 : 1;
        if (n + step > text.size()) step = 1; // a lead byte that ends the text stays
        if (n + step > size - 1) break;
        n += step;
    }
    if (n) std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<std::uint32_t>(n);
}

// The value of key in section of the file, read whole into `text`; false when the file, the
// section or the key is missing.
bool FindFileValue(const char* section, const char* key, const char* fileName, std::string& text,
                   std::string_view& value) {
    return section && key && fileName && ReadSettingsFile(fileName, text) &&
           FindValue(text, section, key, value);
}

std::string_view DefaultText(const char* defaultValue) {
    std::string_view def = defaultValue ? defaultValue : "";
    while (!def.empty() && def.back() == ' ')
        def.remove_suffix(1);
    return def;
}

// The code page 932 form of a UTF-8 value, when it has one that reads back as the same text.
bool FromUtf8(std::string_view value, std::string& out) {
    std::string back;
    return Utf8ToCp932(value, &out, BadText::Fail) && Cp932ToUtf8(out, &back, BadText::Fail) &&
           back == value;
}

} // namespace

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName) {
    std::string text;
    std::string_view value;
    if (FindFileValue(section, key, fileName, text, value)) return CopyOut(value, out, size);
    return CopyOut(DefaultText(defaultValue), out, size);
}

bool GetPrivateProfileText(const char* section, const char* key, const char* defaultValue,
                           std::string& out, std::uint32_t size, const char* fileName) {
    out.clear();
    std::string text, converted, scratch;
    std::string_view value;
    if (!FindFileValue(section, key, fileName, text, value)) {
        value = DefaultText(defaultValue);
    } else if (IsUtf8(text)) {
        if (!FromUtf8(value, converted)) return false;
        value = converted;
    } else if (!Cp932ToUtf8(value, &scratch, BadText::Fail)) {
        return false;
    }
    std::string buffer(size, '\0');
    out.assign(buffer.data(), CopyOut(value, buffer.data(), size));
    return true;
}

std::uint32_t GetPrivateProfileIntA(const char* section, const char* key, std::int32_t defaultValue,
                                    const char* fileName) {
    char buffer[64];
    if (GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, fileName) == 0)
        return static_cast<std::uint32_t>(defaultValue);
    const char* p = buffer;
    while (*p && static_cast<unsigned char>(*p) <= ' ')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) {
        base = 8;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
    }
    std::uint32_t result = 0;
    for (;; ++p) {
        std::uint32_t digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<std::uint32_t>(*p - '0');
        else if (*p >= 'a' && *p <= 'f')
            digit = static_cast<std::uint32_t>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F')
            digit = static_cast<std::uint32_t>(*p - 'A' + 10);
        else
            break;
        if (digit >= base) break;
        result = result * base + digit;
    }
    return negative ? 0u - result : result;
}

} // namespace port::os
