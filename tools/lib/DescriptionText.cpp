/*
 * Prepares description text for the tools and parses its pieces. DescriptionInGameText converts a
 * whole file to code page 932 and reports a failure through its error argument. The other
 * functions split a statement into words and turn words into checked numbers or lists, and they
 * throw DescriptionError on bad values.
 */
#include "tools/lib/DescriptionText.h"

#include "port/os/CodePage.h"

#include <cstdio>
#include <sstream>

namespace Tools {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The bytes of the UTF-8 character that starts at `at`.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    // Counts the first byte, then the continuation bytes (10xxxxxx) after it. The result is at
    // least 1, so a caller stepping by it always moves on.
    std::size_t n = 1;
    while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// Why a UTF-8 line does not become code page 932: its first character that does not.
std::string FirstUnheldCharacter(std::string_view line) {
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t n = Utf8Length(line, at);
        const std::string_view character = line.substr(at, n);
        std::string scratch;
        // Converts one character at a time just to find the one that fails; the converted text is
        // thrown away.
        if (!port::os::Utf8ToCp932(character, &scratch, port::os::BadText::Fail)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X",
                          unsigned(port::os::Utf8CodePoint(character)));
            return "\"" + std::string(character) + "\" (" + code +
                   ") cannot be held in the game's text (code page 932)";
        }
        at += n;
    }
    // Reached when each character converts alone although the whole line did not.
    return "cannot be held in the game's text (code page 932)";
}

} // namespace

std::optional<std::string> DescriptionInGameText(std::string_view bytes, std::string& error) {
    const bool marked = bytes.starts_with(kUtf8Mark);
    if (marked) bytes.remove_prefix(kUtf8Mark.size());
    // Unmarked bytes that are not UTF-8 are taken to be in the game's encoding already and
    // returned unchanged. Marked ones go on, so that a broken line is reported by number.
    if (!marked && !port::os::IsUtf8(bytes)) return std::string(bytes);
    // Line by line, so that what cannot be converted is named by its line.
    std::string text;
    text.reserve(bytes.size());
    for (int number = 1; !bytes.empty(); ++number) {
        const std::size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        // A last line without a newline leaves an empty view, which ends the loop.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        std::string converted;
        if (!port::os::Utf8ToCp932(line, &converted, port::os::BadText::Fail)) {
            error = "line " + std::to_string(number) + ": " +
                    (port::os::IsUtf8(line)
                         ? FirstUnheldCharacter(line)
                         : "is not UTF-8, though the description starts with a UTF-8 "
                           "byte-order mark");
            return std::nullopt;
        }
        text += converted;
        // Adds back only newlines that were there, so the line structure is kept and a missing
        // final newline stays missing.
        if (end != std::string_view::npos) text += '\n';
    }
    return text;
}

std::vector<std::string> StatementWords(std::string line) {
    // Cuts at the first # even inside a word: "size 4#x" gives "size" and "4". A blank or
    // comment-only line gives no words.
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

long long ParseInteger(const std::string& text) {
    std::size_t used = 0;
    long long value = 0;
    try {
        // Base 0 reads the prefix: "0x10" is 16 and "010" is 8. Values too large for long long
        // throw and end in the same error as text that is not a number.
        value = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be used up: "12ab" stops after two characters and is refused.
    if (used == 0 || used != text.size()) throw DescriptionError("not a number: " + text);
    return value;
}

long long ParseIntegerWithin(const std::string& text, long long low, long long high) {
    const long long value = ParseInteger(text);
    // Both limits are allowed values.
    if (value < low || value > high)
        throw DescriptionError(text + " is not within " + std::to_string(low) + " to " +
                               std::to_string(high));
    return value;
}

double ParseDecimal(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw DescriptionError("not a number: " + text);
    return value;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    // Empty items between commas are kept, but a trailing comma adds none: "1,,2" gives three
    // items and "1,2," gives two.
    while (std::getline(in, item, ','))
        out.push_back(item);
    return out;
}

std::vector<long long> ParseIntegerList(const std::string& list, std::size_t count) {
    std::vector<long long> out;
    // Items are parsed before they are counted, so a bad or empty item is reported ahead of a
    // wrong count.
    for (const std::string& item : SplitList(list))
        out.push_back(ParseInteger(item));
    if (out.size() != count)
        throw DescriptionError("expected " + std::to_string(count) + " numbers: " + list);
    return out;
}

void ExpectWordCount(const std::vector<std::string>& words, std::size_t count) {
    // The count includes the statement's own name, so 3 is reported as "takes 2 values". The list
    // must not be empty, as the message reads its first word.
    if (words.size() != count)
        throw DescriptionError(words.at(0) + " takes " + std::to_string(count - 1) + " values");
}

} // namespace Tools
