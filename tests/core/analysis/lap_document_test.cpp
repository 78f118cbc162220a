/*
 * Checks the lap document format in both directions. Writing through lap_document_text,
 * append_lap_document and to_dict with json::write must give the same bytes as the fixtures.
 * Reading through the fast parse_lap_document path and through from_dict on a RapidJSON tree must
 * give bit-identical laps, or the same kind of error. The helpers same_bits, expect_same_lap and
 * read_both_ways are shared by every test, so each read is checked against the other reader as
 * well as against its expected values. Random laps and randomly damaged texts cover what the
 * fixtures do not.
 */
#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

// Reads a fixture from the formats folder under PISTARO_TEST_FIXTURES; read_whole_file throws if
// the file is absent.
std::string fixture(const std::string& name) {
  return read_whole_file(std::string(PISTARO_TEST_FIXTURES) + "/formats/" + name);
}

// Equal when every double has the same bits (any NaN matching any NaN, since the text form
// carries no NaN payload).
bool same_bits(double a, double b) {
  // Comparing bits rather than with == makes 0.0 and -0.0 count as different, while two NaNs with
  // different payloads count as equal; a NaN against any number is a mismatch.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Compares the laps member by member, then samples and events index by index, so a failure names
// the first differing index.
void expect_same_lap(const LapData& a, const LapData& b) {
  EXPECT_EQ(a.track, b.track);
  EXPECT_EQ(a.car, b.car);
  EXPECT_TRUE(same_bits(a.lap_time_s, b.lap_time_s));
  EXPECT_TRUE(same_bits(a.max_speed_kmh, b.max_speed_kmh));
  EXPECT_TRUE(same_bits(a.created_at, b.created_at));
  // ASSERT_EQ returns from this void helper on a size mismatch, so the loop never indexes past the
  // shorter vector.
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const Sample& x = a.samples[i];
    const Sample& y = b.samples[i];
    EXPECT_TRUE(same_bits(x.distance_m, y.distance_m) && same_bits(x.time_s, y.time_s) &&
                same_bits(x.speed_kmh, y.speed_kmh) && same_bits(x.throttle, y.throttle) &&
                same_bits(x.brake, y.brake) && same_bits(x.steering, y.steering) &&
                x.gear == y.gear && same_bits(x.rpm, y.rpm))
        << "sample " << i;
    // A position present on one side only fails here, before any coordinates are read from the
    // empty optional.
    ASSERT_EQ(x.position.has_value(), y.position.has_value()) << "sample " << i;
    if (x.position) {
      EXPECT_TRUE(same_bits(x.position->x_m, y.position->x_m) &&
                  same_bits(x.position->z_m, y.position->z_m))
          << "sample " << i;
    }
  }
  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const PilotEvent& x = a.events[i];
    const PilotEvent& y = b.events[i];
    EXPECT_TRUE(x.kind == y.kind && same_bits(x.distance_m, y.distance_m) &&
                same_bits(x.time_s, y.time_s) && same_bits(x.speed_kmh, y.speed_kmh) &&
                same_bits(x.throttle, y.throttle) && same_bits(x.brake, y.brake))
        << "event " << i;
  }
}

// Reads text both ways (the fast path of parse_lap_document and the RapidJSON tree), which must
// agree.
LapData read_both_ways(const std::string& text) {
  // Runs the fast reader first and the tree reader second, so when no created_at is given, the
  // tree's timestamp is a little later.
  LapData fast = parse_lap_document(text);
  LapData tree = from_dict(json::parse(text));
  if (text.find("\"created_at\"") == std::string::npos) {
    // Both were made "now", a moment apart.
    EXPECT_NEAR(fast.created_at, tree.created_at, 5.0);
    // After the time check, copying the fast reader's stamp lets expect_same_lap compare
    // everything else exactly; the fast lap is what callers receive.
    tree.created_at = fast.created_at;
  }
  expect_same_lap(fast, tree);
  return fast;
}

