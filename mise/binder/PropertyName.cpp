#include "mise/binder/PropertyName.h"

#include "platform/files/StdRegex.h"

namespace Mise {

struct PropertyName::Pattern {
    std::regex regex;
};

PropertyName::PropertyName(std::string name) : m_text(std::move(name)) {
    // A name without any of these characters matches, as a pattern, exactly itself, which the
    // byte comparison already answers.
    if (m_text.find_first_of("^$\\.*+?()[]{}|") == std::string::npos) return;
    std::string source = m_text;
    if (source.front() != '^') source.insert(source.begin(), '^');
    if (source.back() != '$') source.push_back('$');
    try {
        m_pattern = std::make_unique<Pattern>(Pattern{std::regex(source, std::regex::ECMAScript)});
    } catch (const std::regex_error&) {
        m_pattern.reset();
    }
}

PropertyName::~PropertyName() = default;

bool PropertyName::Matches(std::string_view requested) const {
    if (requested == m_text) return true;
    if (!m_pattern) return false;
    try {
        return std::regex_match(requested.begin(), requested.end(), m_pattern->regex);
    } catch (const std::regex_error&) {
        return false;
    }
}

} // namespace Mise
