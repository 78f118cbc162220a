/*
 * Tests the JSON writer. append_double and append_string render single values, write renders a
 * parsed document in one of three layouts, and CompactWriter builds compact JSON through chained
 * calls. Fixture files are parsed and written back and must match byte for byte, so reader and
 * writer together lose nothing. Doubles keep a fraction or exponent so they read back as doubles,
 * integers stay integers, and strings are escaped to ASCII or kept as UTF-8 on request.
 */
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_reader.h"
#include "core/util/atomic_file.h"

namespace pistaro::json {
namespace {

std::string fixture(const std::string& name) {
  // PISTARO_TEST_FIXTURES is a path given at build time, and the fixtures live under its formats
  // folder.
  return read_whole_file(std::string(PISTARO_TEST_FIXTURES) + "/formats/" + name);
}

// These two helpers return what the append functions add to an empty string.
std::string double_text(double v) {
  std::string out;
  append_double(out, v);
  return out;
}

std::string string_text(std::string_view s, bool ascii_only) {
  std::string out;
  append_string(out, s, ascii_only);
  return out;
}

TEST(JsonWriter, EveryFloatFormReadsAndWritesBackUnchanged) {
  std::istringstream lines(fixture("float-forms.txt"));
  std::string line;
  int count = 0;
  // Each non-empty line holds one double. It must parse as a double and come back unchanged
  // through both write and append_double.
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ++count;
    const auto value = parse(line);
    ASSERT_TRUE(value.IsDouble()) << line;
    EXPECT_EQ(write(value, Layout::OneLineAscii), line);
    EXPECT_EQ(double_text(value.GetDouble()), line);
  }
  // The count stops an empty or unreadable fixture from passing silently.
  EXPECT_GT(count, 15);
}

TEST(JsonWriter, FloatLayoutFollowsMagnitude) {
  // Plain decimals are used up to 1e15 and exponent form from 1e16. Small values stay plain down
  // to 0.0001 and switch to exponent form below it, as in 9.999e-05. Whole values keep ".0", the
  // exponent carries a sign and at least two digits, and the shortest digits that read back are
  // used, such as sixteen threes for 1/3. NaN and the infinities become tokens.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {-1.5e16, "-1.5e+16"},
      {0.0001, "0.0001"},
      {0.00009999, "9.999e-05"},
      {-0.000123, "-0.000123"},
      {123456.789, "123456.789"},
      {1e100, "1e+100"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(double_text(value), text) << text;
}

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string in, ascii, utf8;
  };
  const std::vector<Case> cases = {
      {"plain / text", "\"plain / text\"", "\"plain / text\""},
      {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\\u007f\"", "\"\x7f\""},
      {"S\u00e3o \u00b7 \u2014", "\"S\\u00e3o \\u00b7 \\u2014\"", "\"S\u00e3o \u00b7 \u2014\""},
      {"\U0001F600", "\"\\ud83d\\ude00\"", "\"\U0001F600\""},
      {"a\xff"
       "b",
       "\"a\\ufffdb\"", "\"a\uFFFDb\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_text(c.in, true), c.ascii);
    EXPECT_EQ(string_text(c.in, false), c.utf8);
  }
}

TEST(JsonWriter, ReproducesTheFixtures) {
  for (const auto& [name, layout] : std::vector<std::pair<std::string, Layout>>{
           {"lap-document.json", Layout::OneLineAscii},
           {"library-lap.json", Layout::OneLineAscii},
           {"upload-body.json", Layout::OneLineAscii},
           {"pilot.json", Layout::IndentedAscii},
           {"pilots.json", Layout::IndentedUtf8},
           {"pilots-empty.json", Layout::IndentedUtf8},
       }) {
    // Each fixture is stored in the exact form the writer gives for its layout, so parsing and
    // writing must reproduce it.
    const std::string text = fixture(name);
    EXPECT_EQ(write(parse(text), layout), text) << name;
  }
}

TEST(JsonWriter, IndentedLayouts) {
  const auto doc = parse(R"({"a": [], "b": {}, "c": [1, {"d": null, "e": true}], "f": false})");
  // The indented layouts put one member or element per line, two spaces deeper per level, and keep
  // empty containers as [] and {}. The one-line layout separates with ", " and ": ".
  EXPECT_EQ(write(doc, Layout::IndentedUtf8),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null,\n"
            "      \"e\": true\n    }\n  ],\n  \"f\": false\n}");
  EXPECT_EQ(write(doc, Layout::OneLineAscii),
            R"({"a": [], "b": {}, "c": [1, {"d": null, "e": true}], "f": false})");
}

TEST(JsonWriter, IntegersStayIntegers) {
  const auto doc =
      parse("[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 5.0]");
  // Integers up to the uint64 maximum print without a fraction, while 5.0 keeps ".0" because it
  // was read as a double.
  EXPECT_EQ(write(doc, Layout::OneLineAscii),
            "[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 5.0]");
}

// The compact writer places the separators itself: after every kind of first element (value,
// key, opened container) and after a key, none; between siblings, one comma; nothing else.
TEST(JsonCompactWriter, PlacesEveryCommaAndColonItself) {
  struct Case {
    const char* what;
    void (*write)(CompactWriter&);
    const char* expected;
  };
  // Each case drives a fresh writer through its function, and the text it appends is compared.
  const Case cases[] = {
      {"empty object", [](CompactWriter& w) { w.begin_object().end_object(); }, "{}"},
      {"empty array", [](CompactWriter& w) { w.begin_array().end_array(); }, "[]"},
      {"fields of every kind",
       [](CompactWriter& w) {
         // object takes a list of name and value pairs of mixed kinds, and an empty optional
         // becomes null.
         w.object({{"a", 1.5},
                   {"b", std::int64_t{-2}},
                   {"c", true},
                   {"d", "t"},
                   {"e", std::string("u")},
                   {"f", std::optional<double>()}});
       },
       R"({"a":1.5,"b":-2,"c":true,"d":"t","e":"u","f":null})"},
      {"fields in two lists and a key of its own",
       [](CompactWriter& w) {
         // Fields may be split over several calls and mixed with key without doubled or missing
         // commas.
         w.begin_object().fields({{"a", 1.0}}).key("b").null().fields({{"c", 2.0}}).end_object();
       },
       R"({"a":1.0,"b":null,"c":2.0})"},
      {"nested containers as values and elements",
       [](CompactWriter& w) {
         w.begin_object().key("x").begin_array();
         // An object, an array and a null follow one another as array elements, so each needs a
         // comma before it but the first.
         w.begin_object().end_object().begin_array().end_array().null();
         // object writes a whole member object, and the final end_object closes the outer one.
         w.end_array().key("y").object({{"z", "t"}}).end_object();
       },
       R"({"x":[{},[],null],"y":{"z":"t"}})"},
      {"a list of objects",
       [](CompactWriter& w) {
         w.begin_array();
         for (std::int64_t i = 0; i < 3; ++i) w.object({{"i", i}});
         w.end_array();
       },
       R"([{"i":0},{"i":1},{"i":2}])"},
      {"absent and not finite as null",
       [](CompactWriter& w) {
         // Unlike append_double, which writes NaN and -Infinity tokens, the compact writer writes
         // any non-finite number as null.
         w.begin_array()
             .number(std::numeric_limits<double>::quiet_NaN())
             .number(-std::numeric_limits<double>::infinity())
             .number_or_null(std::nullopt)
             .number_or_null(0.25)
             .string_or_null(std::nullopt)
             .string_or_null(std::string("s"))
             .integer(7)
             .boolean(false)
             .end_array();
       },
       R"([null,null,null,0.25,null,"s",7,false])"},
      {"strings escaped to ASCII, keys too",
       [](CompactWriter& w) {
         w.object({{"\xc3\xa9", "\"\n\xe2\x80\x94"}});
       },
       R"({"\u00e9":"\"\n\u2014"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    CompactWriter w(out);
    c.write(w);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pistaro::json
