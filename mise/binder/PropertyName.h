#pragma once
// The registered name of a property and the stored names it accepts: itself, or, when the name
// is written as a pattern (such as "roll.x"), every name the pattern matches as a whole.
#include <memory>
#include <string>
#include <string_view>

namespace Mise {

class PropertyName {
public:
    explicit PropertyName(std::string name);
    ~PropertyName();
    PropertyName(const PropertyName&) = delete;
    PropertyName& operator=(const PropertyName&) = delete;

    const std::string& Text() const { return m_text; }
    // Same bytes, or a whole match of the name as an ECMAScript pattern. Case matters.
    bool Matches(std::string_view requested) const;
    // True when the name matches more than itself.
    bool IsPattern() const { return m_pattern != nullptr; }

private:
    struct Pattern;
    std::string m_text;
    // Compiled once; null when the name has no pattern characters (it then matches only
    // itself) or does not compile as a pattern.
    std::unique_ptr<Pattern> m_pattern;
};

} // namespace Mise
