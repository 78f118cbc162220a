/*
 * Tests the JSON reader. parse turns text into a RapidJSON document or throws ParseError,
 * find_member looks up a member by key, and to_number turns a value into an optional double. The
 * cases fix how numbers are read: exact digits, signed zeros, out-of-range values that saturate,
 * and integers that keep their integer kind. They also fix which texts are refused, that the error
 * message names an offset, that very deep nesting ends in an error, how repeated keys merge, and
 * which values and strings to_number accepts. The writer is used to show the merged order of
 * repeated keys.
 */
#include "core/json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/json_writer.h"

namespace pistaro::json {
namespace {

// NaN, Infinity and -Infinity are not standard JSON tokens, but parse accepts them as doubles.
TEST(JsonReader, AcceptsNanAndInfinityTokens) {
  const auto doc = parse("[NaN, Infinity, -Infinity, 1e-05]");
  EXPECT_TRUE(std::isnan(doc[0].GetDouble()));
  EXPECT_EQ(doc[1].GetDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc[2].GetDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(doc[3].GetDouble(), 1e-05);
}

// Numbers come back exactly; zero with a large exponent was read as garbage once.
TEST(JsonReader, ReadsNumbersExactly) {
  // The list mixes several kinds of values: zeros with huge exponents, the smallest normal and
  // subnormal doubles, an underflow, the largest double, integers just past the 64-bit limits, and
  // a long mantissa with a negative exponent.
  const auto doc = parse(
      "[0e100, 0.000e-30, -0e300, 2.2250738585072011e-308, 5e-324, 1e-400, 0.1, "
      "1.7976931348623157e308,"
      " 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, -0,"
      " 123456789012345678901234567890e-10]");
  // The thirteenth entry "-0" is expected as plain 0.0, because it has no fraction or exponent and
  // is read as an integer, which cannot carry a sign on zero. "-0e300" keeps its sign, and 1e-400
  // underflows to positive zero.
  const std::vector<double> expected = {0.0,
                                        0.0,
                                        -0.0,
                                        2.2250738585072011e-308,
                                        5e-324,
                                        0.0,
                                        0.1,
                                        1.7976931348623157e308,
                                        18446744073709551615.0,
                                        18446744073709551616.0,
                                        -9223372036854775808.0,
                                        -9223372036854775809.0,
                                        0.0,
                                        12345678901234567890.1234567890};
  ASSERT_EQ(doc.Size(), expected.size());
  for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
    EXPECT_EQ(doc[i].GetDouble(), expected[i]) << i;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared on its own.
    EXPECT_EQ(std::signbit(doc[i].GetDouble()), std::signbit(expected[i])) << i;
  }
  // 18446744073709551615 is the largest uint64 and keeps that kind. One more no longer fits, so it
  // becomes a plain double.
  EXPECT_TRUE(doc[8].IsUint64());
  EXPECT_FALSE(doc[9].IsUint64());
  // -9223372036854775808 is the smallest int64 and stays an integer, while the value below it
  // becomes a double.
  EXPECT_TRUE(doc[10].IsInt64());
  EXPECT_TRUE(doc[12].IsInt());
  // Small negative integers such as -0 and -1 also report IsInt.
  EXPECT_TRUE(parse("[-1]")[0].IsInt());
}

// A number beyond the double range reads as an infinity of its sign, in every place a number
// can stand; a tiny one as zero of its sign.
TEST(JsonReader, OutOfRangeNumbersSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last element puts an oversized number inside an object, to show that saturation is not
  // limited to array elements.
  const rapidjson::Document doc =
      parse(R"([1e309, -1e400, 123456789e999, 1.5E+400, 1e-400, -1e-400, {"t": 1e999}])");
  // Only six entries are listed, so the loop covers the array elements and the object member is
  // checked apart.
  const std::vector<double> expected{inf, -inf, inf, inf, 0.0, -0.0};
  for (rapidjson::SizeType i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(doc[i].IsDouble()) << i;
    EXPECT_EQ(doc[i].GetDouble(), expected[i]) << i;
    EXPECT_EQ(std::signbit(doc[i].GetDouble()), std::signbit(expected[i])) << i;
  }
  EXPECT_EQ(doc[6]["t"].GetDouble(), inf);
}

TEST(JsonReader, RefusesBrokenText) {
  // Each text is broken in one way: empty, unclosed, trailing comma, two top-level values, a
  // misspelt literal, a string holding a 0xFF byte, single quotes, a leading zero, bytes after a
  // NUL, a lone NUL, or a stray bracket. The length argument keeps each NUL inside the
  // std::string.
  for (const std::string& text :
       {std::string(), std::string("{"), std::string("{\"a\": 1,}"), std::string("[1] [2]"),
        std::string("nul"), std::string("\"a\xff\""), std::string("{'a': 1}"), std::string("[01]"),
        std::string("{}\0x", 4), std::string("\0", 1), std::string("{} ]")}) {
    EXPECT_THROW(parse(text), ParseError) << text;
  }
  // Whitespace of all four JSON kinds around a valid value is accepted.
  EXPECT_NO_THROW(parse(" \t\r\n{} \n"));
  // The error message must mention the offset where reading stopped.
  try {
    parse("{\"a\": tru}");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
  }
}

// A hundred thousand nested arrays must end in ParseError rather than a crash, while a hundred
// levels still parse.
TEST(JsonReader, RefusesDeepNestingWithoutCrashing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(parse(deep), ParseError);
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_NO_THROW(parse(fine));
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The merged object keeps "a" in the place it first appeared but holds the last value, 3. The
  // nested "x" merges the same way and ends as [2].
  const auto doc = parse(R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 3})");
  EXPECT_EQ(write(doc, Layout::OneLineAscii), R"({"a": 3, "b": {"x": [2]}})");
  ASSERT_NE(find_member(doc, "a"), nullptr);
  EXPECT_EQ(find_member(doc, "a")->GetInt(), 3);
  EXPECT_EQ(find_member(doc, "missing"), nullptr);
  // find_member on a non-object gives nullptr instead of throwing.
  EXPECT_EQ(find_member(parse("[1]"), "a"), nullptr);
}

TEST(JsonReader, RepeatedKeysInLargeObjects) {
  // Beyond a few dozen members the keys are merged through a table: same outcome. Short names
  // live inside RapidJSON's values and long ones outside, so both kinds are used.
  for (const int count : {33, 2000}) {
    // text collects the input and expected the output that write must give back.
    std::string text = "[{", expected = "[{";
    for (int i = 0; i < count; ++i) {
      // Odd i gives a short key "k<i>" and even i gives the long name, so both key sizes go
      // through the merge.
      const std::string key = (i % 2 ? "k" : "a rather long member name ") + std::to_string(i);
      text += "\"" + key + "\": " + std::to_string(i) + ", ";
      expected += (i ? ", \"" : "\"") + key + "\": " + std::to_string(i % 3 ? i : -i);
    }
    // Each key at a multiple of 3 is repeated twice more, the last time with value -i. For
    // example, "k3" reads 3, then 4, then -3, so expected holds -3 in the first place of "k3".
    for (int i = 0; i < count; i += 3) {
      const std::string key = (i % 2 ? "k" : "a rather long member name ") + std::to_string(i);
      text += "\"" + key + "\": " + std::to_string(i + 1) + ", \"" + key +
              "\": " + std::to_string(-i) + ", ";
    }
    // The last member repeats "k1" as an object whose own "x" is repeated, so it ends as {"x": 2}.
    text += "\"k1\": {\"x\": 1, \"x\": 2}}]";
    expected += "}]";
    const std::string k1 = count > 1 ? "\"k1\": 1" : "";
    // Since the last value wins in the first place, the expected "k1": 1 is swapped for the merged
    // object.
    expected.replace(expected.find(k1), k1.size(), "\"k1\": {\"x\": 2}");
    EXPECT_EQ(write(parse(text), Layout::OneLineAscii), expected) << count;
  }
}

TEST(JsonReader, FindMemberTakesTheLastOfRepeatedKeys) {
  // AddMember builds a document that truly holds two "k" members, which parse would have merged.
  rapidjson::Document doc(rapidjson::kObjectType);
  doc.AddMember("k", 1, doc.GetAllocator());
  doc.AddMember("k", 2, doc.GetAllocator());
  EXPECT_EQ(find_member(doc, "k")->GetInt(), 2);
}

TEST(JsonReader, NumberConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* json;
    std::optional<double> expected;
  };
  // Accepted inputs are numbers, booleans as 1 and 0, and strings holding one decimal number. Such
  // a string may have surrounding whitespace (including U+00A0), an exponent, a plus sign, a bare
  // leading or trailing point, or an infinity word in any case. Refused inputs are blank strings,
  // hex, doubled signs, partial words, a NaN with payload, two numbers, null, arrays and objects.
  const std::vector<Case> cases = {
      {"91.4", 91.4},
      {"-3", -3.0},
      {"true", 1.0},
      {"false", 0.0},
      {R"(" 91.4 ")", 91.4},
      {R"("\t\n91.4\u00a0")", 91.4},
      {R"("1e3")", 1000.0},
      {R"("+1.5E-2")", 0.015},
      {R"("-.5")", -0.5},
      {R"("7.")", 7.0},
      {R"("inf")", inf},
      {R"("-Infinity")", -inf},
      {R"("iNfInItY")", inf},
      {R"("1e999")", inf},
      {R"("-1e-999")", -0.0},
      {R"("")", std::nullopt},
      {R"("  ")", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"("1.2.3")", std::nullopt},
      {R"("1e")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("--1")", std::nullopt},
      {R"("infinit")", std::nullopt},
      {"\"nan(1)\"", std::nullopt},
      {R"("1 2")", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto doc = parse(c.json);
    const auto got = to_number(doc);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.json;
      // The sign check shows that "-1e-999" gives -0.0, not 0.0.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.json;
    }
  }
  // NaN never compares equal, so every NaN form is checked with isnan: the bare token, and strings
  // in either case with a sign and spaces.
  for (const char* nan : {R"("NaN")", R"("nan")", R"(" -nan ")", "NaN"}) {
    const auto got = to_number(parse(nan));
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

}  // namespace
}  // namespace pistaro::json