// A round trip on the fixture: text to lap and back must match byte for byte, both through the
// document writer and through the tree writer.
TEST(LapDocument, ReadsAndWritesTheFixturesByteForByte) {
  const std::string text = fixture("lap-document.json");
  const LapData lap = read_both_ways(text);
  // The fixture's names hold non-ASCII text, quotes, a backslash, a tab, a newline and a character
  // outside the basic plane, so escaping is exercised in both directions.
  EXPECT_EQ(lap.track, "Aut\u00f3dromo \u00b7 S\u00e3o Paulo \"Interlagos\"");
  EXPECT_EQ(lap.car, "Car\\Tab\tLine\nEmoji\U0001F600");
  EXPECT_EQ(lap.lap_time_s, 91.4);
  ASSERT_EQ(lap.samples.size(), 4u);
  EXPECT_EQ(lap.samples[1].gear, -1);
  // signbit proves the negative zero survived reading, which == 0.0 could not tell.
  EXPECT_TRUE(std::signbit(lap.samples[0].steering));
  EXPECT_TRUE(std::isnan(lap.samples[2].rpm));
  EXPECT_EQ(lap.samples[3].rpm, -std::numeric_limits<double>::infinity());
  ASSERT_EQ(lap.events.size(), 4u);
  EXPECT_EQ(lap.events[3].kind, EventKind::BRAKE_OFF);
  EXPECT_EQ(lap.events[3].distance_m, 1e16);

  EXPECT_EQ(lap_document_text(lap), text);
  EXPECT_EQ(json::write(to_dict(lap), json::Layout::OneLineAscii), text);

  // AddMember appends, so the library file is the lap's own members followed by id, pilot_id and
  // label, in that order.
  auto library = to_dict(lap);
  auto& alloc = library.GetAllocator();
  library.AddMember("id", "0a1b2c3d4e5f", alloc);
  library.AddMember("pilot_id", "9f8e7d6c5b4a", alloc);
  library.AddMember("label",
                    "TurboKoala \u00b7 Aut\u00f3dromo \u00b7 S\u00e3o Paulo \"Interlagos\"", alloc);
  EXPECT_EQ(json::write(library, json::Layout::OneLineAscii), fixture("library-lap.json"));

  rapidjson::Document body(rapidjson::kObjectType);
  body.AddMember("pilot_name", "TurboKoala", body.GetAllocator());
  // The upload body puts pilot_name before the lap object; the Value copy uses the body's
  // allocator so it outlives the temporary dict.
  body.AddMember("lap", rapidjson::Value(to_dict(lap), body.GetAllocator()), body.GetAllocator());
  EXPECT_EQ(json::write(body, json::Layout::OneLineAscii), fixture("upload-body.json"));

  // Building the same body as a stream of text, without a tree, must give identical bytes to the
  // tree version.
  std::string streamed = "{\"pilot_name\": ";
  json::append_string(streamed, "TurboKoala", true);
  streamed += ", \"lap\": ";
  append_lap_document(streamed, lap);
  streamed += "}";
  EXPECT_EQ(streamed, fixture("upload-body.json"));
}

// The library file's extra id, pilot_id and label members are ignored on reading, leaving the same
// lap as the plain document.
TEST(LapDocument, LibraryFileReadsAsThePlainDocument) {
  expect_same_lap(read_both_ways(fixture("library-lap.json")),
                  read_both_ways(fixture("lap-document.json")));
}

// Draws from four sources with equal odds: a table of edge values such as signed zeros, NaN,
// infinities, denormal and extreme magnitudes, a subnormal, a plain value between -400 and 9000,
// or any 64-bit pattern.
double any_double(std::mt19937_64& rng) {
  static const double specials[] = {0.0,
                                    -0.0,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::max(),
                                    0.1,
                                    1e16,
                                    9999999999999998.0,
                                    0.0001,
                                    0.00009999999999999999};
  switch (rng() % 4) {
    case 0:
      return specials[rng() % std::size(specials)];
    case 1:
      // The mask keeps only the 52 fraction bits with a zero exponent, giving a subnormal, or +0.0
      // when every kept bit is zero.
      return std::bit_cast<double>(rng() & 0x000FFFFFFFFFFFFFull);  // subnormal
    case 2:
      return std::uniform_real_distribution<double>(-400.0, 9000.0)(rng);
    default:
      return std::bit_cast<double>(rng());  // any bit pattern, NaNs included
  }
}

