#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A compact one-line text written as it goes, for answers too large to build as a value first:
// no spaces, every character outside printable ASCII escaped, numbers that are not finite as
// null (browsers' JSON.parse knows no NaN). It places the commas and colons itself: a caller
// opens and closes objects and arrays and writes keys and values in order.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  CompactWriter& begin_object();
  CompactWriter& end_object();
  CompactWriter& begin_array();
  CompactWriter& end_array();
  CompactWriter& key(std::string_view name);

  CompactWriter& string(std::string_view text);
  CompactWriter& number(double value);
  CompactWriter& integer(std::int64_t value);
  CompactWriter& boolean(bool value);
  CompactWriter& null();
  // The string or the number, or null when absent.
  CompactWriter& string_or_null(const std::optional<std::string>& text);
  CompactWriter& number_or_null(std::optional<double> value);

  // One member of an object: its key and a string, a number, an integer, a truth value or a
  // number that may be absent (null). Integers are told apart from numbers by their type, so a
  // count of another width has to say which it is.
  class Field {
   public:
    Field(std::string_view key, std::string_view text) : key_(key), value_(text) {}
    Field(std::string_view key, const std::string& text)
        : key_(key), value_(std::string_view(text)) {}
    Field(std::string_view key, const char* text) : key_(key), value_(std::string_view(text)) {}
    Field(std::string_view key, double number) : key_(key), value_(number) {}
    Field(std::string_view key, std::int64_t integer) : key_(key), value_(integer) {}
    Field(std::string_view key, bool truth) : key_(key), value_(truth) {}
    Field(std::string_view key, std::optional<double> number) : key_(key), value_(number) {}

   private:
    friend class CompactWriter;
    std::string_view key_;
    std::variant<std::string_view, double, std::int64_t, bool, std::optional<double>> value_;
  };

  // Members of the object open now, in order.
  CompactWriter& fields(std::initializer_list<Field> members);
  // A whole object of those members.
  CompactWriter& object(std::initializer_list<Field> members) {
    return begin_object().fields(members).end_object();
  }

 private:
  // What goes before a value or a key: a comma unless it is the first of its container or the
  // value of the key just written.
  void separate();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  std::vector<bool> first_;  // one a container open: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace pistaro::json
