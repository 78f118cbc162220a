#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pistaro::json {

// The program's three text forms. They are file formats: every byte is fixed.
enum class Layout {
  // One line, ", " and ": " separators, every character outside printable ASCII escaped
  // (lap documents, library lap files, upload bodies).
  OneLineAscii,
  // Two-space indentation, same escaping (pilot.json).
  IndentedAscii,
  // Two-space indentation, characters outside ASCII written as they are (pilots.json).
  IndentedUtf8,
};

// Writes a JSON value. Doubles in their shortest round-trip form laid out as 0.0, 91.4, 1e-05,
// 1.5e+16, -0.0, NaN, Infinity, -Infinity; integers as plain integers. No trailing line break.
std::string write(const rapidjson::Value& value, Layout layout);

// Building blocks, for writers that stream a document without building a value first.
void append_double(std::string& out, double value);
// The same text written at `out`, which has room for MAX_DOUBLE_CHARS; returns its end.
inline constexpr std::size_t MAX_DOUBLE_CHARS = 32;
char* write_double(char* out, double value) noexcept;
void append_string(std::string& out, std::string_view utf8, bool ascii_only);

}  // namespace pistaro::json
