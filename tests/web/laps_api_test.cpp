/*
 * Tests of the panel's lap routes over HTTP. Each test starts a PanelHarness with a fresh library
 * and writes laps straight into it through a TelemetryStore on the same root. It then sends
 * requests through the harness and checks the status, the JSON body and the files left on disk.
 * The tests cover listing, filters and order, one lap's columns, escaping, and refusals of
 * unknown, corrupt, escaping and over-long ids. They also cover deletion, pilot assignment,
 * comparison, the legacy import, and the upload outbox's states and resends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "core/analysis/lap_document.h"
#include "core/league/upload_outbox.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "web/panel_harness.h"
#include "web/synthetic_laps.h"

namespace pistaro {
namespace {

using testing::PanelHarness;
using testing::synthetic_lap;
using testing::SyntheticLapRecipe;

// Keeps bodies small with 400 samples; pace scales the lap, so 1.02 gives a lap two per cent
// slower than 1.0, which the comparison test relies on.
LapData small_lap(const std::string& track, const std::string& car, double pace = 1.0) {
  SyntheticLapRecipe recipe;
  recipe.track = track;
  recipe.car = car;
  recipe.sample_count = 400;
  recipe.pace = pace;
  return synthetic_lap(recipe);
}

// Members are built in declaration order, so panel exists before store reads panel.library_root();
// swapping them would hand the store an unbuilt harness.
class LapsApi : public ::testing::Test {
 protected:
  // Owns the temporary folder and the running panel; every request in a test goes through it.
  PanelHarness panel;
  // Writes into the very folder the panel serves, so laps saved here show up in the panel's
  // replies without restarting it.
  TelemetryStore store{panel.library_root()};
};

TEST_F(LapsApi, ListsLapsWithEachFilter) {
  store.save_lap(small_lap("Interlagos", "F-Ultimate"),
                 {.pilot_id = "p1", .label = {}, .lap_id = "a1"});
  store.save_lap(small_lap("Interlagos", "Stock Car"),
                 {.pilot_id = "p2", .label = {}, .lap_id = "a2"});
  store.save_lap(small_lap("Spa", "F-Ultimate"), {.pilot_id = "p1", .label = {}, .lap_id = "a3"});

  struct Case {
    std::string query;
    std::size_t expected;
  };
  // Filters match exactly and are case-sensitive: "interlagos" finds none of the two Interlagos
  // laps. Empty parameters act as no filter and return all 3. "%20" is decoded, so "Stock Car"
  // matches one lap as a car and none as a track.
  for (const Case& c : {Case{"", 3}, Case{"?track=Interlagos", 2}, Case{"?track=interlagos", 0},
                        Case{"?car=F-Ultimate", 2}, Case{"?pilot_id=p1", 2},
                        Case{"?pilot_id=p1&track=Spa", 1}, Case{"?pilot_id=&track=&car=", 3},
                        Case{"?track=Stock%20Car", 0}, Case{"?car=Stock%20Car", 1}}) {
    SCOPED_TRACE(c.query);
    auto reply = panel.send("GET", "/api/laps" + c.query);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    auto doc = reply.json();
    ASSERT_TRUE(doc.IsObject() && doc["laps"].IsArray()) << reply.body;
    EXPECT_EQ(doc["laps"].Size(), c.expected);
  }
  // pilot p1 on Spa leaves only a3, so its fields can be checked one by one.
  auto doc = panel.send("GET", "/api/laps?pilot_id=p1&track=Spa").json();
  const auto& lap = doc["laps"][0];
  EXPECT_STREQ(lap["id"].GetString(), "a3");
  EXPECT_STREQ(lap["car"].GetString(), "F-Ultimate");
  EXPECT_EQ(lap["sample_count"].GetInt(), 400);
  // Only a lower bound: the synthetic lap's exact time is not fixed here, but 400 samples at pace
  // 1.0 must last more than 20 s.
  EXPECT_GT(lap["lap_time_s"].GetDouble(), 20.0);
  EXPECT_TRUE(lap["label"].IsString());
}

// Both laps are saved within one instant, so their write times are set an hour apart to fix the
// order the listing must follow.
TEST_F(LapsApi, ListsNewestFirst) {
  store.save_lap(small_lap("Spa", "A"), {.pilot_id = {}, .label = {}, .lap_id = "older"});
  store.save_lap(small_lap("Spa", "A"), {.pilot_id = {}, .label = {}, .lap_id = "newer"});
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(store.laps_dir() / "older.json", now - std::chrono::hours(2));
  std::filesystem::last_write_time(store.laps_dir() / "newer.json", now - std::chrono::hours(1));
  auto doc = panel.send("GET", "/api/laps").json();
  ASSERT_EQ(doc["laps"].Size(), 2u);
  EXPECT_STREQ(doc["laps"][0]["id"].GetString(), "newer");
  EXPECT_STREQ(doc["laps"][1]["id"].GetString(), "older");
}

// The lap is sent as columns, one array per field, each as long as the lap's sample list, plus its
// events; single cells are then checked against the saved lap.
TEST_F(LapsApi, OneLapCarriesSummaryColumnsAndEvents) {
  const LapData lap = small_lap("Interlagos", "F-Ultimate");
  ASSERT_FALSE(lap.events.empty());
  store.save_lap(lap, {.pilot_id = "p1", .label = "Minha volta", .lap_id = "lap_1"});

  auto reply = panel.send("GET", "/api/laps/lap_1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = reply.json();
  ASSERT_TRUE(doc.IsObject()) << reply.body;
  EXPECT_STREQ(doc["summary"]["label"].GetString(), "Minha volta");
  EXPECT_STREQ(doc["summary"]["pilot_id"].GetString(), "p1");
  EXPECT_DOUBLE_EQ(doc["summary"]["lap_time_s"].GetDouble(), lap.lap_time_s);
  const auto& samples = doc["samples"];
  for (const char* column :
       {"distance_m", "time_s", "speed_kmh", "throttle", "brake", "steering", "gear", "rpm"}) {
    SCOPED_TRACE(column);
    ASSERT_TRUE(samples[column].IsArray());
    EXPECT_EQ(samples[column].Size(), lap.samples.size());
  }
  EXPECT_DOUBLE_EQ(samples["speed_kmh"][123].GetDouble(), lap.samples[123].speed_kmh);
  // Index 399 is the last of the 400 samples, so this checks that the column ends where the lap
  // ends.
  EXPECT_DOUBLE_EQ(samples["distance_m"][399].GetDouble(), lap.samples[399].distance_m);
  // JSON carries the gear as a number, so the stored integer is compared as a double.
  EXPECT_EQ(samples["gear"][200].GetDouble(), static_cast<double>(lap.samples[200].gear));
  const auto& events = doc["events"];
  ASSERT_EQ(events.Size(), lap.events.size());
  // Events carry both a machine value and a readable label, each taken from the same kind as the
  // saved event.
  EXPECT_EQ(events[0]["kind"].GetString(), std::string(event_kind_value(lap.events[0].kind)));
  EXPECT_EQ(events[0]["label"].GetString(), std::string(event_label(lap.events[0].kind)));
  EXPECT_DOUBLE_EQ(events[0]["distance_m"].GetDouble(), lap.events[0].distance_m);
}

TEST_F(LapsApi, TextsOutsideAsciiAreEscaped) {
  store.save_lap(small_lap("Autódromo <b>José</b>", "Carro \"1\""),
                 {.pilot_id = {}, .label = {}, .lap_id = "utf"});
  auto reply = panel.send("GET", "/api/laps");
  ASSERT_EQ(reply.status, 200);
  for (unsigned char c : reply.body) ASSERT_LT(c, 0x80);
  auto doc = reply.json();
  EXPECT_STREQ(doc["laps"][0]["track"].GetString(), "Autódromo <b>José</b>");
  EXPECT_STREQ(doc["laps"][0]["car"].GetString(), "Carro \"1\"");
}

// A file that is not JSON gives 500 with a JSON error when asked for by id, while the listing
// leaves it out and reports 0 laps.
TEST_F(LapsApi, UnknownAndCorruptLaps) {
  EXPECT_EQ(panel.send("GET", "/api/laps/abc123").status, 404);
  EXPECT_EQ(panel.send("DELETE", "/api/laps/abc123").status, 404);
  write_file_atomic(store.laps_dir() / "broken.json", "{not json");
  auto reply = panel.send("GET", "/api/laps/broken");
  EXPECT_EQ(reply.status, 500);
  auto doc = reply.json();
  ASSERT_TRUE(doc.IsObject() && doc["error"].IsString()) << reply.body;
  // The listing skips the broken file.
  EXPECT_EQ(panel.send("GET", "/api/laps").json()["laps"].Size(), 0u);
}

TEST_F(LapsApi, DeletesALapOnce) {
  store.save_lap(small_lap("Spa", "A"), {.pilot_id = {}, .label = {}, .lap_id = "gone"});
  auto reply = panel.send("DELETE", "/api/laps/gone");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.json()["deleted"].GetBool());
  EXPECT_FALSE(std::filesystem::exists(store.laps_dir() / "gone.json"));
  // The first delete removed the file, so the same id is now unknown.
  EXPECT_EQ(panel.send("DELETE", "/api/laps/gone").status, 404);
}

// Ids that try to leave the laps folder never reach a file: the guard files outside stay.
TEST_F(LapsApi, PathTraversalIdsTouchNoFile) {
  write_file_atomic(panel.library_root() / "secret.json", "{}");
  write_file_atomic(panel.folder() / "outside.json", "{}");
  // Dots, slashes and backslashes are tried both raw and percent-encoded, in either case, along
  // with a NUL byte, a space and an id with the file suffix.
  const std::string paths[] = {
      "/api/laps/..",
      "/api/laps/%2e%2e",
      "/api/laps/%2E%2E%2Fsecret",
      "/api/laps/..%2Fsecret",
      "/api/laps/../secret",
      "/api/laps/a%2Fb",
      "/api/laps/.%2E%2F..%2Foutside",
      "/api/laps/secret.json",
      "/api/laps/%00x",
      "/api/laps/a%5C..%5Csecret",
      "/api/laps/%20",
  };
  for (const std::string& path : paths) {
    for (const char* method : {"GET", "DELETE"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      auto reply = panel.send(method, path);
      // Either refusal is accepted, but the body must still be a JSON object.
      EXPECT_TRUE(reply.status == 400 || reply.status == 404) << reply.status << reply.body;
      EXPECT_TRUE(reply.json().IsObject()) << reply.body;
    }
    // The pilot route takes the same id and must refuse it the same way.
    auto assign = panel.send("PUT", path + "/pilot", R"({"pilot_id":""})");
    EXPECT_TRUE(assign.status == 400 || assign.status == 404) << path << assign.status;
  }
  EXPECT_TRUE(std::filesystem::exists(panel.library_root() / "secret.json"));
  EXPECT_TRUE(std::filesystem::exists(panel.folder() / "outside.json"));
  // Encoded ".." in particular is refused as a bad id rather than looked up.
  EXPECT_EQ(panel.send("GET", "/api/laps/%2e%2e").status, 400);
  // The comparison route checks its ids too.
  EXPECT_EQ(panel.send("GET", "/api/compare?a=..%2Fsecret&b=x").status, 400);
}

// An id too long for a file name is refused as an id, without a file-system error that would
// print the library's absolute path.
TEST_F(LapsApi, OverLongLapIdsAreBadRequests) {
  store.save_lap(small_lap("Spa", "A"), {.pilot_id = {}, .label = {}, .lap_id = "keep"});
  // 128 characters is still a valid id, so it only misses (404); one more character turns it into
  // a bad request.
  const std::string ok_id(128, 'a');
  const std::string long_id(129, 'a');
  const std::string huge_id(4000, 'b');
  EXPECT_EQ(panel.send("GET", "/api/laps/" + ok_id).status, 404);
  for (const std::string& id : {long_id, huge_id}) {
    for (const auto& [method, path, body] :
         {std::tuple{"GET", "/api/laps/" + id, ""}, std::tuple{"DELETE", "/api/laps/" + id, ""},
          std::tuple{"PUT", "/api/laps/" + id + "/pilot", R"({"pilot_id":""})"},
          std::tuple{"GET", "/api/compare?a=" + id + "&b=keep", ""}}) {
      const auto reply = panel.send(method, path, body);
      EXPECT_EQ(reply.status, 400) << method << " " << path.size() << " " << reply.body;
      // No refusal may echo the library's folder path.
      EXPECT_EQ(reply.body.find(panel.folder().string()), std::string::npos) << reply.body;
    }
  }
  // The comparison with "keep" was refused, and keep's file is still there.
  EXPECT_TRUE(std::filesystem::exists(store.laps_dir() / "keep.json"));
}

// Assigns the lap to a pilot, clears the pilot with an empty id, then checks the refusals; every
// refusal carries a string error.
TEST_F(LapsApi, AssignsALapToAPilot) {
  store.save_lap(small_lap("Spa", "A"), {.pilot_id = {}, .label = {}, .lap_id = "lap"});
  const Pilot bob = store.create_pilot("Bob");

  auto reply = panel.send("PUT", "/api/laps/lap/pilot", R"({"pilot_id":")" + bob.id + "\"}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["pilot_id"].GetString(), bob.id);
  // The assignment is written to the library: filtering by Bob's id now finds the lap.
  EXPECT_EQ(store.list_laps({.pilot_id = bob.id, .track = {}, .car = {}}).size(), 1u);

  reply = panel.send("PUT", "/api/laps/lap/pilot", R"({"pilot_id":""})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_STREQ(reply.json()["pilot_id"].GetString(), "");

  struct Case {
    std::string path, body;
    int status;
  };
  // An unknown pilot or lap gives 404. Broken JSON, a non-object body, a non-string id or a
  // missing pilot_id key gives 400.
  for (const Case& c :
       {Case{"/api/laps/lap/pilot", R"({"pilot_id":"nobody"})", 404},
        Case{"/api/laps/missing/pilot", R"({"pilot_id":""})", 404},
        Case{"/api/laps/lap/pilot", "{bad json", 400}, Case{"/api/laps/lap/pilot", "[1,2]", 400},
        Case{"/api/laps/lap/pilot", R"({"pilot_id":7})", 400},
        Case{"/api/laps/lap/pilot", R"({"other":"x"})", 400}}) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = panel.send("PUT", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto doc = r.json();
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("error") && doc["error"].IsString()) << r.body;
  }
}

// "slow" is two per cent slower than "fast" on the same track; "other" is on Monza.
TEST_F(LapsApi, ComparesTwoLapsOfOneTrack) {
  store.save_lap(small_lap("Spa", "A", 1.0), {.pilot_id = {}, .label = {}, .lap_id = "fast"});
  store.save_lap(small_lap("Spa", "A", 1.02), {.pilot_id = {}, .label = {}, .lap_id = "slow"});
  store.save_lap(small_lap("Monza", "A"), {.pilot_id = {}, .label = {}, .lap_id = "other"});

  auto reply = panel.send("GET", "/api/compare?a=fast&b=slow");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = reply.json();
  const auto fast = *store.get_lap("fast");
  const auto slow = *store.get_lap("slow");
  // The final gap is b's lap time minus a's, so a positive gap means b was slower.
  EXPECT_NEAR(doc["final_gap_s"].GetDouble(), slow.lap_time_s - fast.lap_time_s, 1e-9);
  const auto& delta = doc["delta_s"];
  ASSERT_GT(delta.Size(), 100u);
  // Every array in the reply shares one distance axis, so all have the same length.
  EXPECT_EQ(delta.Size(), doc["distance_m"].Size());
  EXPECT_EQ(delta.Size(), doc["b_throttle"].Size());
  // Two per cent slower everywhere: the gap grows along the lap.
  EXPECT_NEAR(delta[0].GetDouble(), 0.0, 1e-9);
  EXPECT_GT(delta[delta.Size() / 2].GetDouble(), 0.0);
  // The last delta matches the whole-lap gap to within 0.01 s.
  EXPECT_NEAR(delta[delta.Size() - 1].GetDouble(), slow.lap_time_s - fast.lap_time_s, 0.01);
  EXPECT_STREQ(doc["a"]["id"].GetString(), "fast");

  // A pair from different tracks gives 400, an unknown id gives 404, and a missing b gives 400.
  EXPECT_EQ(panel.send("GET", "/api/compare?a=fast&b=other").status, 400);
  EXPECT_EQ(panel.send("GET", "/api/compare?a=fast&b=nothere").status, 404);
  EXPECT_EQ(panel.send("GET", "/api/compare?a=fast").status, 400);
}

// Reference files named Track__Car.json become library laps of the given pilot. The first call
// with an unknown pilot must import nothing, or the next call could not report 2.
TEST_F(LapsApi, ImportsLegacyLapsOnce) {
  std::filesystem::create_directories(store.reference_dir());
  write_file_atomic(store.reference_dir() / "Spa__A.json",
                    lap_document_text(small_lap("Spa", "A")));
  write_file_atomic(store.reference_dir() / "Monza__B.json",
                    lap_document_text(small_lap("Monza", "B")));
  const Pilot ann = store.create_pilot("Ann");

  EXPECT_EQ(panel.send("POST", "/api/import-legacy", R"({"pilot_id":"ghost"})").status, 404);
  auto reply = panel.send("POST", "/api/import-legacy", R"({"pilot_id":")" + ann.id + "\"}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["imported"].GetInt(), 2);
  EXPECT_EQ(store.list_laps({.pilot_id = ann.id, .track = {}, .car = {}}).size(), 2u);
  // Once imported, the same references are not imported again, and a call without a body still
  // succeeds with 0.
  reply = panel.send("POST", "/api/import-legacy");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["imported"].GetInt(), 0);
}

// Outbox files per id: .sent means enviado, .json means na fila, and .json with .failed means
// falhou with the file's text as the reason. A lone .failed and a directory named dir.json are
// left out.
TEST_F(LapsApi, UploadStatesAndResendFromTheOutbox) {
  const auto outbox = panel.library_root() / OUTBOX_FOLDER;
  // Without an outbox folder the reply is an empty map, not an error.
  EXPECT_EQ(panel.send("GET", "/api/uploads").body, R"({"uploads":{}})") << "no outbox yet";
  std::filesystem::create_directories(outbox);
  write_file_atomic(outbox / "sent1.sent", "");
  write_file_atomic(outbox / "wait1.json", "{}");
  write_file_atomic(outbox / "fail1.json", "{}");
  write_file_atomic(outbox / "fail1.failed", "HTTP 404: n\xc3\xa3o");
  write_file_atomic(outbox / "gone.failed", "no entry: ignored");
  std::filesystem::create_directory(outbox / "dir.json");
  EXPECT_EQ(panel.send("GET", "/api/uploads").body,
            R"({"uploads":{"fail1":{"state":"falhou","reason":"HTTP 404: n\u00e3o"},)"
            R"("sent1":{"state":"enviado","reason":""},"wait1":{"state":"na fila","reason":""}}})");

  struct Case {
    std::string id;
    int status;
  };
  // Failed or waiting entries can be resent. A sent entry, an unknown id or a lone .failed gives
  // 404. "a.b" and 300 characters are bad ids, while 128 characters is only unknown.
  for (const Case& c : {Case{"fail1", 200}, Case{"wait1", 200}, Case{"sent1", 404},
                        Case{"unknown", 404}, Case{"gone", 404}, Case{"a.b", 400},
                        Case{std::string(128, 'x'), 404}, Case{std::string(300, 'x'), 400}}) {
    SCOPED_TRACE(c.id.substr(0, 20));
    EXPECT_EQ(panel.send("POST", "/api/laps/" + c.id + "/upload").status, c.status);
  }
  // A resend leaves a .retry marker, after which fail1 reads as na fila again; the sent entry gets
  // no marker.
  EXPECT_TRUE(std::filesystem::exists(outbox / "fail1.retry"));
  EXPECT_FALSE(std::filesystem::exists(outbox / "sent1.retry"));
  EXPECT_NE(panel.send("GET", "/api/uploads").body.find(R"("fail1":{"state":"na fila")"),
            std::string::npos);
}

// A library lap the outbox never had is queued from the panel under its own pilot's name, to the
// league saved beside the library; what cannot go to a league says why.
TEST_F(LapsApi, ResendQueuesALibraryLapTheOutboxNeverHad) {
  const auto outbox = panel.library_root() / OUTBOX_FOLDER;
  const Pilot ana = store.create_pilot("Ana_Souza");
  const Pilot spaced = store.create_pilot("Ana Souza");
  const LapData lap = small_lap("Interlagos", "GT3");
  store.save_lap(lap, {.pilot_id = ana.id, .label = {}, .lap_id = "lib1"});
  store.save_lap(lap, {.pilot_id = spaced.id, .label = {}, .lap_id = "spaced"});
  store.save_lap(lap, {.pilot_id = {}, .label = {}, .lap_id = "nobody"});
  store.save_lap(small_lap("Demo Interlagos", "Stock Car Demo"),
                 {.pilot_id = ana.id, .label = {}, .lap_id = "demo"});

  // With no pilot.json there is no league to send to, so 409.
  EXPECT_EQ(panel.send("POST", "/api/laps/lib1/upload").status, 409) << "no league chosen yet";
  // Only site_url is taken from this file; the pilot_name "Outro" does not reach the queued entry.
  write_file_atomic(panel.library_root() / "pilot.json",
                    R"({"pilot_name": "Outro", "site_url": "https://liga.test/l/abc"})");
  struct Case {
    std::string id;
    int status;
  };
  // The pilot whose name has a space, the lap with no pilot and the Demo track lap each get 409,
  // while an unknown lap gets 404.
  for (const Case& c : {Case{"spaced", 409}, Case{"nobody", 409}, Case{"demo", 409},
                        Case{"ghost", 404}, Case{"lib1", 200}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(panel.send("POST", "/api/laps/" + c.id + "/upload").status, c.status);
  }
  EXPECT_EQ(outbox_files::read_state(outbox, "lib1").state, OutboxState::QUEUED);
  // The queued entry joins the saved site_url, the lap's own pilot name and the lap document as
  // stored.
  EXPECT_EQ(read_whole_file(outbox / "lib1.json"),
            R"({"site_url": "https://liga.test/l/abc", "pilot_name": "Ana_Souza", "lap": )" +
                lap_document_text(*store.get_lap("lib1")) + "}");
  // Refused laps leave no outbox entry.
  for (const char* id : {"spaced", "nobody", "demo", "ghost"}) {
    EXPECT_EQ(outbox_files::read_state(outbox, id).state, OutboxState::NONE) << id;
  }
  // Asked again: one entry, one more attempt.
  EXPECT_EQ(panel.send("POST", "/api/laps/lib1/upload").status, 200);
  // The second request marks a retry of the one entry instead of writing another.
  EXPECT_TRUE(std::filesystem::exists(outbox / "lib1.retry"));
}

}  // namespace
}  // namespace pistaro
