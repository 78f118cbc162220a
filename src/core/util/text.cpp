/*
 * UTF-8 handling built on one strict decoder, decode_utf8_at: the lossy decoder, the validity
 * test, lower-casing, trimming and control-character replacement all go through it and skip what
 * it rejects. Character classes and lower-case mapping are binary searches over tables included at
 * compile time. The validating and trimming paths return the input unchanged when it is already
 * valid and needs nothing.
 */
#include "core/util/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace pistaro {
namespace {

// A closed range of code points, first to last inclusive; ALNUM_RANGES must be sorted by first
// with no overlaps for the search in is_unicode_alnum.
struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range ALNUM_RANGES[] = {
#include "core/util/unicode_alnum_table.inc"
};

struct LowerCase {
  char32_t from;
  char32_t first;
  char32_t second;  // 0: one code point only
};

// Rows must be sorted by from, each from at most once, for the lower_bound in to_lower_unicode.
constexpr LowerCase LOWER_CASE[] = {
#include "core/util/unicode_lower_table.inc"
};

// Length of the maximal invalid prefix at bytes[i], so that a truncated sequence is dropped as
// one unit and the bytes after it are looked at again.
std::size_t invalid_run(std::string_view bytes, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  // The length the lead byte claims; a stray continuation byte counts as one. Only continuation
  // bytes are taken after the lead, so in E2 82 41 the run is E2 82 and 41 is decoded afresh.
  std::size_t expect = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  while (n < expect && i + n < bytes.size() &&
         (static_cast<unsigned char>(bytes[i + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

}  // namespace

// Reads bytes[i], so i must be below bytes.size(). Example: E2 82 AC starts with cp = 2, then (2
// << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
std::size_t decode_utf8_at(std::string_view bytes, std::size_t i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // C0 and C1 could only lead overlong two-byte forms, so this range starts at C2; continuation
  // bytes 80–BF and leads above F4 fall to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > bytes.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms (E0 80 80 assembles to 0, below min 0x800), surrogate halves and values past
  // U+10FFFF are refused after assembly.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_unicode_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_unicode_alnum(char32_t cp) noexcept {
  const auto* end = std::end(ALNUM_RANGES);
  // upper_bound finds the first range starting after cp; only the range before it can contain cp.
  const auto* it = std::upper_bound(std::begin(ALNUM_RANGES), end, cp,
                                    [](char32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(ALNUM_RANGES)) return false;
  --it;
  return cp <= it->last;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode_utf8_at(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_lower_unicode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : decode_utf8_lossy(utf8)) {
    const auto* end = std::end(LOWER_CASE);
    const auto* it =
        std::lower_bound(std::begin(LOWER_CASE), end, cp,
                         [](const LowerCase& row, char32_t c) { return row.from < c; });
    // A code point with no row is copied as it is; a row with second set writes two code points.
    if (it == end || it->from != cp) {
      append_utf8(out, cp);
      continue;
    }
    append_utf8(out, it->first);
    if (it->second != 0) append_utf8(out, it->second);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode_utf8_at(bytes, i, cp);
    if (len == 0) {
      // Skips the whole bad prefix rather than one byte, then decodes again from the next byte.
      i += invalid_run(bytes, i);
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The byte count follows the value: U+00E9 gives 0xC0 | (0xE9 >> 6) = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string drop_invalid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8_lossy(bytes));
}

std::string trim_unicode_whitespace(std::string_view utf8) {
  std::u32string cps = decode_utf8_lossy(utf8);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  // Nothing trimmed and nothing invalid returns the input itself; otherwise the result is
  // re-encoded, which also drops invalid bytes.
  if (b == 0 && e == cps.size() && is_valid_utf8(utf8)) return std::string(utf8);
  return encode_utf8(std::u32string_view(cps).substr(b, e - b));
}

std::string replace_control_characters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : decode_utf8_lossy(utf8)) {
    append_utf8(out, cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? char32_t{0xFFFD} : cp);
  }
  return out;
}

std::string format_minutes_seconds(double seconds) {
  // The decimal text rounds as the three-decimal display always has; the split then works on
  // whole milliseconds, so a rounded-up 60.000 becomes a minute. (to_chars writes what printf's
  // "%.3f" writes, without its cost: the overlay formats a lap time on every paint.)
  char text[512];  // room for the 309 digits of the largest double
  // Adding 0.0 turns -0.0 into +0.0, so zero never prints with a minus sign.
  const char* end =
      std::to_chars(text, text + sizeof text, seconds + 0.0, std::chars_format::fixed, 3).ptr;
  double rounded = 0.0;
  std::from_chars(text, end, rounded);
  const double whole = std::floor(rounded);
  const char* point = std::find(static_cast<const char*>(text), end, '.');
  const std::string_view millis =
      point != end ? std::string_view(point + 1, static_cast<std::size_t>(end - point - 1))
                   : std::string_view("000");
  // Example: 125.4567 is written 125.457, so whole = 125, minutes = 2, rest = 5, read as 2:05.457;
  // 59.9996 is written 60.000 and reads 1:00.000.
  const double minutes = std::floor(whole / 60.0);
  const double rest = whole - 60.0 * minutes;
  char number[512];
  std::string result(
      number,
      std::to_chars(number, number + sizeof number, minutes, std::chars_format::fixed, 0).ptr);
  result += ':';
  const char* rest_end =
      std::to_chars(number, number + sizeof number, rest, std::chars_format::fixed, 0).ptr;
  if (rest_end - number < 2) result += '0';  // as "%02.0f": one digit gets a leading zero
  result.append(static_cast<const char*>(number), rest_end);
  result += '.';
  result.append(millis);
  return result;
}

}  // namespace pistaro
