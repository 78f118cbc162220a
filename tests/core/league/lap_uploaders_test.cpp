/*
 * Tests how an upload reply becomes a status line. interpret_reply reads an HTTP status and body,
 * upload_failure stands for a call that failed, and upload_status_text turns either into a
 * Portuguese text with the pilot name. SyncLapUploader sends a lap to a HeldSiteServer, whose
 * reply is set per case and which records requests, and keeps a status that take_status hands out
 * once.
 */
#include "core/league/lap_uploaders.h"
#include "core/library/reference_shelf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/held_site_server.h"

namespace pistaro {
namespace {

using testing::HeldSiteServer;

// This is the success text expected for the pilot name each call passes.
const std::string SENT = "Enviado ao site \u00b7 TurboKoala";

LapPtr small_lap() {
  auto lap = std::make_shared<LapData>();
  lap->track = "Demo Interlagos";
  lap->car = "Stock Car Demo";
  lap->lap_time_s = 91.4;
  // A single sample is enough for a lap to send.
  lap->samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 5000.0});
  return lap;
}

TEST(UploadStatusText, FollowsTheTruthinessOfOk) {
  struct Case {
    const char* reply;
    std::string status;
  };
  // "ok" counts as success when it is true, a non-zero number, a non-empty string, or an array or
  // object with content. On failure, a string "error" is shown as is, even when empty, and null or
  // a missing error gives "erro". Other error values appear as compact JSON, a repeated key takes
  // its last value, and a non-object reply gets its own message.
  const std::vector<Case> cases = {
      {R"({"ok": true})", SENT},
      {R"({"ok": 1})", SENT},
      {R"({"ok": -0.5})", SENT},
      {R"({"ok": "yes"})", SENT},
      {R"({"ok": [0]})", SENT},
      {R"({"ok": {"a": 1}})", SENT},
      {R"({"ok": true, "error": "ignored"})", SENT},
      {R"({"ok": false, "error": "pilot unknown"})", "Falha no envio: pilot unknown"},
      {R"({"ok": 0, "error": "x"})", "Falha no envio: x"},
      {R"({"ok": 0.0})", "Falha no envio: erro"},
      {R"({"ok": ""})", "Falha no envio: erro"},
      {R"({"ok": []})", "Falha no envio: erro"},
      {R"({"ok": {}})", "Falha no envio: erro"},
      {R"({"ok": null})", "Falha no envio: erro"},
      {R"({})", "Falha no envio: erro"},
      {R"({"ok": false, "error": ""})", "Falha no envio: "},
      {R"({"ok": false, "error": null})", "Falha no envio: erro"},
      {R"({"ok": false, "error": false})", "Falha no envio: false"},
      {R"({"ok": false, "error": 42})", "Falha no envio: 42"},
      {R"({"ok": false, "error": {"code": 7}})", "Falha no envio: {\"code\":7}"},
      {R"({"ok": false, "error": "first", "error": "last"})", "Falha no envio: last"},
      {R"([true])", "Falha no envio: a resposta do site n\u00e3o \u00e9 um objeto JSON"},
      {R"("ok")", "Falha no envio: a resposta do site n\u00e3o \u00e9 um objeto JSON"},
  };
  // Every reply as a 200 and as an error status: the text follows the reply, not the status.
  for (const Case& c : cases) {
    // Each reply is tried with both 200 and 500, since only the body decides the text.
    for (long status : {200L, 500L}) {
      EXPECT_EQ(upload_status_text(interpret_reply(status, c.reply), "TurboKoala"), c.status)
          << c.reply << " " << status;
    }
  }
  EXPECT_EQ(upload_status_text(upload_failure("timed out"), "TurboKoala"),
            "Falha no envio: timed out");
}

TEST(SyncLapUploader, TurnsTheSiteReplyIntoAStatusOnce) {
  HeldSiteServer site;
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {200, R"({"ok": true, "id": 5})", SENT},
      {200, R"({"ok": false})", "Falha no envio: erro"},
      {500, R"({"ok": false, "error": "falhou"})", "Falha no envio: falhou"},
      {404, "nope", "Falha no envio: HTTP 404: nope"},
  };
  SyncLapUploader uploader(5.0);
  // There is no status before anything is submitted.
  EXPECT_FALSE(uploader.take_status());
  for (const Case& c : cases) {
    site.set_reply(c.status, c.body);
    uploader.submit({small_lap(), site.url(), "TurboKoala"});
    // The status is ready right after submit returns, so the request finishes inside submit.
    EXPECT_EQ(uploader.take_status(), c.text) << c.body;
    // take_status empties its slot, so a second call gives nothing.
    EXPECT_FALSE(uploader.take_status());
  }
  // Exactly one request reaches the site per submission.
  EXPECT_EQ(site.requests().size(), cases.size());
}

TEST(SyncLapUploader, ErrorsOfTheCallBecomeFailureTexts) {
  SyncLapUploader uploader(5.0);
  // An address the uploader cannot use ends as a failure text rather than an exception.
  uploader.submit({small_lap(), "ftp://example.invalid", "TurboKoala"});
  const auto status = uploader.take_status();
  ASSERT_TRUE(status);
  // rfind with position 0 checks that the text starts with the prefix, and the size check demands
  // a message after it.
  EXPECT_EQ(status->rfind("Falha no envio: ", 0), 0u) << *status;
  EXPECT_GT(status->size(), std::string("Falha no envio: ").size());
}

}  // namespace
}  // namespace pistaro
