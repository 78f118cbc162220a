#include "core/util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace pistaro {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_whitespace("  a b\t\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u00a0TurboKoala\u2003"), "TurboKoala");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("S\u00e3o"), "S\u00e3o");
}

// str.strip() also removes the information separators U+001C–U+001F; other controls stay.
TEST(Text, TrimsTheSeparatorsPythonCountsAsSpace) {
  EXPECT_EQ(trim_unicode_whitespace("\x1c\x1d\x1e\x1f a \x1f"), "a");
  EXPECT_EQ(trim_unicode_whitespace("\x1b"
                                    "a\x1b"),
            "\x1b"
            "a\x1b");
  EXPECT_EQ(trim_unicode_whitespace("\u0085\u2028a\u205f"), "a");
  EXPECT_EQ(trim_unicode_whitespace("\x1b"), "\x1b");
}

// The full mapping of str.lower(), one-to-many entries included.
TEST(Text, LowerCaseFollowsTheFullUnicodeMapping) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\u0130stanbul", "i\u0307stanbul"},                       // İ: i and a combining dot above
      {"\u0218tefan", "\u0219tefan"},                            // Ș
      {"\u0490\u0410\u0404", "\u0491\u0430\u0454"},              // Ґ А Є
      {"\u0386\u0388\u038f\u03a3", "\u03ac\u03ad\u03ce\u03c3"},  // Ά Έ Ώ Σ
      {"\uff21\uff3a", "\uff41\uff5a"},                          // full-width A and Z
      {"\u1e9e\u00c0\u0178", "\u00df\u00e0\u00ff"},              // ẞ À Ÿ
      {"\U00010400", "\U00010428"},                              // Deseret capital long I
      {"\u2160", "\u2170"},                                      // Roman numeral one
      {"\u00df\u0131 1", "\u00df\u0131 1"},                      // already lower case
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
}

TEST(Text, ControlCharactersAreReplaced) {
  EXPECT_EQ(replace_control_characters("a\x1b[1mb\x07\x7f\xc2\x85\xc2\x9f"),
            "a\uFFFD[1mb\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(replace_control_characters(std::string("\0x", 2)), "\uFFFDx");
  EXPECT_EQ(replace_control_characters("S\u00e3o \u00a0\u2028"), "S\u00e3o \u00a0\u2028");
}

TEST(Text, DropsInvalidUtf8) {
  EXPECT_EQ(drop_invalid_utf8("a\xff"
                              "b"),
            "ab");
  EXPECT_EQ(drop_invalid_utf8("S\xc3\xa3o"), "S\xc3\xa3o");
  EXPECT_EQ(drop_invalid_utf8("x\xc3"), "x");          // truncated sequence at the end
  EXPECT_EQ(drop_invalid_utf8("\xed\xa0\x80z"), "z");  // a surrogate is not UTF-8
  EXPECT_EQ(drop_invalid_utf8("\xc0\xafq"), "q");      // overlong form
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

// The one decoder the text helpers and the JSON writer share: the length and code point at an
// offset, or 0 where the bytes there are not UTF-8 (a longer form than needed, a surrogate, a
// value past U+10FFFF, a stray or missing continuation byte).
TEST(Text, DecodesOneCodePointAtAnOffset) {
  const struct {
    std::string bytes;
    std::size_t at;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"a", 0, 1, U'a'},
      {"x\u00e9", 1, 2, U'\u00e9'},
      {"\u2014", 0, 3, U'\u2014'},
      {"\U0001F3C1!", 0, 4, U'\U0001F3C1'},
      {"\xf4\x8f\xbf\xbf", 0, 4, U'\U0010FFFF'},
      {"\xc0\xaf", 0, 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0, 0},      // overlong, three bytes
      {"\xed\xa0\x80", 0, 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
      {"\x80", 0, 0, 0},              // a continuation byte alone
      {"\xe2\x80", 0, 0, 0},          // cut short
      {"\xc3(", 0, 0, 0},             // not continued
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8_at(c.bytes, c.at, cp), c.length) << c.bytes;
    if (c.length != 0) {
      EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
  }
}

TEST(Text, AlphanumericTable) {
  EXPECT_TRUE(is_unicode_alnum(U'a'));
  EXPECT_TRUE(is_unicode_alnum(U'9'));
  EXPECT_TRUE(is_unicode_alnum(U'\u00e9'));  // é
  EXPECT_TRUE(is_unicode_alnum(U'\u00b2'));  // superscript two has a numeric type
  EXPECT_TRUE(is_unicode_alnum(U'\u4e2d'));
  EXPECT_FALSE(is_unicode_alnum(U' '));
  EXPECT_FALSE(is_unicode_alnum(U'_'));
  EXPECT_FALSE(is_unicode_alnum(U'\u0301'));  // combining acute accent
  EXPECT_FALSE(is_unicode_alnum(U'\u00b7'));
}

}  // namespace
}  // namespace pistaro
