#include "core/app/upload_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/app/pilot_settings.h"
#include "core/json/json_writer.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) {
  return read_whole_file(fs::path(PISTARO_TEST_FIXTURES) / "formats" / name);
}

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// OneLineAscii makes the output deterministic, so the expected replies can be written as literal
// text.
std::string text_of(const rapidjson::Value& value) {
  return json::write(value, json::Layout::OneLineAscii);
}

TEST(UploadAddress, PathAppendedWithoutDoubledSlash) {
  // Any number of trailing slashes collapse to one. An empty base falls back to DEFAULT_SITE_URL.
  EXPECT_EQ(upload_url("https://site.example///"),
            "https://site.example/api/upload-lap.php?debug=1");
  EXPECT_EQ(upload_url(""), std::string(DEFAULT_SITE_URL) + "/api/upload-lap.php?debug=1");
}

TEST(UploadBody, FixtureLapUnderTrimmedPilotIsPureAscii) {
  const LapData lap = parse_lap_document(fixture("lap-document.json"));
  const std::string body = upload_body("  TurboKoala\t", lap);
  EXPECT_EQ(body, fixture("upload-body.json"));
  // The spaces and tab around the pilot name are trimmed, and every byte of the body must be
  // printable ASCII.
  for (const char c : body) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

TEST(InterpretReply, ReplyRules) {
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  // A 2xx body is returned as parsed, even "[]", which is not an object. Any other status keeps
  // the body's own JSON when it parses; otherwise the error is "HTTP <status>: " plus at most 200
  // characters, so 250 'z's leave 200.
  const std::vector<Case> cases = {
      {200, R"({"ok": true, "x": [1]})", R"({"ok": true, "x": [1]})"},
      {201, "[]", "[]"},
      {302, "", R"({"ok": false, "error": "HTTP 302: "})"},
      {500, R"({"ok": false, "error": "db"})", R"({"ok": false, "error": "db"})"},
      {404, std::string(250, 'z'),
       R"({"ok": false, "error": "HTTP 404: )" + std::string(200, 'z') + "\"}"},
      // The detail counts characters, not bytes, after the bytes that are not UTF-8 are dropped.
      {404, repeat("\xc3\xa9", 250),
       R"({"ok": false, "error": "HTTP 404: )" + repeat("\\u00e9", 200) + "\"}"},
      {502, "\xff<b>\xc3\xa9</b>", R"({"ok": false, "error": "HTTP 502: <b>\u00e9</b>"})"},
      {500, "\xfe{\"ok\": false}\xff", R"({"ok": false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(interpret_reply(c.status, c.body)), c.expected) << c.status;
  }
  // An unparseable 200 reply becomes an object with exactly two members: ok false and a string
  // error.
  for (const std::string& bad : {std::string("not json"), std::string("\"\xff\"")}) {
    const rapidjson::Document result = interpret_reply(200, bad);
    ASSERT_TRUE(result.IsObject());
    EXPECT_EQ(result.MemberCount(), 2u);
    EXPECT_FALSE(result["ok"].GetBool());
    EXPECT_TRUE(result["error"].IsString());
  }
}

}  // namespace
}  // namespace pistaro