// Redraws until the value is finite when finite_only is set; only the table and the raw bit
// pattern can yield a non-finite value, so the loop ends quickly.
double random_double(std::mt19937_64& rng, bool finite_only) {
  for (;;) {
    const double d = any_double(rng);
    if (!finite_only || std::isfinite(d)) return d;
  }
}

TEST(LapDocument, WritingAndReadingGivesBackEveryBit) {
  // A fixed seed makes every run draw the same laps, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 20; ++round) {
    // Half of the laps hold only finite values, so that their text takes the fast reading path;
    // NaN and infinities send the other half to the RapidJSON path.
    const bool finite_only = round % 2 == 0;
    const auto next = [&] { return random_double(rng, finite_only); };
    LapData lap;
    lap.track = "Interlagos \u00b7 S\u00e3o";
    lap.car = "Car \U0001F600 \"x\"";
    lap.lap_time_s = next();
    lap.max_speed_kmh = next();
    lap.created_at = next();
    for (int i = 0; i < 200; ++i) {
      // The braces follow Sample's member order: distance, time, speed, throttle, brake, steering,
      // gear, rpm; gear takes any signed 64-bit value from the raw draw.
      lap.samples.push_back({next(), next(), next(), next(), next(), next(),
                             static_cast<std::int64_t>(rng()), next()});
      // Some samples carry a position, the others none: both forms in one lap.
      if (i % 3 == 0) lap.samples.back().position = WorldPosition{next(), next()};
    }
    for (int i = 0; i < 20; ++i) {
      // rng() % 4 picks the event kind, so ALL_EVENT_KINDS must hold at least four entries.
      lap.events.push_back({ALL_EVENT_KINDS[rng() % 4], next(), next(), next(), next(), next()});
    }
    const std::string text = lap_document_text(lap);
    ASSERT_EQ(json::write(to_dict(lap), json::Layout::OneLineAscii), text);
    expect_same_lap(read_both_ways(text), lap);
    // Stops after the first failing round so one fault does not repeat across all twenty rounds.
    if (HasFailure()) return;
  }
}

// The outcome of reading: the lap's text, or which error.
std::string outcome(const std::function<LapData()>& read) {
  // A successful read becomes the lap's text, so two outcomes compare as plain strings; any
  // exception other than the two named ones escapes and fails the test.
  try {
    return lap_document_text(read());
  } catch (const json::ParseError&) {
    return "ParseError";
  } catch (const LapDocumentError&) {
    return "LapDocumentError";
  }
}

// Damaged documents read alike on the fast path and on the RapidJSON tree: the same lap or the
// same kind of error.
TEST(LapDocument, BothReadingPathsAgreeOnDamagedText) {
  // The library fixture is the starting text; the edits below turn it into a document that is
  // valid yet takes the fast path.
  std::string base = fixture("library-lap.json");
  // Without its NaN and infinities the text takes the fast path.
  for (const char* token : {"NaN", "-Infinity", "Infinity"}) {
    // The search restarts from the start after each replacement; -Infinity is replaced before
    // Infinity, so the whole token becomes 1.5 instead of leaving -1.5.
    for (auto at = base.find(token); at != std::string::npos; at = base.find(token))
      base.replace(at, std::strlen(token), "1.5");
  }
  // Inserted before the final closing brace; with created_at present, neither reader stamps the
  // current time, so successful outcomes compare exactly.
  base.insert(base.size() - 1, ", \"created_at\": 12.0");
  // Edit characters: JSON punctuation, digits, the letters of the literal words, a control byte
  // and non-ASCII bytes that single edits can split.
  const std::string alphabet = "{}[],:\"\\ 0123456789.eE+-ntfaulsrNI\x01\xc3\xa3";
  std::mt19937_64 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    // Each round makes one to three edits, each replacing a character, deleting one to four
    // characters, or inserting one.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.erase(at, 1 + rng() % 4);
          break;
        default:
          text.insert(at, 1, c);
          break;
      }
    }
    const std::string fast = outcome([&] { return parse_lap_document(text); });
    const std::string tree = outcome([&] { return from_dict(json::parse(text)); });
    ASSERT_EQ(fast, tree) << text;
  }
}

