#include "core/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/util/text.h"

namespace pistaro::json {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  const char esc[6] = {'\\',
                       'u',
                       HEX_DIGITS[(unit >> 12) & 0xF],
                       HEX_DIGITS[(unit >> 8) & 0xF],
                       HEX_DIGITS[(unit >> 4) & 0xF],
                       HEX_DIGITS[unit & 0xF]};
  out.append(esc, 6);
}

// True for the ASCII bytes that go out as they are in both escaping modes.
constexpr bool plain_ascii(unsigned char c) noexcept {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\f':
      out.append("\\f");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\t':
      out.append("\\t");
      break;
    default:
      append_u_escape(out, c);
      break;
  }
}

void append_integer(std::string& out, std::int64_t v) {
  // 24 bytes hold the longest int64, "-9223372036854775808", which is 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

class Writer {
 public:
  // OneLineAscii turns indentation off and IndentedUtf8 turns ASCII escaping off; any other layout
  // both indents and escapes.
  Writer(std::string& out, Layout layout)
      : out_(out),
        indented_(layout != Layout::OneLineAscii),
        ascii_(layout != Layout::IndentedUtf8) {}

  void value(const rapidjson::Value& v) {
    switch (v.GetType()) {
      case rapidjson::kNullType:
        out_.append("null");
        break;
      case rapidjson::kFalseType:
        out_.append("false");
        break;
      case rapidjson::kTrueType:
        out_.append("true");
        break;
      case rapidjson::kStringType:
        append_string(out_, {v.GetString(), v.GetStringLength()}, ascii_);
        break;
      case rapidjson::kNumberType:
        number(v);
        break;
      case rapidjson::kArrayType:
        array(v);
        break;
      case rapidjson::kObjectType:
        object(v);
        break;
    }
  }

 private:
  // Doubles go through append_double, so NaN and infinities come out as tokens. Integers that fit
  // int64 print signed, and the rest print as uint64.
  void number(const rapidjson::Value& v) {
    if (v.IsDouble()) {
      append_double(out_, v.GetDouble());
    } else if (v.IsInt64()) {
      append_integer(out_, v.GetInt64());
    } else {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, v.GetUint64());
      out_.append(buf, res.ptr);
    }
  }

  void array(const rapidjson::Value& v) {
    if (v.Empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    // depth_ rises before the elements so their lines sit one level deeper, and falls before close
    // so the bracket lines up with the line that opened it.
    ++depth_;
    bool first = true;
    for (const auto& element : v.GetArray()) {
      separator(first);
      value(element);
    }
    --depth_;
    close(']');
  }

  void object(const rapidjson::Value& v) {
    if (v.ObjectEmpty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    ++depth_;
    bool first = true;
    for (const auto& member : v.GetObject()) {
      separator(first);
      append_string(out_, {member.name.GetString(), member.name.GetStringLength()}, ascii_);
      // A colon and a space follow the key in both layouts, unlike CompactWriter's bare colon.
      out_.append(": ");
      value(member.value);
    }
    --depth_;
    close('}');
  }

  // What goes before an element: nothing, ", ", or "," and a fresh indented line.
  void separator(bool& first) {
    // One line gives "1, 2". Indented, the comma ends the line and newline starts the next, so the
    // array 1, 2 at depth zero becomes "[\n  1,\n  2\n]".
    if (!first) out_.append(indented_ ? "," : ", ");
    first = false;
    if (indented_) newline();
  }

  void close(char bracket) {
    if (indented_) newline();
    out_.push_back(bracket);
  }

  void newline() {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  bool indented_;
  bool ascii_;
  std::size_t depth_ = 0;
};

}  // namespace

char* write_double(char* out, double value) noexcept {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    if (value > 0) {
      std::memcpy(out, "Infinity", 8);
      return out + 8;
    }
    std::memcpy(out, "-Infinity", 9);
    return out + 9;
  }
  // Shortest round-trip digits. The shortest form of a double has a decimal exponent from -4 to
  // 15 exactly when the double lies in [1e-4, 1e16) (both bounds are the doubles nearest their
  // decimals), and to_chars writes the same digits in fixed notation there.
  const double magnitude = std::fabs(value);
  // Zero is taken into the fixed branch so that it prints "0.0" rather than in scientific form.
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    char* end = std::to_chars(out, out + MAX_DOUBLE_CHARS, value, std::chars_format::fixed).ptr;
    // For example, 3.0 prints as "3" in fixed form and gains ".0", so it still reads back as a
    // double.
    if (std::trunc(value) == value) {  // whole numbers come without a point
      std::memcpy(end, ".0", 2);
      end += 2;
    }
    return end;
  }
  // Scientific notation is already laid out as wanted: "1e-05", "1.5e+16", "5e-324".
  return std::to_chars(out, out + MAX_DOUBLE_CHARS, value, std::chars_format::scientific).ptr;
}

