#include "platform/files/FilePattern.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace VL4 {

std::optional<std::regex> CompileFilePattern(std::string_view pattern) {
    if (pattern.size() > kMaxFilePatternLength) return std::nullopt;
    try {
        return std::regex(pattern.begin(), pattern.end(),
                          std::regex::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

bool MatchesWildcard(std::string_view wildcard, std::string_view name) {
    // The positions of the wildcard reached after each byte of the name, each at most once.
    const std::size_t end = wildcard.size();
    std::vector<std::uint32_t> addedAt(end + 1, 0);
    std::uint32_t step = 1;
    std::vector<std::size_t> reached, next;
    auto reach = [&](std::vector<std::size_t>& set, std::size_t at) {
        // A star may also take nothing: the position after it is reached with it.
        for (; addedAt[at] != step; ++at) {
            addedAt[at] = step;
            set.push_back(at);
            if (at == end || wildcard[at] != '*') break;
        }
    };
    reach(reached, 0);
    for (const char c : name) {
        ++step;
        next.clear();
        const bool lineBreak = c == '\n' || c == '\r';
        for (const std::size_t at : reached) {
            if (at == end) continue;
            const char w = wildcard[at];
            if (w == '*') {
                if (!lineBreak) reach(next, at);
            } else if (w == '?' ? !lineBreak : w == c) {
                reach(next, at + 1);
            }
        }
        if (next.empty()) return false;
        reached.swap(next);
    }
    return std::find(reached.begin(), reached.end(), end) != reached.end();
}

} // namespace VL4
