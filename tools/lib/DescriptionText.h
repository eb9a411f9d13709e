#pragma once
// The line grammar the build-time data tools share: one statement a line, '#' starts a comment,
// words split by white space, numbers decimal unless they start with 0x, lists split by commas.
// Every malformed piece throws DescriptionError, which the tools report with the line number.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tools {

struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A description file's bytes as the game's own text (code page 932), which is what the data it
// describes holds. A file that starts with a UTF-8 byte-order mark is UTF-8 (the mark is
// dropped), as is a file whose bytes are all UTF-8 (ASCII is); any other file is taken as code
// page 932 as it stands. Nothing, with "line N: " and why in error, where a UTF-8 file holds a
// character code page 932 lacks, or bytes after a byte-order mark are no UTF-8.
std::optional<std::string> DescriptionInGameText(std::string_view bytes, std::string& error);

// The words of one description line, the comment cut off; empty for a blank line.
std::vector<std::string> StatementWords(std::string line);

// The whole text must be the number: "12x" is refused rather than read as 12.
long long ParseInteger(const std::string& text);
long long ParseIntegerWithin(const std::string& text, long long low, long long high);
double ParseDecimal(const std::string& text);

std::vector<std::string> SplitList(const std::string& list);
// A comma list of exactly `count` integers.
std::vector<long long> ParseIntegerList(const std::string& list, std::size_t count);

// Throws unless the statement has exactly `count` words, its name included.
void ExpectWordCount(const std::vector<std::string>& words, std::size_t count);

} // namespace Tools