void append_double(std::string& out, double value) {
  char buf[MAX_DOUBLE_CHARS];
  out.append(buf, static_cast<std::size_t>(write_double(buf, value) - buf));
}

void append_string(std::string& out, std::string_view utf8, bool ascii_only) {
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t size = utf8.size();
  while (i < size) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < size && plain_ascii(static_cast<unsigned char>(utf8[run]))) ++run;
    out.append(utf8.data() + i, run - i);
    i = run;
    if (i == size) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c == 0x7F && !ascii_only)
        out.push_back(static_cast<char>(c));
      else
        append_ascii_escape(out, c);
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len = decode_utf8_at(utf8, i, cp);
    if (len == 0) {
      // Not UTF-8: stands for itself as the replacement character.
      cp = 0xFFFD;
      len = 1;
      if (!ascii_only) {
        out.append("\xEF\xBF\xBD");
        i += len;
        continue;
      }
    } else if (!ascii_only) {
      out.append(utf8.data() + i, len);
      i += len;
      continue;
    }
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    i += len;
  }
  out.push_back('"');
}

void CompactWriter::separate() {
  // The value right after key() takes no comma, because the key already took its place among the
  // siblings. Clearing the flag lets the next sibling get one.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At top level nothing is open, so no comma is written.
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

void CompactWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  first_.push_back(true);
}

void CompactWriter::close(char bracket) {
  out_.push_back(bracket);
  if (!first_.empty()) first_.pop_back();
}

CompactWriter& CompactWriter::begin_object() {
  open('{');
  return *this;
}

CompactWriter& CompactWriter::end_object() {
  close('}');
  return *this;
}

CompactWriter& CompactWriter::begin_array() {
  open('[');
  return *this;
}

CompactWriter& CompactWriter::end_array() {
  close(']');
  return *this;
}

CompactWriter& CompactWriter::key(std::string_view name) {
  separate();
  append_string(out_, name, true);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

CompactWriter& CompactWriter::string(std::string_view text) {
  separate();
  append_string(out_, text, true);
  return *this;
}

CompactWriter& CompactWriter::number(double value) {
  separate();
  // Non-finite values become null here, keeping the output within standard JSON, whereas write()
  // prints them as tokens.
  if (std::isfinite(value))
    append_double(out_, value);
  else
    out_.append("null");
  return *this;
}

CompactWriter& CompactWriter::integer(std::int64_t value) {
  separate();
  append_integer(out_, value);
  return *this;
}

CompactWriter& CompactWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  return *this;
}

CompactWriter& CompactWriter::null() {
  separate();
  out_.append("null");
  return *this;
}

CompactWriter& CompactWriter::string_or_null(const std::optional<std::string>& text) {
  return text ? string(std::string_view(*text)) : null();
}

CompactWriter& CompactWriter::number_or_null(std::optional<double> value) {
  return value ? number(*value) : null();
}

// Each field writes its key and then its value, dispatched on the variant's held type. The final
// branch covers the remaining alternative through number_or_null.
CompactWriter& CompactWriter::fields(std::initializer_list<Field> members) {
  for (const Field& f : members) {
    key(f.key_);
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>)
            string(v);
          else if constexpr (std::is_same_v<T, double>)
            number(v);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            integer(v);
          else if constexpr (std::is_same_v<T, bool>)
            boolean(v);
          else
            number_or_null(v);
        },
        f.value_);
  }
  return *this;
}

std::string write(const rapidjson::Value& value, Layout layout) {
  std::string out;
  Writer(out, layout).value(value);
  return out;
}

}  // namespace pistaro::json
