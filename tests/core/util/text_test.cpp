#include "core/util/text.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_whitespace("  a b\t\n"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u00a0TurboKoala\u2003"), "TurboKoala");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("S\u00e3o"), "S\u00e3o");
}

TEST(Text, DropsInvalidUtf8) {
  EXPECT_EQ(drop_invalid_utf8("a\xff" "b"), "ab");
  EXPECT_EQ(drop_invalid_utf8("S\xc3\xa3o"), "S\xc3\xa3o");
  EXPECT_EQ(drop_invalid_utf8("x\xc3"), "x");              // truncated sequence at the end
  EXPECT_EQ(drop_invalid_utf8("\xed\xa0\x80z"), "z");      // a surrogate is not UTF-8
  EXPECT_EQ(drop_invalid_utf8("\xc0\xafq"), "q");          // overlong form
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

TEST(Text, AlphanumericTable) {
  EXPECT_TRUE(is_unicode_alnum(U'a'));
  EXPECT_TRUE(is_unicode_alnum(U'9'));
  EXPECT_TRUE(is_unicode_alnum(U'\u00e9'));   // é
  EXPECT_TRUE(is_unicode_alnum(U'\u00b2'));   // superscript two has a numeric type
  EXPECT_TRUE(is_unicode_alnum(U'\u4e2d'));
  EXPECT_FALSE(is_unicode_alnum(U' '));
  EXPECT_FALSE(is_unicode_alnum(U'_'));
  EXPECT_FALSE(is_unicode_alnum(U'\u0301'));  // combining acute accent
  EXPECT_FALSE(is_unicode_alnum(U'\u00b7'));
}

}  // namespace
}  // namespace pistaro
