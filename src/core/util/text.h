#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pistaro {

// Unicode White_Space (U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t cp) noexcept;
// A letter (Lu, Ll, Lt, Lm, Lo) or a character with a numeric type.
bool is_unicode_alnum(char32_t cp) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;
// Decodes UTF-8, silently dropping every byte sequence that is not valid UTF-8.
std::u32string decode_utf8_lossy(std::string_view bytes);
// Same, but keeps the result as UTF-8.
std::string drop_invalid_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string trim_unicode_whitespace(std::string_view utf8);

}  // namespace pistaro
