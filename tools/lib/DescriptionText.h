#pragma once
// The line grammar the build-time data tools share: one statement a line, '#' starts a comment,
// words split by white space, numbers decimal unless they start with 0x, lists split by commas.
// Every malformed piece throws DescriptionError, which the tools report with the line number.
#include <stdexcept>
#include <string>
#include <vector>

namespace Tools {

struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
