#pragma once

#include <string>
#include <string_view>

namespace port::os {

// What a conversion does with text that does not convert: a byte that is not valid in the
// source, or a character the target cannot hold. Each caller names the one its data needs.
enum class BadText {
    Fail,      // the conversion fails and its result is empty
    KeepInput, // the result is the input as it was, so a name that came from the file system
               // still reaches it (between byte strings only; the UTF-16 forms fail instead)
    Mark,      // each such character becomes one mark, U+FFFD in Unicode and '?' in CP932, so a
               // bad title or clipboard text never loses the rest
};

// Text inside the program is code page 932, as the game data is; the desktop, the file system
// and the names in effect binaries are Unicode. Each returns false only under BadText::Fail.
// Without a converter on the system ASCII still comes through; under Mark every other byte
// becomes '?'.
bool Cp932ToUtf8(std::string_view text, std::string* out, BadText bad);
bool Utf8ToCp932(std::string_view text, std::string* out, BadText bad);
bool Cp932ToUtf16(std::string_view text, std::u16string* out, BadText bad);
bool Utf16ToCp932(std::u16string_view text, std::string* out, BadText bad);

// True when the text is UTF-8 throughout (ASCII is): a file that is, was most likely saved as
// UTF-8, as code page 932 text with anything beyond ASCII seldom is. False without a converter
// on the system for text beyond ASCII.
bool IsUtf8(std::string_view text);

// The code point of one UTF-8 character of one to four bytes; a stray byte alone gives its own
// value. For naming a character ("U+D55C") where it cannot be shown.
char32_t Utf8CodePoint(std::string_view character);

// Which bytes open a two-byte character. The code page's own lead bytes are 0x81-0x9F and
// 0xE0-0xFC; the scanners of stored data (path hashes, CSV cells, package text lines) have always
// taken 0xFD-0xFF as lead bytes too, and the hashes and cells of existing data depend on that.
enum class LeadBytes {
    Cp932,       // 0x81-0x9F, 0xE0-0xFC
    Through0xFF, // 0x81-0x9F, 0xE0-0xFF
};

constexpr bool IsLeadByte(unsigned char c, LeadBytes range) {
    return (c >= 0x81 && c <= 0x9F) ||
           (c >= 0xE0 && (range == LeadBytes::Through0xFF || c <= 0xFC));
}

} // namespace port::os
