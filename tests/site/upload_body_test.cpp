/*
 * Tests read_upload_body, which turns a request body into either a LapUpload or an UploadRefusal.
 * A LapUpload holds the trimmed pilot, the parsed lap and the lap's document text; an
 * UploadRefusal holds a status and a Portuguese message. Every body starts from upload_body, the
 * client's own writer, applied to one fixed lap. replaced then swaps a single text in it to build
 * each bad case. Refusals are recognised by a fragment of their message, not by the whole text.
 */
#include "site/upload_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "core/analysis/lap_document.h"
#include "core/league/upload_client.h"
#include "site/site_laps.h"

namespace pistaro::site {
namespace {

const LapData& sample_lap() {
  // The function-local static builds the lap on first call and shares it across all tests in the
  // file.
  static const LapData lap = testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000.5);
  return lap;
}

// The body as the client itself writes it, with one text replaced.
std::string client_body(std::string_view pilot = "TurboKoala") {
  return upload_body(pilot, sample_lap());
}

// Replaces only the first occurrence. A missing fragment fails the test and leaves the text
// unchanged, so the case is flagged instead of quietly testing the original body.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(UploadBody, TakesTheClientsOwnBodyAndStoresItsDocumentAsWritten) {
  // Spaces around the pilot check trimming. The document must equal lap_document_text of the same
  // lap.
  const auto read = read_upload_body(client_body("  TurboKoala "));
  ASSERT_TRUE(std::holds_alternative<LapUpload>(read)) << std::get<UploadRefusal>(read).error;
  const LapUpload& up = std::get<LapUpload>(read);
  EXPECT_EQ(up.pilot, "TurboKoala");  // trimmed, as the client normalises it
  EXPECT_EQ(up.document, lap_document_text(sample_lap()));
  EXPECT_EQ(up.lap.samples.size(), sample_lap().samples.size());
  EXPECT_EQ(up.lap.lap_time_s, sample_lap().lap_time_s);
  EXPECT_EQ(up.lap.created_at, sample_lap().created_at);
}

TEST(UploadBody, ReadsNonFiniteTokensAsTheLapReaderDoes) {
  // Inserting `NaN, "x": ` before the real value makes max_speed_kmh NaN and moves the original
  // number under the extra key "x", so the JSON stays well formed.
  const std::string body =
      replaced(client_body(), "\"max_speed_kmh\": ", "\"max_speed_kmh\": NaN, \"x\": ");
  const auto read = read_upload_body(body);
  ASSERT_TRUE(std::holds_alternative<LapUpload>(read)) << std::get<UploadRefusal>(read).error;
  EXPECT_TRUE(std::isnan(std::get<LapUpload>(read).lap.max_speed_kmh));
  // And written back in the document's own form.
  EXPECT_NE(std::get<LapUpload>(read).document.find("\"max_speed_kmh\": NaN"), std::string::npos);
}

