/*
 * Numbers and bools pass through the two templates over boost::lexical_cast, which turn a failed
 * conversion into false; strings are copied unchanged.
 */
#include "mise/binder/ValueText.h"

#include <boost/lexical_cast.hpp>

namespace Mise {

namespace {
template <class V> bool ToText(V value, std::string& out) {
    try {
        out = boost::lexical_cast<std::string>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class V> bool FromText(const std::string& text, V& value) {
    V parsed{};
    // Reports failure without throwing. Parsing into a local keeps the caller's value intact when
    // text such as "12x" does not convert in full.
    if (!boost::conversion::try_lexical_convert(text, parsed)) return false;
    value = parsed;
    return true;
}
} // namespace

bool ValueToText(std::int32_t value, std::string& out) {
    return ToText(value, out);
}
bool ValueToText(std::uint32_t value, std::string& out) {
    return ToText(value, out);
}
bool ValueToText(float value, std::string& out) {
    return ToText(value, out);
}
bool ValueToText(bool value, std::string& out) {
    return ToText(value, out);
}
bool ValueToText(const std::string& value, std::string& out) {
    out = value;
    return true;
}

// Text out of range fails too: "2147483647" converts, while "2147483648", one past the largest
// int32_t, yields false.
bool TextToValue(const std::string& text, std::int32_t& value) {
    return FromText(text, value);
}
bool TextToValue(const std::string& text, std::uint32_t& value) {
    return FromText(text, value);
}
bool TextToValue(const std::string& text, float& value) {
    return FromText(text, value);
}
bool TextToValue(const std::string& text, bool& value) {
    return FromText(text, value);
}
bool TextToValue(const std::string& text, std::string& value) {
    value = text;
    return true;
}

} // namespace Mise