// With no members, every field keeps its default and created_at is stamped between the two clock
// readings.
TEST(LapDocument, EmptyObjectGivesAnEmptyLapMadeNow) {
  const double before = wall_clock_now();
  const LapData lap = parse_lap_document("{}");
  const double after = wall_clock_now();
  EXPECT_EQ(lap.track, "");
  EXPECT_EQ(lap.car, "");
  EXPECT_EQ(lap.lap_time_s, 0.0);
  EXPECT_EQ(lap.max_speed_kmh, 0.0);
  EXPECT_TRUE(lap.samples.empty());
  EXPECT_TRUE(lap.events.empty());
  EXPECT_GE(lap.created_at, before);
  EXPECT_LE(lap.created_at, after);
}

TEST(LapDocument, WritesOneAsciiLine) {
  LapData lap;
  lap.track = "S\u00e3o";
  lap.car = "c";
  lap.lap_time_s = 91.4;
  lap.max_speed_kmh = 250.0;
  lap.created_at = 1765771200.5;
  lap.samples.push_back({1.0, 0.5, 100.0, 1.0, 0.0, -0.25, 3, 7000.0});
  lap.events.push_back({EventKind::BRAKE_ON, 609.0, 13.25, 130.0, 0.0, 1.0});
  EXPECT_EQ(lap_document_text(lap),
            "{\"track\": \"S\\u00e3o\", \"car\": \"c\", \"lap_time_s\": 91.4, \"max_speed_kmh\": "
            "250.0, \"created_at\": 1765771200.5, \"samples\": [{\"distance_m\": 1.0, \"time_s\": "
            "0.5, \"speed_kmh\": 100.0, \"throttle\": 1.0, \"brake\": 0.0, \"steering\": -0.25, "
            "\"gear\": 3, \"rpm\": 7000.0}], \"events\": [{\"kind\": \"brake_on\", \"distance_m\": "
            "609.0, \"time_s\": 13.25, \"speed_kmh\": 130.0, \"throttle\": 0.0, \"brake\": 1.0}]}");
  LapData empty;
  empty.track = "t";
  empty.car = "c";
  empty.created_at = 0.0;
  EXPECT_EQ(lap_document_text(empty),
            "{\"track\": \"t\", \"car\": \"c\", \"lap_time_s\": 0.0, \"max_speed_kmh\": 0.0, "
            "\"created_at\": 0.0, \"samples\": [], \"events\": []}");
}

// SAMPLE has seven of the eight sample members, lacking rpm, and EVENT lacks kind and brake; each
// case appends what it needs.
const std::string SAMPLE =
    R"("distance_m": 1.0, "time_s": 2.0, "speed_kmh": 3.0, "throttle": 0.5, "brake": 0.0, )"
    R"("steering": 0.0, "gear": 2)";
const std::string EVENT = R"("distance_m": 1, "time_s": 2, "speed_kmh": 3, "throttle": 1)";

