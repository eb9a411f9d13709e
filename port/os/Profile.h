#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reading initialisation files the way the Windows profile functions do: sections and keys
// match without regard to ASCII case, the first matching section and the first matching key in
// it win, values are trimmed and lose one pair of enclosing quotes. Files are plain bytes (code
// page 932), read fresh on every call. `fileName` is a path on the local file system; only a
// regular file of at most kMaxProfileBytes is read, anything else counts as missing.
namespace port::os {

inline constexpr std::size_t kMaxProfileBytes = 4u << 20;

// Copies the value of key in section, or `defaultValue` (null reads as "", trailing spaces
// dropped) when the file, the section or the key is missing, into `out` (size bytes,
// always terminated when size > 0; a longer text is cut without splitting a double-byte
// character). Returns the number of bytes copied, the terminator excluded.
std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName);

// The value as GetPrivateProfileStringA gives it (the same default, trimming, quotes and cut to
// size - 1 bytes), as code page 932 text however the file was saved: a file that is UTF-8
// throughout, as editors on Linux save it, is read as UTF-8 and its value converted; any other
// file is read as code page 932, as GetPrivateProfileStringA reads it. False, with `out` empty,
// when the value found is no code page 932 text: a UTF-8 character the code page has no form of
// its own for (a yen sign would come back as a backslash), or bytes of a code page 932 file that
// are no character of it. No name the program spells could then reach what the file says.
bool GetPrivateProfileText(const char* section, const char* key, const char* defaultValue,
                           std::string& out, std::uint32_t size, const char* fileName);

// The value read as an integer (leading blanks, a sign and a 0x, 0o or 0b prefix allowed;
// reading stops at the first character that is not a digit; wraps at 32 bits), or
// `defaultValue` when the key is missing or its value is empty.
std::uint32_t GetPrivateProfileIntA(const char* section, const char* key, std::int32_t defaultValue,
                                    const char* fileName);

} // namespace port::os
