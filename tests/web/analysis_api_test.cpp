/*
 * Tests the panel's analysis HTTP API through PanelHarness: laps go straight into the panel's
 * library through a TelemetryStore, then requests check the JSON the panel gives back. The calls
 * covered are comparing two laps, a lap's corners and incidents, marking a lap as its track and
 * car's reference, CSV, JSON and MoTeC exports, the theoretical best of a track and car, and
 * linking older laps to a pilot. Laps come from CornerRecipe, which has five corners by default.
 * slower_in lowers chosen corners' minimum speed, so each test knows exactly where one lap loses
 * time to another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/analysis/corner_recipe.h"
#include "core/analysis/lap_document.h"
#include "core/analysis/lap_export.h"
#include "core/analysis/lap_recorder.h"
#include "core/analysis/lap_rules.h"
#include "core/analysis/recorder_test_support.h"
#include "core/formats/motec_library_export.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "web/panel_harness.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using testing::CornerRecipe;
using testing::PanelHarness;
using testing::recipe_lap;

// A new fixture is built for each test, so every test starts with a fresh panel and an empty
// library.
class AnalysisApi : public ::testing::Test {
 protected:
  PanelHarness panel;
  // Writes into the same library root the panel serves, so a lap saved here shows up in the next
  // request's reply.
  TelemetryStore store{panel.library_root()};
  // The overlay keeps its references in "laps" beside the library's "data".
  fs::path references = panel.folder() / "laps";

  // Saves under a chosen id so a test can name the lap in a URL, and returns the id the store
  // reports. An empty pilot or label is passed on as it is.
  std::string save(const LapData& lap, const std::string& id, const std::string& pilot = {},
                   const std::string& label = {}) {
    return store.save_lap(lap, {.pilot_id = pilot, .label = label, .lap_id = id}).id;
  }

  // The members of each lap of the list by id.
  std::map<std::string, bool> reference_marks() {
    std::map<std::string, bool> marks;
    const rapidjson::Document doc = panel.send("GET", "/api/laps").json();
    for (const auto& lap : doc["laps"].GetArray()) {
      // Checks that the flag is a boolean before reading it, so a reply that leaves it out fails
      // instead of passing quietly.
      EXPECT_TRUE(lap["is_reference"].IsBool());
      marks[lap["id"].GetString()] = lap["is_reference"].GetBool();
    }
    return marks;
  }
};

// Builds the recipe lap with each listed corner's minimum 20 km/h lower. For example,
// slower_in({1}) slows T2 only, since corner indices start at 0 and names at T1. created_at lets
// tests tell laps apart that are otherwise the same.
LapData slower_in(std::initializer_list<std::size_t> corners, double created_at = 1.76e9) {
  CornerRecipe recipe;
  recipe.created_at = created_at;
  for (std::size_t k : corners) recipe.corners[k].min_kmh -= 20.0;
  return recipe_lap(recipe);
}

// Keeps the document's order, so comparing the result with a vector also checks the order of the
// reply's members.
std::vector<std::string> member_names(const rapidjson::Value& object) {
  std::vector<std::string> names;
  // Member iterators, not GetObject(): windows.h makes that name a macro.
  for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
    names.emplace_back(m->name.GetString());
  }
  return names;
}

TEST_F(AnalysisApi, CompareCarriesTheTracesAndACornerTable) {
  const CornerRecipe base;
  CornerRecipe other = base;
  other.corners[2].brake_at_m += 14.0;  // T3 braked 14 m later
  other.corners[3].braked = false;      // T4 only lifted
  other.corners[1].min_kmh -= 10.0;     // T2 slower
  save(recipe_lap(base), "a");
  save(recipe_lap(other), "b");

  const auto reply = panel.send("GET", "/api/compare?a=a&b=b");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const rapidjson::Document doc = reply.json();
  // Every trace array must have as many points as distance_m, and the lap needs more than 1000 of
  // them.
  const rapidjson::SizeType n = doc["distance_m"].Size();
  ASSERT_GT(n, 1000u);
  for (const char* key : {"a_gear", "a_rpm", "a_steering", "b_gear", "b_rpm", "b_steering"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(doc[key].IsArray());
    EXPECT_EQ(doc[key].Size(), n);
  }
  // The recipe's first sample is in 7th gear at 7500 rpm, the same values the CSV export's first
  // row shows.
  EXPECT_EQ(doc["a_gear"][0].GetDouble(), 7.0);
  EXPECT_EQ(doc["a_rpm"][0].GetDouble(), 7500.0);

  const auto& corners = doc["corners"];
  // One row for each of the recipe's five corners, named T1 to T5 in track order.
  ASSERT_EQ(corners.Size(), 5u);
  const std::vector<std::string> members = {"name",
                                            "start_m",
                                            "apex_m",
                                            "end_m",
                                            "time_delta_s",
                                            "brake_point_diff_m",
                                            "min_speed_diff_kmh",
                                            "throttle_on_diff_m",
                                            "exit_speed_diff_kmh",
                                            "coast_diff_s",
                                            "verdict"};
  for (rapidjson::SizeType k = 0; k < corners.Size(); ++k) {
    const auto& row = corners[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(member_names(row), members);
    EXPECT_EQ(row["name"].GetString(), "T" + std::to_string(k + 1));
    EXPECT_LT(row["start_m"].GetDouble(), row["apex_m"].GetDouble());
    EXPECT_LT(row["apex_m"].GetDouble(), row["end_m"].GetDouble());
    // b only lifts at T4, so there is no brake point to compare there and the difference is null.
    // T3 differs by the 14 m it moved, and every other corner by zero.
    if (k == 3) {
      EXPECT_TRUE(row["brake_point_diff_m"].IsNull());
    } else {
      EXPECT_NEAR(row["brake_point_diff_m"].GetDouble(), k == 2 ? 14.0 : 0.0, 1e-9);
    }
  }
  // b's T2 minimum is 10 km/h lower, so b loses time there and the speed difference reads -10. T1
  // is unchanged in both laps, so its delta is zero.
  EXPECT_GT(corners[1]["time_delta_s"].GetDouble(), 0.0);
  EXPECT_NEAR(corners[1]["min_speed_diff_kmh"].GetDouble(), -10.0, 1e-9);
  EXPECT_NEAR(corners[0]["time_delta_s"].GetDouble(), 0.0, 1e-9);

  // The table's rows: segments from the first compared metre to the last that add up to the gap.
  const auto& segments = doc["segments"];
  ASSERT_TRUE(segments.IsArray());
  ASSERT_EQ(segments.Size(), 6u);  // the run to T1, then each corner with its straight
  double sum = 0.0;
  // Segment 0 runs from the start to T1 and has no corner delta. Segment k covers corner Tk and
  // the straight after it. Each segment starts where the one before it ended.
  for (rapidjson::SizeType k = 0; k < segments.Size(); ++k) {
    const auto& s = segments[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(member_names(s),
              (std::vector<std::string>{"name", "start_m", "end_m", "time_delta_s",
                                        "corner_time_delta_s", "incident_a", "incident_b"}));
    EXPECT_STREQ(s["name"].GetString(), k == 0 ? "Largada" : ("T" + std::to_string(k)).c_str());
    EXPECT_EQ(s["corner_time_delta_s"].IsNull(), k == 0);
    EXPECT_TRUE(s["incident_a"].IsNull() && s["incident_b"].IsNull());
    if (k > 0) {
      EXPECT_EQ(s["start_m"].GetDouble(), segments[k - 1]["end_m"].GetDouble());
    }
    sum += s["time_delta_s"].GetDouble();
  }
  // The segments cover exactly the compared distance, first point to last, so their deltas must
  // add up to final_gap_s within 1e-6.
  EXPECT_EQ(segments[0]["start_m"].GetDouble(), doc["distance_m"][0].GetDouble());
  EXPECT_EQ(segments[5]["end_m"].GetDouble(), doc["distance_m"][n - 1].GetDouble());
  EXPECT_NEAR(sum, doc["final_gap_s"].GetDouble(), 1e-6);
  EXPECT_TRUE(doc["incidents"].IsArray() && doc["incidents"].Empty());

  struct Case {
    const char* query;
    int status;
  };
  // An unknown id gives 404, and an id containing a dot gives 400.
  for (const Case& c : {Case{"?a=a&b=nope", 404}, Case{"?a=a.b&b=a", 400}}) {
    EXPECT_EQ(panel.send("GET", std::string("/api/compare") + c.query).status, c.status) << c.query;
  }
}

TEST_F(AnalysisApi, LapViewListsTheLapsCorners) {
  const CornerRecipe recipe;
  save(recipe_lap(recipe), "lap1");
  const rapidjson::Document doc = panel.send("GET", "/api/laps/lap1").json();
  ASSERT_TRUE(doc.IsObject() && doc["corners"].IsArray());
  const auto& corners = doc["corners"];
  ASSERT_EQ(corners.Size(), recipe.corners.size());
  for (rapidjson::SizeType k = 0; k < corners.Size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(member_names(corners[k]),
              (std::vector<std::string>{"name", "start_m", "apex_m", "end_m", "entry_speed_kmh",
                                        "min_speed_kmh", "exit_speed_kmh"}));
    // The apex is where braking ends, brake_at_m plus brake_len_m. The recipe enters and leaves
    // every corner at 250 km/h and bottoms out at the corner's min_kmh.
    EXPECT_NEAR(corners[k]["apex_m"].GetDouble(),
                recipe.corners[k].brake_at_m + recipe.corners[k].brake_len_m, 1e-9);
    EXPECT_NEAR(corners[k]["entry_speed_kmh"].GetDouble(), 250.0, 1e-9);
    EXPECT_NEAR(corners[k]["min_speed_kmh"].GetDouble(), recipe.corners[k].min_kmh, 1e-9);
    EXPECT_NEAR(corners[k]["exit_speed_kmh"].GetDouble(), 250.0, 1e-9);
  }
  EXPECT_TRUE(doc["incidents"].IsArray() && doc["incidents"].Empty());
}

TEST_F(AnalysisApi, LapViewNamesTheCornersOfItsTrackAndCarsReference) {
  // A lap that takes the reference's T2 flat out: its view still names the corners as the
  // reference does, T2 read on this lap where the reference slows.
  CornerRecipe flat_t2;
  // Removing corner 1 leaves four corners, with no slowing where the reference has its T2.
  flat_t2.corners.erase(flat_t2.corners.begin() + 1);
  flat_t2.created_at += 10.0;
  save(recipe_lap(CornerRecipe{}), "ref");
  save(recipe_lap(flat_t2), "flat");
  const auto names_and_starts = [&](const char* id) {
    const rapidjson::Document doc = panel.send("GET", std::string("/api/laps/") + id).json();
    std::vector<std::pair<std::string, double>> out;
    for (const auto& c : doc["corners"].GetArray()) {
      out.emplace_back(c["name"].GetString(), c["start_m"].GetDouble());
    }
    return out;
  };
  ASSERT_EQ(names_and_starts("flat").size(), 4u);  // no reference yet: its own corners
  EXPECT_EQ(names_and_starts("flat")[1].first, "T2");
  // Once ref is the reference, flat is read with ref's five corners, with the same names and start
  // points as ref's own view.
  ASSERT_EQ(panel.send("POST", "/api/laps/ref/reference").status, 200);
  const auto flat = names_and_starts("flat");
  EXPECT_EQ(flat, names_and_starts("ref"));
  ASSERT_EQ(flat.size(), 5u);
  EXPECT_NEAR(flat[2].second, 1500.0 - 1.0 + 0.1, 1e-9);  // T3 brakes at 1500 m in both
  const rapidjson::Document doc = panel.send("GET", "/api/laps/flat").json();
  // flat never slows in T2, so its minimum there stays at the 250 km/h straight speed.
  EXPECT_DOUBLE_EQ(doc["corners"][1]["min_speed_kmh"].GetDouble(), 250.0);
}

TEST_F(AnalysisApi, ASpinIsAnIncidentOfTheLapAndOfTheComparison) {
  CornerRecipe spun;
  // A single spin at 1900 m, which lies inside the segment that the loop below expects to be T3's.
  spun.spins = {{.at_m = 1900.0}};
  save(recipe_lap(CornerRecipe{}), "clean");
  save(recipe_lap(spun), "spun");

  const rapidjson::Document lap = panel.send("GET", "/api/laps/spun").json();
  ASSERT_TRUE(lap.IsObject());
  // The spin adds an incident but no corner: there are still five.
  EXPECT_EQ(lap["corners"].Size(), 5u);
  ASSERT_EQ(lap["incidents"].Size(), 1u);
  const auto& x = lap["incidents"][0];
  EXPECT_EQ(member_names(x), (std::vector<std::string>{"kind", "label", "start_m", "end_m",
                                                       "speed_before_kmh", "min_speed_kmh"}));
  EXPECT_STREQ(x["kind"].GetString(), "spin");
  EXPECT_STREQ(x["label"].GetString(), "rodada");

  // Either way round, the spin marks the segment it lies in, on the side of the lap that spun.
  for (const auto& [a, b, side, lap_name] : {std::tuple{"clean", "spun", "incident_b", "b"},
                                             std::tuple{"spun", "clean", "incident_a", "a"}}) {
    SCOPED_TRACE(side);
    const rapidjson::Document cmp =
        panel.send("GET", std::string("/api/compare?a=") + a + "&b=" + b).json();
    ASSERT_TRUE(cmp.IsObject());
    EXPECT_EQ(cmp["corners"].Size(), 5u);
    ASSERT_EQ(cmp["incidents"].Size(), 1u);
    // Each incident in the comparison is tagged with the side, a or b, of the lap that spun.
    EXPECT_STREQ(cmp["incidents"][0]["lap"].GetString(), lap_name);
    const auto& segments = cmp["segments"];
    for (rapidjson::SizeType k = 0; k < segments.Size(); ++k) {
      const bool here = std::string(segments[k]["name"].GetString()) == "T3";
      EXPECT_EQ(segments[k][side].IsString(), here) << k;
      if (here) {
        EXPECT_STREQ(segments[k][side].GetString(), "rodada");
      }
    }
  }
}

TEST_F(AnalysisApi, TheListMarksTheReferenceAndALapCanBecomeIt) {
  // The overlay commits a lap that became the reference: a library copy and the reference file.
  const auto driven = std::make_shared<const LapData>(slower_in({}, 1.76e9 + 0.123456));
  auto shelf = std::make_shared<ReferenceShelf>(references);
  const fs::path reference_file = shelf->path_for(driven->track, driven->car);
  LapOutlet outlet({.library_dir = panel.library_root(), .references = shelf});
  outlet.lap_committed({driven, true});
  // The commit leaves this lap as the library's only lap, so the first entry of the list is its
  // id.
  const std::string driven_id = store.list_laps().at(0).id;
  // Its twin in all but the creation time, and laps of another car and track.
  save(slower_in({1}, 1.76e9 + 0.123457), "slower");
  LapData twin = *driven;
  twin.created_at += 1e-6;
  save(twin, "twin");
  LapData other_car = *driven;
  other_car.car = "Outro Carro";
  save(other_car, "othercar");

  // Only the committed lap is marked. twin matches it in everything but created_at, and othercar
  // has another car, so neither is the reference.
  EXPECT_EQ(reference_marks(),
            (std::map<std::string, bool>{
                {driven_id, true}, {"slower", false}, {"twin", false}, {"othercar", false}}));

  const auto reply = panel.send("POST", "/api/laps/slower/reference");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const rapidjson::Document answer = reply.json();
  // The reply gives ok, track, car and the reference file's name, in that order.
  EXPECT_EQ(member_names(answer), (std::vector<std::string>{"ok", "track", "car", "file"}));
  EXPECT_TRUE(answer["ok"].GetBool());
  EXPECT_STREQ(answer["track"].GetString(), "Autódromo Receita");
  EXPECT_STREQ(answer["car"].GetString(), "Fórmula Teste");
  // The file name joins track and car with underscores in place of spaces, with a double
  // underscore between them, then a hex part before .json.
  EXPECT_STREQ(answer["file"].GetString(),
               "Autódromo_Receita__Fórmula_Teste.4c9c9c0824bd5d30.json");
  // The reference form, byte for byte as the overlay writes it.
  const LapData slower = slower_in({1}, 1.76e9 + 0.123457);
  // slower is rebuilt from the same arguments instead of read from the store, so the file must be
  // exactly what lap_document_text makes of that lap.
  EXPECT_EQ(read_whole_file(reference_file), lap_document_text(slower));
  // Making slower the reference moves the mark off the driven lap, and slower keeps the same file
  // path.
  EXPECT_EQ(reference_marks(),
            (std::map<std::string, bool>{
                {driven_id, false}, {"slower", true}, {"twin", false}, {"othercar", false}}));

  // The overlay's next session on that track and car drives against it.
  LapRecorder recorder(shelf, 80);
  TelemetryFrame frame = testing::driving_frame(10.0);
  frame.track = slower.track;
  frame.car = slower.car;
  recorder.update(frame);
  ASSERT_TRUE(recorder.reference());
  EXPECT_EQ(lap_document_text(*recorder.reference()), lap_document_text(slower));

  // Another car's reference is its own file; the first stays.
  ASSERT_EQ(panel.send("POST", "/api/laps/othercar/reference").status, 200);
  EXPECT_EQ(read_whole_file(reference_file), lap_document_text(slower));
  EXPECT_TRUE(reference_marks()["othercar"]);

  EXPECT_EQ(panel.send("POST", "/api/laps/missing/reference").status, 404);
  EXPECT_EQ(panel.send("POST", "/api/laps/a.b/reference").status, 400);
}

// Against its track and car's reference, each corner of a lap says what it lost there and why;
// the comparison's rows say the same of b. Positions travel as two more sample columns, only in
// laps that have them.
TEST_F(AnalysisApi, CornersSayWhyAndLapsWithPositionsCarryTheirLine) {
  save(recipe_lap(CornerRecipe{}), "ref");
  LapData slow = slower_in({2}, 1.76e9 + 10.0);
  // Gives each sample a position taken from its distance, x = d/10 and z = -d, so sample 100's
  // values can be checked exactly.
  for (Sample& s : slow.samples) s.position = WorldPosition{s.distance_m / 10.0, -s.distance_m};
  save(slow, "slow");
  // With ref as the reference, slow's corners are judged against it.
  ASSERT_EQ(panel.send("POST", "/api/laps/ref/reference").status, 200);

  const rapidjson::Document lap = panel.send("GET", "/api/laps/slow").json();
  const auto& corners = lap["corners"];
  ASSERT_EQ(corners.Size(), 5u);
  for (rapidjson::SizeType k = 0; k < corners.Size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(corners[k].HasMember("time_delta_s") && corners[k].HasMember("verdict"));
    // Only T3 (index 2) was slowed, so every other corner has a null verdict.
    if (k != 2) {
      EXPECT_TRUE(corners[k]["verdict"].IsNull());
      continue;
    }
    EXPECT_GT(corners[k]["time_delta_s"].GetDouble(), 0.05);
    const auto& v = corners[k]["verdict"];
    ASSERT_TRUE(v.IsObject());
    EXPECT_STREQ(v["reason"].GetString(), "lower_minimum");
    EXPECT_EQ(std::string(v["text"].GetString()), "mínima 20 km/h menor");
    // The figure is the 20 km/h that slower_in took off T3's minimum.
    EXPECT_DOUBLE_EQ(v["figure"].GetDouble(), 20.0);
  }
  const auto& samples = lap["samples"];
  ASSERT_TRUE(samples.HasMember("x_m") && samples.HasMember("z_m"));
  ASSERT_EQ(samples["x_m"].Size(), slow.samples.size());
  EXPECT_DOUBLE_EQ(samples["x_m"][100].GetDouble(), slow.samples[100].distance_m / 10.0);
  EXPECT_DOUBLE_EQ(samples["z_m"][100].GetDouble(), -slow.samples[100].distance_m);
  const rapidjson::Document plain = panel.send("GET", "/api/laps/ref").json();
  // ref has no positions, so its samples leave out both columns.
  EXPECT_FALSE(plain["samples"].HasMember("x_m"));
  EXPECT_FALSE(plain["samples"].HasMember("z_m"));

  const rapidjson::Document cmp = panel.send("GET", "/api/compare?a=ref&b=slow").json();
  ASSERT_TRUE(cmp["corners"].IsArray() && cmp["corners"].Size() == 5u);
  const auto& t3 = cmp["corners"][2];
  ASSERT_TRUE(t3["verdict"].IsObject());
  EXPECT_EQ(std::string(t3["verdict"]["text"].GetString()), "mínima 20 km/h menor");
  // slower_in only lowers the minimum, so the coasting time at T3 is the same in both laps.
  EXPECT_DOUBLE_EQ(t3["coast_diff_s"].GetDouble(), 0.0);
  EXPECT_TRUE(cmp["corners"][0]["verdict"].IsNull());
  // The map's line comes from b here, a having no positions.
  ASSERT_TRUE(cmp.HasMember("x_m") && cmp["x_m"].Size() == cmp["distance_m"].Size());
  // When neither lap has positions, the comparison carries no line at all.
  EXPECT_FALSE(panel.send("GET", "/api/compare?a=ref&b=ref").json().HasMember("x_m"));
}

TEST_F(AnalysisApi, ExportsAsCsvAndAsTheStoredDocument) {
  LapData lap = slower_in({});
  lap.track = "Autódromo José Carlos Pace";
  lap.car = "Stock Car Pro";
  lap.lap_time_s = 84.514;
  save(lap, "exp1", "p1", "Ana · Interlagos");
  // Each character outside the plain set, accented letters and spaces alike, becomes one
  // underscore, and track and car are joined with one underscore. 84.514 s is written as 1-24.514,
  // that is 1 minute and 24.514 s.
  const std::string stem = "Aut_dromo_Jos__Carlos_Pace_Stock_Car_Pro_1-24.514";

  const auto csv = panel.send("GET", "/api/laps/exp1/export.csv");
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"" + stem + ".csv\"");
  EXPECT_EQ(csv.body, lap_csv_text(*store.get_lap("exp1")));
  EXPECT_TRUE(
      csv.body.starts_with("distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm\n"
                           "0.0,0.0,250.0,1.0,0.0,0.0,7,7500.0\n"));
  // One header line plus one line for each sample.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'),
            static_cast<std::ptrdiff_t>(lap.samples.size() + 1));

  const auto json = panel.send("GET", "/api/laps/exp1/export.json");
  ASSERT_EQ(json.status, 200) << json.body;
  EXPECT_EQ(json.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(json.header("Content-Disposition"), "attachment; filename=\"" + stem + ".json\"");
  // The JSON export is the stored file, byte for byte.
  EXPECT_EQ(json.body, read_whole_file(store.laps_dir() / "exp1.json"));

  for (const char* kind : {"csv", "json"}) {
    SCOPED_TRACE(kind);
    const auto missing = panel.send("GET", std::string("/api/laps/nope/export.") + kind);
    EXPECT_EQ(missing.status, 404);
    // In both formats a missing lap answers with a JSON error and no attachment header.
    EXPECT_EQ(missing.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(missing.header("Content-Disposition"), "");
    // %2E decodes to a dot, so the id is refused even when the dot is escaped.
    EXPECT_EQ(panel.send("GET", std::string("/api/laps/n%2Eo/export.") + kind).status, 400);
  }
}

// The MoTeC files of a lap: the log and its markers, named from the lap like the other exports.
TEST_F(AnalysisApi, ExportsForMotec) {
  LapData lap = slower_in({});
  lap.track = "Autódromo José Carlos Pace";
  lap.car = "Stock Car Pro";
  lap.lap_time_s = 84.514;
  // The pilot's name must come back as the log's driver field.
  const Pilot pilot = store.create_pilot("Ana_Rapida");
  save(lap, "exp1", pilot.id, "Ana · Interlagos");
  const std::string stem = "Aut_dromo_Jos__Carlos_Pace_Stock_Car_Pro_1-24.514";

  const auto ld = panel.send("GET", "/api/laps/exp1/export.ld");
  ASSERT_EQ(ld.status, 200) << ld.body;
  EXPECT_EQ(ld.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ld.header("Content-Disposition"), "attachment; filename=\"" + stem + ".ld\"");
  EXPECT_EQ(ld.body, motec_export_of_library_lap(store, "exp1")->files.ld);  // NULs and all
  const MotecSession session = read_ld(ld.body);
  EXPECT_EQ(session.venue, lap.track);
  EXPECT_EQ(session.vehicle, lap.car);
  EXPECT_EQ(session.driver, "Ana_Rapida");
  EXPECT_EQ(session.comment, "Ana · Interlagos");

  const auto ldx = panel.send("GET", "/api/laps/exp1/export.ldx");
  ASSERT_EQ(ldx.status, 200) << ldx.body;
  EXPECT_EQ(ldx.header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(ldx.header("Content-Disposition"), "attachment; filename=\"" + stem + ".ldx\"");
  // The markers hold the lap's start and end, 0 and its 84.514 s lap time.
  EXPECT_EQ(read_ldx(ldx.body).beacon_times_s, (std::vector<double>{0.0, 84.514}));

  LapData stub = lap;
  // A lap of one sample is too short for a MoTeC export. Both files answer 422 with a message and
  // no attachment header.
  stub.samples.resize(1);
  save(stub, "short1");
  for (const char* kind : {"ld", "ldx"}) {
    SCOPED_TRACE(kind);
    const auto missing = panel.send("GET", std::string("/api/laps/nope/export.") + kind);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Content-Disposition"), "");
    EXPECT_EQ(panel.send("GET", std::string("/api/laps/n%2Eo/export.") + kind).status, 400);
    const auto too_short = panel.send("GET", std::string("/api/laps/short1/export.") + kind);
    EXPECT_EQ(too_short.status, 422);
    EXPECT_NE(too_short.body.find("amostras de menos"), std::string::npos) << too_short.body;
    EXPECT_EQ(too_short.header("Content-Disposition"), "");
  }
}

TEST_F(AnalysisApi, TheoreticalBestOfATrackAndCar) {
  // Each lap wins different corners; together they make the base lap none of them drove.
  save(slower_in({0, 1}), "l1", "p1");
  save(slower_in({2, 3, 4}), "l2", "p2", "Bruno · volta boa");
  save(slower_in({0, 4}), "l3", "p1");
  save(slower_in({1, 2, 3}), "l4", "p2");
  LapData other_car = slower_in({});
  other_car.car = "Outro Carro";
  save(other_car, "l5", "p1");
  // base_s is the time of the recipe lap with nothing slowed. Every corner is left unslowed by at
  // least one of l1 to l4, so the best sectors add up to it.
  const double base_s = recipe_lap(CornerRecipe{}).lap_time_s;
  const std::string path =
      "/api/theoretical-best?track=Aut%C3%B3dromo%20Receita&car=F%C3%B3rmula%20Teste";

  const auto reply = panel.send("GET", path);
  ASSERT_EQ(reply.status, 200) << reply.body;
  rapidjson::Document doc = reply.json();
  EXPECT_EQ(
      member_names(doc),
      (std::vector<std::string>{"track", "car", "pilot_id", "lap_count", "sectors",
                                "theoretical_best_s", "fastest_lap_id", "fastest_lap_s", "gap_s"}));
  EXPECT_STREQ(doc["track"].GetString(), "Autódromo Receita");
  EXPECT_TRUE(doc["pilot_id"].IsNull());
  EXPECT_EQ(doc["lap_count"].GetInt(), 4);
  EXPECT_NEAR(doc["theoretical_best_s"].GetDouble(), base_s, 1e-9);
  const std::string fastest = doc["fastest_lap_id"].GetString();
  EXPECT_NEAR(doc["gap_s"].GetDouble(), doc["fastest_lap_s"].GetDouble() - base_s, 1e-9);
  EXPECT_DOUBLE_EQ(doc["fastest_lap_s"].GetDouble(), store.get_lap(fastest)->lap_time_s);
  const auto& sectors = doc["sectors"];
  ASSERT_EQ(sectors.Size(), 5u);
  // Which corners each lap slowed. The lap named best in a sector must not be one that slowed it.
  const std::map<std::string, std::vector<int>> slowed = {
      {"l1", {0, 1}}, {"l2", {2, 3, 4}}, {"l3", {0, 4}}, {"l4", {1, 2, 3}}};
  std::map<std::string, std::string> labels;
  for (const LapSummary& l : store.list_laps()) labels[l.id] = l.label;
  EXPECT_EQ(labels.at("l2"), "Bruno · volta boa");
  double sum = 0.0;
  for (rapidjson::SizeType k = 0; k < sectors.Size(); ++k) {
    const auto& s = sectors[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(member_names(s), (std::vector<std::string>{"name", "start_m", "end_m", "best_s",
                                                         "lap_id", "lap_label"}));
    const std::string lap_id = s["lap_id"].GetString();
    const auto& lost = slowed.at(lap_id);
    EXPECT_EQ(std::count(lost.begin(), lost.end(), static_cast<int>(k)), 0);
    EXPECT_EQ(s["lap_label"].GetString(), labels.at(lap_id));
    sum += s["best_s"].GetDouble();
  }
  EXPECT_NEAR(sum, base_s, 1e-9);

  // One pilot's laps only.
  doc = panel.send("GET", path + "&pilot_id=p1").json();
  EXPECT_STREQ(doc["pilot_id"].GetString(), "p1");
  EXPECT_EQ(doc["lap_count"].GetInt(), 2);
  // p1's laps l1 and l3 both slowed T1, so neither has the base time there and p1's best stays
  // above base_s.
  EXPECT_GT(doc["theoretical_best_s"].GetDouble(), base_s + 0.01);

  // Unchanged library: the same answer; a new lap: a new one.
  EXPECT_EQ(panel.send("GET", path).body, reply.body);
  // An unslowed lap becomes the fastest with zero gap. Deleting it brings back the first reply
  // byte for byte.
  save(slower_in({}), "l6", "p2");
  doc = panel.send("GET", path).json();
  EXPECT_EQ(doc["lap_count"].GetInt(), 5);
  EXPECT_STREQ(doc["fastest_lap_id"].GetString(), "l6");
  EXPECT_NEAR(doc["gap_s"].GetDouble(), 0.0, 1e-9);
  ASSERT_EQ(panel.send("DELETE", "/api/laps/l6").status, 200);
  EXPECT_EQ(panel.send("GET", path).body, reply.body);

  struct Case {
    std::string query;
    int status;
  };
  // An unknown pair or pilot gives 404, and a missing or empty track or car gives 400. Every error
  // reply carries an error member.
  for (const Case& c :
       {Case{"?track=Spa&car=GT3", 404}, Case{"?track=Aut%C3%B3dromo%20Receita", 400},
        Case{"?car=x", 400}, Case{"?track=&car=", 400},
        Case{"?track=Aut%C3%B3dromo%20Receita&car=F%C3%B3rmula%20Teste&pilot_id=p9", 404}}) {
    SCOPED_TRACE(c.query);
    const auto r = panel.send("GET", "/api/theoretical-best" + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.json().HasMember("error")) << r.body;
  }
}

TEST_F(AnalysisApi, LinksOlderLapsWhoseLabelNamesThePilot) {
  const Pilot ana = store.create_pilot("Ana Souza");
  const Pilot alvaro = store.create_pilot("Álvaro");
  // A pilot named as the lap's track begins: the track's laps saved without a pilot are not hers.
  const Pilot autodromo = store.create_pilot("Autódromo");
  const LapData lap = slower_in({});
  struct Saved {
    std::string id, pilot, label;
    std::string linked_to;
  };
  // x1 to x3 and x7 match: the name before the separator, with spaces trimmed and case ignored, is
  // the pilot's name. x4, x8 and x9 carry longer names, x6 names her second, and x5 already has
  // pilot p9.
  const std::vector<Saved> laps = {
      {"x1", "", "Ana Souza · Interlagos", ana.id},
      {"x2", "", "  ANA SOUZA · Spa", ana.id},
      {"x3", "", "Ana Souza", ana.id},
      {"x4", "", "Ana Souzaa · Spa", ""},
      {"x5", "p9", "Ana Souza · Spa", "p9"},
      {"x6", "", "Bruno · Ana Souza", ""},
      {"x7", "", "ÁLVARO · Spa", alvaro.id},
      {"x8", "", "Ana Souza-Lima · Spa", ""},  // longer names that begin with hers
      {"x9", "", "Ana Souza_Lima · Spa", ""},
      {"x10", "", "", ""},  // the library's own label: "Autódromo Receita · <time>"
  };
  for (const Saved& s : laps) save(lap, s.id, s.pilot, s.label);

  const auto reply = panel.send("POST", "/api/pilots/" + ana.id + "/link-laps");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Three of Ana's laps are linked. Running it again links none, since those laps now have her as
  // their pilot.
  EXPECT_EQ(reply.body, "{\"linked\":3}");
  EXPECT_EQ(panel.send("POST", "/api/pilots/" + alvaro.id + "/link-laps").body, "{\"linked\":1}");
  EXPECT_EQ(panel.send("POST", "/api/pilots/" + ana.id + "/link-laps").body, "{\"linked\":0}");
  EXPECT_EQ(panel.send("POST", "/api/pilots/" + autodromo.id + "/link-laps").body,
            "{\"linked\":0}");
  for (const Saved& s : laps) {
    SCOPED_TRACE(s.id);
    const auto summary = store.list_laps();
    const auto found = std::find_if(summary.begin(), summary.end(),
                                    [&](const LapSummary& l) { return l.id == s.id; });
    ASSERT_NE(found, summary.end());
    EXPECT_EQ(found->pilot_id, s.linked_to);
    // Linking keeps each given label. Empty labels are skipped because the library fills in its
    // own.
    if (!s.label.empty()) {
      EXPECT_EQ(found->label, s.label);
    }
  }
  // An unknown pilot id gives 404.
  EXPECT_EQ(panel.send("POST", "/api/pilots/nobody/link-laps").status, 404);
}

}  // namespace
}  // namespace pistaro
