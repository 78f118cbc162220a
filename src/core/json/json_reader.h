#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pistaro::json {

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON text. Accepts the tokens NaN, Infinity and -Infinity, reads doubles exactly,
// refuses text that is not valid UTF-8, and keeps the last value of a repeated key. Throws
// ParseError with a readable message.
rapidjson::Document parse(std::string_view text);

// The number conversion of documents: a number gives its value, true/false give 1.0/0.0, a string
// holding a decimal number (white space around it, sign, exponent, or inf/infinity/nan in any
// case) gives the parsed value; anything else is absent.
std::optional<double> to_number(const rapidjson::Value& value);
// The string part of that conversion.
std::optional<double> string_to_number(std::string_view text);

// Finds a member of an object (the last one, should the key repeat); nullptr when missing.
const rapidjson::Value* find_member(const rapidjson::Value& object, std::string_view key);

}  // namespace pistaro::json
