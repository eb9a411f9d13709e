#pragma once
// Text forms of property values. Numbers use the shortest text that reads back to the same
// value, bools are "0" and "1", strings are themselves. A text that does not convert fully
// yields false and leaves the value as it was.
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
