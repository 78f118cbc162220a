/*
 * Drives the pilots endpoints over HTTP and checks the results both in the replies and through a
 * TelemetryStore on the same library. It covers creating, listing, partial edits, deleting,
 * refused bodies and a corrupt registry file.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "web/panel_harness.h"

namespace pistaro {
namespace {

using testing::PanelHarness;

// store comes after panel because it opens the panel's library root.
class PilotsApi : public ::testing::Test {
 protected:
  PanelHarness panel;
  TelemetryStore store{panel.library_root()};
};

TEST_F(PilotsApi, CreatesListsUpdatesAndDeletes) {
  // The name is trimmed ("  bob " becomes "bob"). The bare Steam handle becomes both steam_id and
  // a profile URL on STEAM_COMMUNITY_HOST.
  auto created = panel.send("POST", "/api/pilots",
                            R"({"name":"  bob ","steam":"TurboKoala","notes":"rápido"})");
  ASSERT_EQ(created.status, 201) << created.body;
  auto bob = created.json();
  const std::string id = bob["id"].GetString();
  EXPECT_STREQ(bob["name"].GetString(), "bob");
  EXPECT_EQ(bob["steam_url"].GetString(),
            "https://" + std::string(STEAM_COMMUNITY_HOST) + "/id/TurboKoala");
  EXPECT_STREQ(bob["steam_id"].GetString(), "TurboKoala");
  EXPECT_STREQ(bob["notes"].GetString(), "rápido");
  ASSERT_EQ(panel.send("POST", "/api/pilots", R"({"name":"Alice"})").status, 201);

  auto list = panel.send("GET", "/api/pilots").json();
  ASSERT_EQ(list["pilots"].Size(), 2u);
  // Alice comes first though she was created second, so the list is not in creation order.
  EXPECT_STREQ(list["pilots"][0]["name"].GetString(), "Alice");
  EXPECT_STREQ(list["pilots"][1]["name"].GetString(), "bob");

  auto renamed = panel.send("PATCH", "/api/pilots/" + id, R"({"name":"Bob"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_STREQ(renamed.json()["name"].GetString(), "Bob");
  EXPECT_STREQ(renamed.json()["steam_id"].GetString(), "TurboKoala");  // left as it was

  // PUT changes only the fields it sends, as PATCH does: an empty steam clears the URL, the notes
  // are trimmed and the name stays "Bob".
  auto edited = panel.send("PUT", "/api/pilots/" + id, R"({"steam":"","notes":"  calmo "})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_STREQ(edited.json()["steam_url"].GetString(), "");
  EXPECT_STREQ(edited.json()["notes"].GetString(), "calmo");
  EXPECT_EQ(store.get_pilot(id)->name, "Bob");

  auto one = panel.send("GET", "/api/pilots/" + id);
  ASSERT_EQ(one.status, 200);
  EXPECT_STREQ(one.json()["notes"].GetString(), "calmo");

  EXPECT_EQ(panel.send("DELETE", "/api/pilots/" + id).status, 200);
  EXPECT_FALSE(store.get_pilot(id).has_value());
  // Deleting again, and reading or editing a deleted id, all answer 404.
  EXPECT_EQ(panel.send("DELETE", "/api/pilots/" + id).status, 404);
  EXPECT_EQ(panel.send("GET", "/api/pilots/" + id).status, 404);
  EXPECT_EQ(panel.send("PATCH", "/api/pilots/" + id, R"({"name":"x"})").status, 404);
}

TEST_F(PilotsApi, RefusesBadBodies) {
  struct Case {
    std::string body;
    int status;
  };
  // Broken JSON, a JSON value that is not an object, a number as name, notes given as an array and
  // invalid UTF-8 are refused. An empty body and a null name both create a pilot.
  for (const Case& c : {Case{"{\"name\":", 400}, Case{"\"Bob\"", 400}, Case{R"({"name":5})", 400},
                        Case{R"({"notes":["a"]})", 400}, Case{"{\"name\":\"\xff\xfe\"}", 400},
                        Case{"", 201}, Case{R"({"name":null})", 201}}) {
    SCOPED_TRACE(c.body);
    auto reply = panel.send("POST", "/api/pilots", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 400) {
      ASSERT_TRUE(reply.json().IsObject()) << reply.body;
      EXPECT_TRUE(reply.json()["error"].IsString());
    }
  }
  // Nameless pilots get the registry's default name.
  EXPECT_STREQ(panel.send("GET", "/api/pilots").json()["pilots"][0]["name"].GetString(), "Piloto");
}

TEST_F(PilotsApi, CorruptRegistryIsReportedWithItsMessage) {
  // A truncated JSON array, so the registry cannot be parsed.
  write_file_atomic(store.pilots_path(), "[{\"name\": \"sem id\"");
  // Even PATCH and DELETE of an unknown id answer 500 rather than 404.
  for (const auto& [method, path, body] :
       {std::tuple<std::string, std::string, std::string>{"GET", "/api/pilots", ""},
        {"POST", "/api/pilots", R"({"name":"Ann"})"},
        {"PATCH", "/api/pilots/abc", R"({"name":"Ann"})"},
        {"DELETE", "/api/pilots/abc", ""}}) {
    SCOPED_TRACE(method + " " + path);
    auto reply = panel.send(method, path, body);
    EXPECT_EQ(reply.status, 500);
    auto doc = reply.json();
    ASSERT_TRUE(doc.IsObject() && doc["error"].IsString()) << reply.body;
    // The error must carry a real message, longer than 10 characters.
    EXPECT_GT(doc["error"].GetStringLength(), 10u);
  }
  // Nothing was repaired or overwritten.
  EXPECT_EQ(read_whole_file(store.pilots_path()), "[{\"name\": \"sem id\"");
}

}  // namespace
}  // namespace pistaro
