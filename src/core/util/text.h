#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pistaro {

// White space as str.strip() and str.isspace() see it: Unicode White_Space plus the
// separators U+001C–U+001F (U+0009–U+000D, U+001C–U+0020, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t cp) noexcept;
// A letter (Lu, Ll, Lt, Lm, Lo) or a character with a numeric type.
bool is_unicode_alnum(char32_t cp) noexcept;

// Decodes the code point at bytes[i]; returns its length, or 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8_at(std::string_view bytes, std::size_t i, char32_t& cp) noexcept;
bool is_valid_utf8(std::string_view bytes) noexcept;
// Full Unicode lower case of valid UTF-8 text, as str.lower() gives it (İ becomes i and a
// combining dot, Ω ω, Ｚ ｚ); invalid sequences are dropped.
std::string to_lower_unicode(std::string_view utf8);
// Decodes UTF-8, silently dropping every byte sequence that is not valid UTF-8.
std::u32string decode_utf8_lossy(std::string_view bytes);
// Same, but keeps the result as UTF-8.
std::string drop_invalid_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string trim_unicode_whitespace(std::string_view utf8);

// The text with every control character (U+0000–U+001F, U+007F–U+009F) replaced by U+FFFD, so
// that outside text printed to a terminal cannot drive it (escape sequences, bells, erasing).
std::string replace_control_characters(std::string_view utf8);

// "m:ss.mmm" of a finite time of 0 or more: rounded to the millisecond first and then split, so
// that 59.9996 s reads 1:00.000 and never 0:60.000.
std::string format_minutes_seconds(double seconds);

}  // namespace pistaro
