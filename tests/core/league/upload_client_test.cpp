/*
 * Tests the upload client's parts that need no network: how a site address becomes the upload URL,
 * the JSON body built from a fixture lap, and how a status and reply body become an UploadResult.
 * The body is compared byte for byte with a stored fixture and must be printable ASCII. Each reply
 * case checks ok, status and error text separately.
 */
#include "core/league/upload_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/settings/pilot_settings.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Reads a whole file from the fixtures' formats folder.
std::string fixture(const char* name) {
  return read_whole_file(fs::path(PISTARO_TEST_FIXTURES) / "formats" / name);
}

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

const std::string NOT_AN_OBJECT = "a resposta do site n\u00e3o \u00e9 um objeto JSON";

TEST(UploadAddress, PathAppendedWithoutDoubledSlash) {
  EXPECT_EQ(upload_url("https://site.example///"),
            "https://site.example/api/upload-lap.php?debug=1");
  // An empty address falls back to DEFAULT_SITE_URL.
  EXPECT_EQ(upload_url(""), std::string(DEFAULT_SITE_URL) + "/api/upload-lap.php?debug=1");
}

TEST(UploadBody, FixtureLapUnderTrimmedPilotIsPureAscii) {
  const LapData lap = parse_lap_document(fixture("lap-document.json"));
  const std::string body = upload_body("  TurboKoala\t", lap);
  EXPECT_EQ(body, fixture("upload-body.json"));
  // Every byte must lie in 0x20..0x7E, so no raw control or non-ASCII byte may appear.
  for (const char c : body) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

TEST(InterpretReply, ReplyRules) {
  struct Case {
    long status;
    std::string body;
    UploadResult expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"ok": true, "x": [1]})", {true, 200, ""}},
      {201, "[]", {false, 201, NOT_AN_OBJECT}},
      {302, "", {false, 302, "HTTP 302: "}},
      {500, R"({"ok": false, "error": "db"})", {false, 500, "db"}},
      {404, std::string(250, 'z'), {false, 404, "HTTP 404: " + std::string(200, 'z')}},
      // The detail counts characters, not bytes, after the bytes that are not UTF-8 are dropped.
      {404, repeat("\xc3\xa9", 250), {false, 404, "HTTP 404: " + repeat("\xc3\xa9", 200)}},
      {502, "\xff<b>\xc3\xa9</b>", {false, 502, "HTTP 502: <b>\xc3\xa9</b>"}},
      {500, "\xfe{\"ok\": false}\xff", {false, 500, "erro"}},
  };
  for (const Case& c : cases) {
    const UploadResult result = interpret_reply(c.status, c.body);
    EXPECT_EQ(result.ok, c.expected.ok) << c.status;
    EXPECT_EQ(result.status, c.expected.status) << c.status;
    EXPECT_EQ(result.error, c.expected.error) << c.status;
  }
  // For replies that are not JSON, only a non-empty error is checked, not its wording.
  for (const std::string& bad : {std::string("not json"), std::string("\"\xff\"")}) {
    const UploadResult result = interpret_reply(200, bad);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.error.empty());
  }
}

TEST(InterpretReply, NoReplyHasStatusZero) {
  // Status 0 marks a failure where no reply arrived at all.
  EXPECT_EQ(upload_failure("timed out"), (UploadResult{false, 0, "timed out"}));
}

}  // namespace
}  // namespace pistaro
