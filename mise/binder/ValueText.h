#pragma once
// Text forms of property values, through boost::lexical_cast. A float is written with nine
// significant digits, as "%g" writes them (trailing zeros dropped, an exponent for large and
// small values): nine are the fewest that read back to the same float for every value, so a
// document saved and loaded keeps its numbers, but the text is not always the shortest that
// would (0.1f is written "0.100000001"). Integers are plain decimal, bools "0" and "1", strings
// themselves. A text that does not convert fully (a leading space, "true") yields false and
// leaves the value as it was.
#include <cstdint>
#include <string>

namespace Mise {

bool ValueToText(std::int32_t value, std::string& out);
bool ValueToText(std::uint32_t value, std::string& out);
bool ValueToText(float value, std::string& out);
bool ValueToText(bool value, std::string& out);
bool ValueToText(const std::string& value, std::string& out);

bool TextToValue(const std::string& text, std::int32_t& value);
bool TextToValue(const std::string& text, std::uint32_t& value);
bool TextToValue(const std::string& text, float& value);
bool TextToValue(const std::string& text, bool& value);
bool TextToValue(const std::string& text, std::string& value);

} // namespace Mise
