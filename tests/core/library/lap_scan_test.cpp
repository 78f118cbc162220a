/*
 * Checks that LapScanner::scan_text, the listing's fast reader, gives the same ListedLap as the
 * full reader (json::parse then listed_lap) for each text, including the same decision to skip it.
 * The parameterised suite feeds a full lap, repeated keys, members of other types, tokens outside
 * strict JSON, malformed JSON, bad escapes and bytes, deep nesting, and values that are not
 * objects. Separate tests check that overflowing numbers become infinities, that large arrays are
 * counted, and, when simdjson is built in, which path a text took.
 */
#include "core/library/lap_scan.h"
#include "core/library/store_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json_reader.h"

namespace pistaro::library_detail {
namespace {

// What the full reader makes of a text: the reference for the fast path.
std::optional<ListedLap> full_reader(std::string_view text) {
  // A parse error and a non-object both give nullopt, the same result as the listing leaving the
  // file out.
  try {
    rapidjson::Document document = json::parse(text);
    if (!document.IsObject()) return std::nullopt;
    return listed_lap(document);
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
}

// NaN never equals itself, so two NaNs are counted as the same number here.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_same(const std::optional<ListedLap>& fast, const std::optional<ListedLap>& full,
                 const std::string& text) {
  ASSERT_EQ(fast.has_value(), full.has_value()) << text;
  if (!fast) return;
  const LapSummary& a = fast->summary;
  const LapSummary& b = full->summary;
  EXPECT_EQ(a.id, b.id) << text;
  EXPECT_EQ(a.pilot_id, b.pilot_id) << text;
  EXPECT_EQ(a.label, b.label) << text;
  EXPECT_EQ(a.track, b.track) << text;
  EXPECT_EQ(a.car, b.car) << text;
  EXPECT_TRUE(same_number(a.lap_time_s, b.lap_time_s)) << text;
  EXPECT_TRUE(same_number(a.max_speed_kmh, b.max_speed_kmh)) << text;
  EXPECT_TRUE(same_number(a.created_at, b.created_at)) << text;
  EXPECT_EQ(a.sample_count, b.sample_count) << text;
  EXPECT_EQ(a.event_count, b.event_count) << text;
  // These flags record whether pilot_id, track and car were strings; filtering relies on them so
  // that a non-text member never matches.
  EXPECT_EQ(fast->pilot_id_is_text, full->pilot_id_is_text) << text;
  EXPECT_EQ(fast->track_is_text, full->track_is_text) << text;
  EXPECT_EQ(fast->car_is_text, full->car_is_text) << text;
}

class ScannerAgreesWithFullReader : public testing::TestWithParam<std::string> {};

TEST_P(ScannerAgreesWithFullReader, SameSummaryAndSameSkipDecision) {
  LapScanner scanner;
  expect_same(scanner.scan_text(GetParam()), full_reader(GetParam()), GetParam());
}

// A realistic lap with a surrogate-pair escape, an integer speed, a negative gear, an exponent and
// id members placed last.
const std::string LAP =
    R"({"track": "Jo\u00e3o \ud83d\ude00", "car": "C", "lap_time_s": 91.4, "max_speed_kmh": 290, )"
    R"("created_at": 1765771200.123456, "samples": [{"distance_m": 0.0, "gear": -1}, )"
    R"({"distance_m": 1e-05, "gear": 2}], "events": [{"kind": "lift_off"}], "id": "a1", )"
    R"("pilot_id": "p", "label": "L \u00b7 1:31.400"})";

INSTANTIATE_TEST_SUITE_P(
    Texts, ScannerAgreesWithFullReader,
    testing::Values(
        LAP, "{}", "  {\"id\": \"x\"}\n",
        // Tokens outside strict JSON, which only the full reader takes.
        R"({"lap_time_s": NaN, "samples": [{"rpm": -Infinity}]})",
        // Repeated keys: the last value counts.
        R"({"samples": [1, 2, 3], "track": "a", "samples": [], "track": "b"})",
        // Members of other types.
        R"({"id": 5, "pilot_id": false, "track": ["x"], "lap_time_s": "91.4", "samples": {}})",
        R"({"id": null, "lap_time_s": null, "samples": null, "events": null, "car": null})",
        R"({"lap_time_s": true, "created_at": 18446744073709551616})",
        // Not valid JSON, also in parts that a summary would not need.
        R"({"id": "x"} trailing)", R"({"id": "x", "samples": [tru]})",
        R"({"id": "x", "samples": [1 2]})", R"({"id": "x", "other": {"a" 1}})",
        R"({"id": "x", "samples": [01]})", R"({"id": "x", "samples": [1e400]})",
        // Beyond the double range: infinities, whichever reader takes it.
        R"({"id": "x", "lap_time_s": 1e400, "max_speed_kmh": -1e999, "samples": [1e309]})",
        R"({"id": "x", "other": "bad \x escape"})", "{\"id\": \"tab\there\"}",
        "{\"id\": \"S\xe3o\"}", "{\"id\": \"over\xc0\xaflong\"}", "\xef\xbb\xbf{\"id\": \"bom\"}",
        R"({"id": "\ud800"})", R"({"id": "\udc00"})", R"({"id": "x",})", "", "   ",
        // Valid JSON that is no object.
        "[1, 2]", "\"text\"", "null", std::string(300, '[') + std::string(300, ']'),
        "{\"deep\": " + std::string(300, '[') + std::string(300, ']') + "}"));

#ifdef PISTARO_HAVE_SIMDJSON
// Strict JSON is read on the fast path, while a NaN token falls back to the full reader and still
// yields a lap.
TEST(LapScanner, StrictJsonTakesTheFastPath) {
  LapScanner scanner;
  ASSERT_TRUE(scanner.scan_text(LAP));
  EXPECT_TRUE(scanner.last_scan_was_fast());
  ASSERT_TRUE(scanner.scan_text(R"({"rpm": NaN})"));
  EXPECT_FALSE(scanner.last_scan_was_fast());
}
#endif

// A lap whose numbers overflow a double is listed with infinities rather than left out.
TEST(LapScanner, OverflowingNumbersAreInfinite) {
  LapScanner scanner;
  // 1e400 and -1e999 overflow a double, yet the lap is kept with +infinity and -infinity.
  const auto lap = scanner.scan_text(
      R"({"id": "x", "lap_time_s": 1e400, "max_speed_kmh": -1e999, "samples": []})");
  ASSERT_TRUE(lap);
  EXPECT_EQ(lap->summary.lap_time_s, std::numeric_limits<double>::infinity());
  EXPECT_EQ(lap->summary.max_speed_kmh, -std::numeric_limits<double>::infinity());
}

TEST(LapScanner, CountsElementsOfALargeLap) {
  // Builds 5000 sample objects as text, so counting must walk a long array.
  std::string text = R"({"id": "big", "samples": [)";
  for (int i = 0; i < 5000; ++i) {
    if (i) text += ", ";
    text += R"({"distance_m": )" + std::to_string(i) + R"(.5, "gear": 3})";
  }
  text += R"(], "events": []})";
  LapScanner scanner;
  const auto lap = scanner.scan_text(text);
  ASSERT_TRUE(lap);
  EXPECT_EQ(lap->summary.sample_count, 5000);
  EXPECT_EQ(lap->summary.event_count, 0);
}

}  // namespace
}  // namespace pistaro::library_detail