TEST(LapDocument, UnreadableDocuments) {
  // Every case is valid JSON of the wrong shape, so both readers must throw LapDocumentError.
  // Samples accept only numbers, with gear integral and within the int64 range, and x_m and z_m
  // must come together. Event kinds must match in lowercase with underscores.
  const std::vector<std::string> cases = {
      "[]",
      "1",
      "\"lap\"",
      "null",
      R"({"samples": {}})",
      R"({"samples": [1]})",
      R"({"samples": [{)" + SAMPLE + "}]}",                         // no rpm
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "x": 0}]})",  // one member too many
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": "7000"}]})",       // no conversion in samples
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": null}]})",
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "x_m": 2.0}]})",  // half a position
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "z_m": 2.0}]})",
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "x_m": null, "z_m": 2.0}]})",
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "x_m": "1", "z_m": 2.0}]})",
      R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1.0, "x_m": 1.0, "z_m": 2.0, "y_m": 0}]})",
      R"({"samples": [{"distance_m": 1.0, "time_s": 2.0, "speed_kmh": 3.0, "throttle": 0.5, )"
      R"("brake": 0.0, "steering": 0.0, "gear": 2.5, "rpm": 1.0}]})",
      R"({"samples": [{"distance_m": 1.0, "time_s": 2.0, "speed_kmh": 3.0, "throttle": 0.5, )"
      R"("brake": 0.0, "steering": 0.0, "gear": true, "rpm": 1.0}]})",
      R"({"samples": [{"distance_m": 1.0, "time_s": 2.0, "speed_kmh": 3.0, "throttle": 0.5, )"
      R"("brake": 0.0, "steering": 0.0, "gear": 9223372036854775808, "rpm": 1.0}]})",
      R"({"events": "none"})",
      R"({"events": [[]]})",
      R"({"events": [{"kind": "LIFT_OFF", )" + EVENT + R"(, "brake": 0}]})",
      R"({"events": [{"kind": "lift-off", )" + EVENT + R"(, "brake": 0}]})",
      R"({"events": [{"kind": 1, )" + EVENT + R"(, "brake": 0}]})",
      R"({"events": [{)" + EVENT + R"(, "brake": 0}]})",       // no kind
      R"({"events": [{"kind": "lift_off", )" + EVENT + "}]}",  // no brake
      R"({"events": [{"kind": "lift_off", )" + EVENT + R"(, "brake": null}]})",
      R"({"events": [{"kind": "lift_off", )" + EVENT + R"(, "brake": [0]}]})",
      R"({"events": [{"kind": "lift_off", )" + EVENT + R"(, "brake": "x"}]})",
      R"({"lap_time_s": null})",
      R"({"lap_time_s": [91.4]})",
      R"({"max_speed_kmh": {}})",
      R"({"created_at": "yesterday"})",
      R"({"track": 5})",
      R"({"car": null})",
  };
  for (const auto& text : cases) {
    EXPECT_THROW(parse_lap_document(text), LapDocumentError) << text;
    EXPECT_THROW(from_dict(json::parse(text)), LapDocumentError) << text;
  }
  // Malformed text must throw ParseError from the fast reader: an unclosed object, empty text, a
  // raw tab inside a string, trailing text, and a NUL after the object.
  for (const std::string& text :
       {std::string("{"), std::string(), std::string("{\"track\": \"a\tb\"}"),
        std::string("{\"a\": 1} x"), std::string("{}\0", 3)}) {
    EXPECT_THROW(parse_lap_document(text), json::ParseError) << text;
  }
}

// A position is written after the eight members, and only where a sample has one; the members
// may come in any order on reading.
TEST(LapDocument, PositionsFollowTheSampleMembersWhereThereAreAny) {
  LapData lap;
  lap.track = "T";
  lap.car = "C";
  lap.created_at = 1.5;
  // The first sample carries a position and the second has none, so one text shows both forms.
  lap.samples.push_back({0.5, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 6000.0, WorldPosition{-12.25, 7.0}});
  lap.samples.push_back({1.0, 0.1, 101.0, 1.0, 0.0, 0.0, 3, 6010.0});
  const std::string text = lap_document_text(lap);
  EXPECT_EQ(text,
            R"({"track": "T", "car": "C", "lap_time_s": 0.0, "max_speed_kmh": 0.0, )"
            R"("created_at": 1.5, "samples": [{"distance_m": 0.5, "time_s": 0.0, )"
            R"("speed_kmh": 100.0, "throttle": 1.0, "brake": 0.0, "steering": 0.0, "gear": 3, )"
            R"("rpm": 6000.0, "x_m": -12.25, "z_m": 7.0}, {"distance_m": 1.0, "time_s": 0.1, )"
            R"("speed_kmh": 101.0, "throttle": 1.0, "brake": 0.0, "steering": 0.0, "gear": 3, )"
            R"("rpm": 6010.0}], "events": []})");
  expect_same_lap(read_both_ways(text), lap);
  // Members in reverse order, position first, still fill every field.
  const LapData shuffled = read_both_ways(
      R"({"samples": [{"z_m": 4.0, "x_m": 3.0, "rpm": 1.0, "gear": 2, "steering": 0.0, )"
      R"("brake": 0.0, "throttle": 0.5, "speed_kmh": 3.0, "time_s": 2.0, "distance_m": 1.0}]})");
  ASSERT_EQ(shuffled.samples.size(), 1u);
  EXPECT_EQ(shuffled.samples[0].position, (WorldPosition{3.0, 4.0}));
}

