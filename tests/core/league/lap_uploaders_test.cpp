#include "core/league/lap_uploaders.h"
#include "core/library/reference_shelf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/lap_recorder.h"
#include "core/analysis/recorder_test_support.h"
#include "core/session/lap_outlet.h"
#include "test_support/held_site_server.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

using testing::drive;
using testing::driving_frame;
using testing::HeldSiteServer;

const std::string SENT = "Enviado ao site \u00b7 TurboKoala";

LapPtr small_lap() {
  auto lap = std::make_shared<LapData>();
  lap->track = "Demo Interlagos";
  lap->car = "Stock Car Demo";
  lap->lap_time_s = 91.4;
  lap->samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 5000.0});
  return lap;
}

TEST(UploadStatusText, FollowsTheTruthinessOfOk) {
  struct Case {
    const char* reply;
    std::string status;
  };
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
  EXPECT_FALSE(uploader.take_status());
  for (const Case& c : cases) {
    site.set_reply(c.status, c.body);
    uploader.submit({small_lap(), site.url(), "TurboKoala"});
    EXPECT_EQ(uploader.take_status(), c.text) << c.body;
    EXPECT_FALSE(uploader.take_status());
  }
  EXPECT_EQ(site.requests().size(), cases.size());
}

TEST(SyncLapUploader, ErrorsOfTheCallBecomeFailureTexts) {
  SyncLapUploader uploader(5.0);
  uploader.submit({small_lap(), "ftp://example.invalid", "TurboKoala"});
  const auto status = uploader.take_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rfind("Falha no envio: ", 0), 0u) << *status;
  EXPECT_GT(status->size(), std::string("Falha no envio: ").size());
}

// Polls like the overlay's tick until the outlet shows a status (bounded).
bool tick_until_status(LapRecorder& recorder, LapOutlet& outlet) {
  for (int i = 0; i < 2000 && outlet.last_upload_status().empty(); ++i) {
    recorder.update(TelemetryFrame{});
    outlet.poll();
    if (outlet.last_upload_status().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !outlet.last_upload_status().empty();
}

TEST(AsyncLapUploader, RecorderKeepsRecordingWhileTheSiteHoldsItsReply) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  LapOutletOptions options;
  options.pilot_name = "TurboKoala";
  options.site_url = site.url();
  options.uploader = std::make_shared<AsyncLapUploader>(10.0);
  options.references = std::make_shared<ReferenceShelf>(dir.path() / "laps");
  auto outlet = std::make_shared<LapOutlet>(options);
  LapRecorder recorder(options.references, 80, outlet);

  drive(recorder, 100, 5.0, 4100.0, 0.5, 91.3, 1);
  drive(recorder, 9, 2.0, 100.0, 0.1, 2.0, 2);  // roll-over, then eight frames to the commit
  ASSERT_TRUE(recorder.last_completed());
  ASSERT_TRUE(site.wait_for_requests(1));

  // The site still holds its reply: the tick goes on recording.
  drive(recorder, 20, 120.0, 500.0, 2.5, 10.0, 2);
  EXPECT_EQ(recorder.current_samples().size(), 29u);
  EXPECT_EQ(site.answered(), 0u);
  outlet->poll();
  EXPECT_EQ(outlet->last_upload_status(), "");
  EXPECT_EQ(recorder.reference(), recorder.last_completed()) << "promotion does not wait";

  site.release();
  ASSERT_TRUE(tick_until_status(recorder, *outlet));
  EXPECT_EQ(outlet->last_upload_status(), SENT);
  EXPECT_EQ(site.requests().at(0).content_type, "application/json");
}

TEST(AsyncLapUploader, UploadsInOrderAndKeepsTheNewestStatus) {
  HeldSiteServer site;
  site.hold();
  AsyncLapUploader uploader(10.0);
  uploader.submit({small_lap(), site.url(), "PilotoUm"});
  uploader.submit({small_lap(), site.url(), "PilotoDois"});
  ASSERT_TRUE(site.wait_for_requests(1));
  EXPECT_FALSE(uploader.take_status());
  site.release();
  std::optional<std::string> status;
  for (int i = 0; i < 2000 && status != "Enviado ao site \u00b7 PilotoDois"; ++i) {
    if (auto s = uploader.take_status()) status = s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, "Enviado ao site \u00b7 PilotoDois");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("PilotoUm"), std::string::npos);
  EXPECT_NE(requests[1].body.find("PilotoDois"), std::string::npos);
}

TEST(AsyncLapUploader, DestructionDoesNotWaitForAnUploadInFlight) {
  HeldSiteServer site;
  site.hold();
  {
    AsyncLapUploader uploader(30.0);
    uploader.submit({small_lap(), site.url(), "TurboKoala"});
    ASSERT_TRUE(site.wait_for_requests(1));
  }
  // Had the destructor waited for the upload, the site would have answered by now (it answers
  // at the latest when its hold runs out).
  EXPECT_EQ(site.answered(), 0u);
  site.release();
}

}  // namespace
}  // namespace pistaro
