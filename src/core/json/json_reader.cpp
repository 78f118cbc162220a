#include "core/json/json_reader.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/util/text.h"

namespace pistaro::json {
namespace {

// Iterative parsing: deeply nested text must not exhaust the stack.
constexpr unsigned PARSE_FLAGS =
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag |
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
// Deeper documents are refused; the program's own files nest three levels.
constexpr int MAX_DEPTH = 512;

bool same_name(const rapidjson::Value& a, const rapidjson::Value& b) noexcept {
  return a.GetStringLength() == b.GetStringLength() &&
         std::memcmp(a.GetString(), b.GetString(), a.GetStringLength()) == 0;
}

// Objects up to this size are merged by comparing each key with those before it; larger ones
// through a hash table, so that a document with very many members is read in linear time.
constexpr rapidjson::SizeType SMALL_OBJECT = 32;

void merge_small_object(rapidjson::Value& value) {
  // Indexes rather than iterator comparisons: RapidJSON's member iterators compare ambiguously
  // under C++20's rewritten operators.
  for (rapidjson::SizeType later = 0; later < value.MemberCount();) {
    const auto later_it = value.MemberBegin() + later;
    rapidjson::SizeType first = 0;
    while (first < later && !same_name(value.MemberBegin()[first].name, later_it->name)) ++first;
    if (first == later) {
      ++later;
    } else {
      value.MemberBegin()[first].value = later_it->value;  // moves
      value.EraseMember(later_it);
    }
  }
}

// One pass: each first occurrence moves down to the next free place, each repeat hands its value
// to the first occurrence; the leftover tail is erased at once.
void merge_large_object(rapidjson::Value& value) {
  const auto members = value.MemberBegin();
  const rapidjson::SizeType count = value.MemberCount();
  // Keys view the names of members already in their final place, which never move again.
  std::unordered_map<std::string_view, rapidjson::SizeType> placed;
  placed.reserve(count);
  rapidjson::SizeType kept = 0;
  for (rapidjson::SizeType i = 0; i < count; ++i) {
    auto& member = members[i];
    const std::string_view key(member.name.GetString(), member.name.GetStringLength());
    if (const auto found = placed.find(key); found != placed.end()) {
      members[found->second].value = member.value;  // moves
      continue;
    }
    if (kept != i) {
      members[kept].name = member.name;  // moves
      members[kept].value = member.value;
    }
    const auto& name = members[kept].name;
    placed.emplace(std::string_view(name.GetString(), name.GetStringLength()), kept);
    ++kept;
  }
  if (kept < count) value.EraseMember(members + kept, value.MemberEnd());
}

// A repeated key keeps the place of its first occurrence and the value of its last, as a
// dictionary filled in document order would.
void merge_repeated_keys(rapidjson::Value& value, int depth) {
  if (depth > MAX_DEPTH) throw ParseError("invalid JSON: nested deeper than 512 levels");
  if (value.IsArray()) {
    for (auto& element : value.GetArray()) merge_repeated_keys(element, depth + 1);
    return;
  }
  if (!value.IsObject()) return;
  if (value.MemberCount() <= SMALL_OBJECT)
    merge_small_object(value);
  else
    merge_large_object(value);
  for (rapidjson::SizeType i = 0; i < value.MemberCount(); ++i)
    merge_repeated_keys(value.MemberBegin()[i].value, depth + 1);
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The decimal grammar of a number held in a string: digits with an optional point and exponent,
// no sign (the caller takes it off).
bool is_decimal(std::string_view s) noexcept {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Forwards the parser's events to a document, turning the text of each number into its value with
// std::from_chars. RapidJSON 1.1.0's own full-precision conversion reads a zero with a large
// exponent as garbage (0e100 gave -2e146) after undefined behaviour in its DiyFp step.
class ExactNumbers {
 public:
  explicit ExactNumbers(rapidjson::Document& document) : d_(document) {}

  bool Null() { return d_.Null(); }
  bool Bool(bool b) { return d_.Bool(b); }
  bool Int(int i) { return d_.Int(i); }
  bool Uint(unsigned u) { return d_.Uint(u); }
  bool Int64(std::int64_t i) { return d_.Int64(i); }
  bool Uint64(std::uint64_t u) { return d_.Uint64(u); }
  bool Double(double v) { return d_.Double(v); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return d_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return d_.Key(s, n, copy); }
  bool StartObject() { return d_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return d_.EndObject(n); }
  bool StartArray() { return d_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return d_.EndArray(n); }

  // The text already follows the JSON number grammar, or is NaN / Infinity / Inf with a sign.
  bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/) {
    const std::string_view text(str, length);
    const char* const end = text.data() + text.size();
    const bool minus = !text.empty() && text.front() == '-';
    const std::string_view body = minus ? text.substr(1) : text;
    if (!body.empty() && body.front() == 'N')
      return d_.Double(std::numeric_limits<double>::quiet_NaN());
    if (!body.empty() && body.front() == 'I') {
      const double inf = std::numeric_limits<double>::infinity();
      return d_.Double(minus ? -inf : inf);
    }
    if (body.find_first_of(".eE") == std::string_view::npos) {
      // Whole numbers that fit 64 bits stay integers; larger ones become doubles, as before.
      if (minus) {
        std::int64_t i = 0;
        const auto r = std::from_chars(text.data(), end, i);
        if (r.ec == std::errc() && r.ptr == end) return d_.Int64(i);
      } else {
        std::uint64_t u = 0;
        const auto r = std::from_chars(text.data(), end, u);
        if (r.ec == std::errc() && r.ptr == end) return d_.Uint64(u);
      }
    }
    double value = 0.0;
    const auto r = std::from_chars(text.data(), end, value);
    if (r.ec == std::errc() && r.ptr == end) return d_.Double(value);
    if (r.ec != std::errc::result_out_of_range) return false;
    // Out of range: underflow rounds to zero or a subnormal and overflow to an infinity of its
    // sign, as strtod (and any reader that converts with it) does.
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
    return d_.Double(value);
  }

 private:
  rapidjson::Document& d_;
};

// RapidJSON refuses a number beyond the double range (kParseErrorNumberTooBig) before the handler
// sees its text. Such a document is read again with each of those numbers written as the
// infinity of its sign, which the parser takes; strings are copied untouched.
std::string with_overflows_as_infinity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {  // a string, escapes included, up to its closing quote
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || is_digit(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && (is_digit(text[j]) || text[j] == '.' || text[j] == 'e' ||
                                 text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string token(text.substr(i, j - i));
      const double value = std::strtod(token.c_str(), nullptr);
      if (std::isinf(value) && token.find_first_of("IN") == std::string::npos) {
        out += value < 0 ? "-Infinity" : "Infinity";
      } else {
        out += token;
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::optional<double> string_to_number(std::string_view text) {
  const std::string trimmed = trim_unicode_whitespace(text);
  std::string_view s = trimmed;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double value;
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (iequals(s, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal(s)) {
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
      // Overflow gives infinity and underflow zero, as strtod rounds them.
      const std::string copy(s);
      value = std::strtod(copy.c_str(), nullptr);
    } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {

rapidjson::Document parse_once(std::string_view text, rapidjson::ParseErrorCode& code) {
  rapidjson::MemoryStream memory(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
  rapidjson::Document document;
  rapidjson::ParseResult result;
  // RapidJSON takes a zero byte for the end of the text, so it stops after the value and the rest
  // is checked here: white space only.
  auto generate = [&](rapidjson::Document& target) {
    ExactNumbers handler(target);
    rapidjson::Reader reader;
    result = reader.Parse<PARSE_FLAGS | rapidjson::kParseNumbersAsStringsFlag |
                          rapidjson::kParseStopWhenDoneFlag>(input, handler);
    return !result.IsError();
  };
  document.Populate(generate);
  code = result.Code();
  if (code == rapidjson::kParseErrorNumberTooBig) return document;
  if (result.IsError()) {
    throw ParseError("invalid JSON at offset " + std::to_string(result.Offset()) + ": " +
                     rapidjson::GetParseError_En(result.Code()));
  }
  for (std::size_t i = input.Tell(); i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      throw ParseError("invalid JSON at offset " + std::to_string(i) +
                       ": The document root must not be followed by other values.");
  }
  merge_repeated_keys(document, 0);
  return document;
}

}  // namespace

rapidjson::Document parse(std::string_view text) {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  rapidjson::Document document = parse_once(text, code);
  if (code != rapidjson::kParseErrorNumberTooBig) return document;
  // Numbers beyond the double range read as infinities, as Python's reader gives them.
  const std::string rewritten = with_overflows_as_infinity(text);
  document = parse_once(rewritten, code);
  if (code == rapidjson::kParseErrorNumberTooBig) {
    throw ParseError("invalid JSON: Number too big to be stored in double.");
  }
  return document;
}

std::optional<double> to_number(const rapidjson::Value& value) {
  if (value.IsNumber()) return value.GetDouble();
  if (value.IsBool()) return value.GetBool() ? 1.0 : 0.0;
  if (value.IsString()) return string_to_number({value.GetString(), value.GetStringLength()});
  return std::nullopt;
}

const rapidjson::Value* find_member(const rapidjson::Value& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  const rapidjson::Value* found = nullptr;
  for (const auto& member : object.GetObject()) {
    if (member.name.GetStringLength() == key.size() &&
        std::memcmp(member.name.GetString(), key.data(), key.size()) == 0)
      found = &member.value;
  }
  return found;
}

}  // namespace pistaro::json