// Top-level and event numbers convert leniently: numeric strings with spaces, a sign or an
// exponent, inf and Infinity spelled out, and true and false as 1 and 0. same_bits checks that
// -0.0 keeps its sign.
TEST(LapDocument, NumberConversionOfTopLevelAndEventMembers) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, double>> cases = {
      {"91.4", 91.4},    {R"("91.4")", 91.4},      {R"(" 91.4 ")", 91.4},  {R"("1e3")", 1000.0},
      {R"("inf")", inf}, {R"("-Infinity")", -inf}, {"true", 1.0},          {"false", 0.0},
      {"7", 7.0},        {"Infinity", inf},        {R"("+2.5E+1")", 25.0}, {"-0.0", -0.0},
  };
  for (const auto& [json_value, expected] : cases) {
    const LapData lap = read_both_ways(R"({"lap_time_s": )" + json_value + "}");
    EXPECT_TRUE(same_bits(lap.lap_time_s, expected)) << json_value;
    const LapData e = read_both_ways(R"({"events": [{"kind": "brake_on", )" + EVENT +
                                     R"(, "brake": )" + json_value + "}]}");
    ASSERT_EQ(e.events.size(), 1u);
    EXPECT_TRUE(same_bits(e.events[0].brake, expected)) << json_value;
  }
  // NaN is accepted bare, quoted, or quoted in lowercase.
  for (const std::string nan : {"NaN", R"("NaN")", R"("nan")"}) {
    EXPECT_TRUE(std::isnan(read_both_ways(R"({"max_speed_kmh": )" + nan + "}").max_speed_kmh));
  }
}

// Unknown members such as id and note are skipped. In a sample, the later gear of -2 replaces the
// earlier 4.0, as repeated top-level keys do.
TEST(LapDocument, LenientWhereTheRulesAllow) {
  const LapData lap = read_both_ways(
      R"({"lap_time_s": 1, "id": "x", "samples": [{"rpm": 7, "gear": 4.0, "distance_m": 1, "time_s": 2, "speed_kmh": 3, "throttle": 0.5, "brake": 0, )"
      R"("steering": 0, "gear": -2}], "events": [{"kind": "lift_off", "note": [1], )" +
      EVENT + R"(, "brake": 0}], "lap_time_s": 2, "track": "A", "track": "B"})");
  EXPECT_EQ(lap.lap_time_s, 2.0);  // the last of a repeated key
  EXPECT_EQ(lap.track, "B");
  ASSERT_EQ(lap.samples.size(), 1u);
  EXPECT_EQ(lap.samples[0].gear, -2);
  EXPECT_EQ(lap.samples[0].rpm, 7.0);
  ASSERT_EQ(lap.events.size(), 1u);
  EXPECT_EQ(lap.events[0].kind, EventKind::LIFT_OFF);

  // A whole-number rpm of 1 is accepted, and gear 2 stays an integer.
  const LapData whole = read_both_ways(R"({"samples": [{)" + SAMPLE + R"(, "rpm": 1}]})");
  EXPECT_EQ(whole.samples[0].gear, 2);
  // A gear written as 5.0 is accepted as the integer 5, while 2.5 fails in UnreadableDocuments.
  const LapData gear_float = read_both_ways(
      R"({"samples": [{"distance_m": 1, "time_s": 2, "speed_kmh": 3, "throttle": 0.5, )"
      R"("brake": 0, "steering": 0, "gear": 5.0, "rpm": 1}]})");
  EXPECT_EQ(gear_float.samples[0].gear, 5);
}

}  // namespace
}  // namespace pistaro