TEST(UploadBody, RefusesWhatIsNoLapOfAPilotWithA400AndAPortugueseText) {
  const std::string lap_text = lap_document_text(sample_lap());
  const auto with_lap = [&](std::string_view pilot_json, const std::string& lap) {
    return "{\"pilot_name\": " + std::string(pilot_json) + ", \"lap\": " + lap + "}";
  };
  // Each case pairs a body with a fragment its error must contain, and the fragment tells which
  // check fired. The pilot cases show names of 2 and of 33 characters refused, along with markup,
  // path characters and accented letters. Lap times of 19.9 s and 600.5 s must be refused with
  // "Tempo".
  const struct {
    const char* what;
    std::string body;
    const char* error_part;
  } cases[] = {
      {"not JSON", "pilot=TurboKoala", "JSON"},
      {"empty", "", "JSON"},
      {"broken UTF-8", "{\"pilot_name\": \"Ab\xff\xfe\"}", "JSON"},
      {"an array", "[1, 2, 3]", "objeto"},
      {"a string", "\"TurboKoala\"", "objeto"},
      {"no pilot", "{\"lap\": " + lap_text + "}", "piloto"},
      {"pilot a number", with_lap("12345", lap_text), "piloto"},
      {"pilot NaN", with_lap("NaN", lap_text), "piloto"},
      {"pilot null", with_lap("null", lap_text), "piloto"},
      {"pilot markup", with_lap("\"<b>Ana</b>\"", lap_text), "piloto"},
      {"pilot a path", with_lap("\"../etc\"", lap_text), "piloto"},
      {"pilot too short", with_lap("\"Ab\"", lap_text), "piloto"},
      {"pilot too long", with_lap("\"" + std::string(33, 'a') + "\"", lap_text), "piloto"},
      {"pilot accented", with_lap("\"Jo\\u00e3o\"", lap_text), "piloto"},
      {"no lap", "{\"pilot_name\": \"TurboKoala\"}", "volta"},
      {"lap an array", with_lap("\"TurboKoala\"", "[]"), "volta"},
      {"lap a number", with_lap("\"TurboKoala\"", "91.4"), "volta"},
      {"lap breaks the document's rules",
       with_lap("\"TurboKoala\"", replaced(lap_text, "\"rpm\": ", "\"rpm2\": ")), "legível"},
      {"track a number",
       with_lap("\"TurboKoala\"", replaced(lap_text, "\"track\": \"Interlagos\"", "\"track\": 5")),
       "legível"},
      {"lap time null",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"lap_time_s\": ", "\"lap_time_s\": null, \"y\": ")),
       "legível"},
      {"no track",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"track\": \"Interlagos\"", "\"track\": \"\"")),
       "pista"},
      {"no car",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"car\": \"Stock Car Pro\"", "\"car\": \"\"")),
       "carro"},
      {"track name of 401 bytes",
       with_lap("\"TurboKoala\"", replaced(lap_text, "\"track\": \"Interlagos\"",
                                           "\"track\": \"" + std::string(401, 'x') + "\"")),
       "longo"},
      {"lap time NaN",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"lap_time_s\": ", "\"lap_time_s\": NaN, \"y\": ")),
       "Tempo"},
      {"lap time Infinity",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"lap_time_s\": ", "\"lap_time_s\": Infinity, \"y\": ")),
       "Tempo"},
      {"lap time 19.9 s",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"lap_time_s\": ", "\"lap_time_s\": 19.9, \"y\": ")),
       "Tempo"},
      {"lap time 600.5 s",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"lap_time_s\": ", "\"lap_time_s\": 600.5, \"y\": ")),
       "Tempo"},
      {"date NaN",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"created_at\": ", "\"created_at\": NaN, \"z\": ")),
       "data"},
      {"no samples",
       with_lap("\"TurboKoala\"",
                replaced(lap_text, "\"samples\": [", "\"samples\": [], \"old\": [")),
       "amostras"},
  };
  for (const auto& c : cases) {
    const auto read = read_upload_body(c.body);
    // ASSERT ends the test at the first accepted body, because the std::get that follows would
    // otherwise throw.
    ASSERT_TRUE(std::holds_alternative<UploadRefusal>(read)) << c.what;
    const UploadRefusal& refusal = std::get<UploadRefusal>(read);
    EXPECT_EQ(refusal.status, 400) << c.what;
    EXPECT_NE(refusal.error.find(c.error_part), std::string::npos)
        << c.what << ": " << refusal.error;
  }
}

TEST(UploadBody, AcceptsTheLapTimeBoundsThemselves) {
  // 20.0 and 600.0 are the inclusive bounds, since 19.9 and 600.5 are refused above. "91.4" in
  // quotes shows that a lap time given as a JSON string is still accepted.
  for (const char* time : {"20.0", "600.0", "\"91.4\""}) {
    const std::string body = replaced(
        client_body(), "\"lap_time_s\": ", std::string("\"lap_time_s\": ") + time + ", \"y\": ");
    EXPECT_TRUE(std::holds_alternative<LapUpload>(read_upload_body(body))) << time;
  }
}

}  // namespace
}  // namespace pistaro::site
