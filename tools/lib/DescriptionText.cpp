#include "tools/lib/DescriptionText.h"

#include <sstream>

namespace Tools {

std::vector<std::string> StatementWords(std::string line) {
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
        value = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw DescriptionError("not a number: " + text);
    return value;
}

long long ParseIntegerWithin(const std::string& text, long long low, long long high) {
    const long long value = ParseInteger(text);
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
    while (std::getline(in, item, ','))
        out.push_back(item);
    return out;
}

std::vector<long long> ParseIntegerList(const std::string& list, std::size_t count) {
    std::vector<long long> out;
    for (const std::string& item : SplitList(list))
        out.push_back(ParseInteger(item));
    if (out.size() != count)
        throw DescriptionError("expected " + std::to_string(count) + " numbers: " + list);
    return out;
}

void ExpectWordCount(const std::vector<std::string>& words, std::size_t count) {
    if (words.size() != count)
        throw DescriptionError(words.at(0) + " takes " + std::to_string(count - 1) + " values");
}

} // namespace Tools
