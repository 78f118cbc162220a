// The upload outbox on every platform, against a real HTTP server on 127.0.0.1 and a real folder:
// its threads and their end, the site's requests to wait, the folder's upkeep and its sharing
// between two senders.
#include "core/league/upload_outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/lap_recorder.h"
#include "core/analysis/recorder_test_support.h"
#include "core/league/outbox_test_support.h"
#include "core/league/retry_after.h"
#include "core/league/upload_client.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "test_support/held_site_server.h"
#include "test_support/temp_dir.h"
#include "test_support/thread_count.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::drive;
using testing::HeldSiteServer;
using testing::thread_count;

const std::string& SENT = testing::OUTBOX_SENT;
using testing::quick;
using testing::small_lap;

// Polls like the overlay's tick until the outbox shows `text` (bounded wait).
bool shows(UploadOutbox& outbox, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (outbox.take_status() == text) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool becomes(const fs::path& box, const std::string& id, OutboxState state) {
  for (int i = 0; i < 2000; ++i) {
    if (outbox_files::read_state(box, id).state == state) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Polls like the overlay's tick until the outlet shows a status (bounded).
bool tick_until_status(LapRecorder& recorder, LapOutlet& outlet) {
  for (int i = 0; i < 2000 && outlet.last_upload_status().empty(); ++i) {
    recorder.update(TelemetryFrame{});
    outlet.poll();
    if (outlet.last_upload_status().empty()) std::this_thread::sleep_for(5ms);
  }
  return !outlet.last_upload_status().empty();
}

TEST(UploadOutbox, RecorderKeepsRecordingWhileTheSiteHoldsItsReply) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  LapOutletOptions options;
  options.pilot_name = "TurboKoala";
  options.site_url = site.url();
  options.uploader = std::make_shared<UploadOutbox>(dir.path() / "outbox", quick());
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

TEST(UploadOutbox, OneSenderSendsInOrderAndKeepsTheNewestStatus) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  UploadOutboxOptions options = quick();
  options.max_in_flight = 1;
  UploadOutbox outbox(dir.path() / "outbox", options);
  outbox.submit({small_lap(), site.url(), "PilotoUm"});
  outbox.submit({small_lap(), site.url(), "PilotoDois"});
  ASSERT_TRUE(site.wait_for_requests(1));
  EXPECT_FALSE(outbox.take_status());
  site.release();
  std::optional<std::string> status;
  for (int i = 0; i < 2000 && status != "Enviado ao site \u00b7 PilotoDois"; ++i) {
    if (auto s = outbox.take_status()) status = s;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(status, "Enviado ao site \u00b7 PilotoDois");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("PilotoUm"), std::string::npos);
  EXPECT_NE(requests[1].body.find("PilotoDois"), std::string::npos);
}

// A site that takes the lap and never answers: closing cancels the transfer, joins every thread of
// the outbox within its wait, and leaves the lap to be sent at the next start.
TEST(UploadOutbox, ClosingDuringAHangingUploadReturnsInTimeAndLeavesNoThread) {
  HeldSiteServer site(std::chrono::seconds(60));
  site.hold();
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  const UploadOutboxOptions options;  // the overlay's own: 3 s to close, 20 s for each wait
  auto outbox = std::make_unique<UploadOutbox>(box, options);
  outbox->submit({small_lap(), site.url(), "TurboKoala", "lap1"});
  ASSERT_TRUE(site.wait_for_requests(1));
  // Counted while the site's threads all exist: it is handling the request.
  const std::optional<std::size_t> threads_while_sending = thread_count();
  const auto start = Clock::now();
  outbox.reset();
  const auto closing = Clock::now() - start;
  EXPECT_LT(closing, options.close_wait + 300ms);
  if (threads_while_sending) {
    EXPECT_EQ(thread_count(), *threads_while_sending - options.max_in_flight)
        << "every sending thread was joined";
  }
  EXPECT_EQ(site.answered(), 0u);
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED);
}

// An upload whose reply comes within the close's wait is let finish: its lap is marked sent, not
// cancelled and posted again at the next start.
TEST(UploadOutbox, ClosingLetsAnUploadAboutToEndFinish) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  auto outbox = std::make_unique<UploadOutbox>(box, quick());
  outbox->submit({small_lap(), site.url(), "TurboKoala", "lap1"});
  ASSERT_TRUE(site.wait_for_requests(1));
  std::thread answer([&] {
    std::this_thread::sleep_for(300ms);
    site.release();
  });
  outbox.reset();
  answer.join();
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::SENT);
}

// An IMF date ("Sun, 06 Nov 1994 08:49:37 GMT") `ahead` from now.
std::string http_date_in(std::chrono::seconds ahead) {
  using namespace std::chrono;
  const auto when = floor<seconds>(system_clock::now() + ahead);
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(when - day);
  static const char* const NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                NAMES[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                MONTHS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// A 429 (or 503) with Retry-After is not asked again before the time it names, in either form,
// though the outbox's own wait is far shorter.
TEST(UploadOutbox, ASitesRetryAfterIsHonoured) {
  struct Case {
    const char* name;
    int status;
    std::function<std::string()> retry_after;  // made when the case starts
  };
  const std::vector<Case> cases = {
      {"seconds", 429, [] { return std::string("2"); }},
      {"date", 429, [] { return http_date_in(4s); }},
      {"unavailable", 503, [] { return std::string("2"); }},
  };
  for (const Case& c : cases) {
    HeldSiteServer site;
    site.set_reply(c.status, R"({"ok": false, "error": "devagar"})");
    const std::string retry_after = c.retry_after();
    site.set_reply_header("Retry-After", retry_after);
    TempDir dir;
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
    UploadOutboxOptions options = quick();
    options.send = [&](const UploadJob& job, double timeout, HttpCancel& cancel) {
      {
        std::lock_guard lock(mutex);
        attempts.push_back(Clock::now());
      }
      return upload_lap(job.site_url, job.pilot_name, *job.lap, timeout, &cancel);
    };
    UploadOutbox outbox(dir.path() / "outbox", options);
    outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
    ASSERT_TRUE(shows(outbox, "Falha no envio: devagar")) << c.name;
    site.set_reply(200, R"({"ok": true})");
    site.set_reply_header("Retry-After", "");
    ASSERT_TRUE(shows(outbox, SENT)) << c.name;
    std::lock_guard lock(mutex);
    ASSERT_EQ(attempts.size(), 2u) << c.name;
    // The date has whole seconds: 4 s ahead is at least 3 s ahead.
    EXPECT_GE(attempts[1] - attempts[0], 1900ms) << c.name << " " << retry_after;
  }
}

// A redirect the transport refuses would be refused at every attempt: the lap is given up at once
// with the reason.
TEST(UploadOutbox, ARefusedRedirectIsGivenUpWithItsReason) {
  HeldSiteServer site;
  const std::string elsewhere = "http://localhost:9/api/upload-lap.php?debug=1";
  site.set_reply(307, "");
  site.set_reply_header("Location", elsewhere);
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  UploadOutbox outbox(box, quick());
  outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
  const std::string reason = "redirect from 127.0.0.1 to another host refused: " + elsewhere;
  ASSERT_TRUE(shows(outbox, "Falha no envio: " + reason));
  std::this_thread::sleep_for(200ms);  // several back-off periods: nothing more is sent
  EXPECT_EQ(site.requests().size(), 1u);
  const OutboxEntryState state = outbox_files::read_state(box, "lap1");
  EXPECT_EQ(state.state, OutboxState::FAILED);
  EXPECT_EQ(state.reason, reason);
}

// What a crash left: temporary files of interrupted writes (removed at start, unless one is being
// written now), and marks of laps sent long ago (dropped unless the library still holds the lap,
// so that no lap of the library can be sent twice).
TEST(UploadOutbox, StartRemovesLeftoversAndOldMarksOfLapsTheLibraryForgot) {
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  const fs::path library = dir.path() / "laps";
  fs::create_directories(box);
  fs::create_directories(library);
  const auto now = fs::file_time_type::clock::now();
  const auto age = [&](const fs::path& file, std::chrono::hours hours) {
    write_file_atomic(file, "");
    fs::last_write_time(file, now - hours);
  };
  age(box / ".stale.json.tmp-1a2b-0", 1h);
  age(box / ".fresh.json.tmp-1a2b-1", 0h);
  age(box / "forgotten.sent", 24h * 40);
  age(box / "kept.sent", 24h * 40);
  age(library / "kept.json", 24h * 40);
  age(box / "recent.sent", 24h * 2);

  UploadOutboxOptions options = quick();
  options.library_laps_dir = library;
  { UploadOutbox outbox(box, options); }
  EXPECT_FALSE(fs::exists(box / ".stale.json.tmp-1a2b-0"));
  EXPECT_TRUE(fs::exists(box / ".fresh.json.tmp-1a2b-1")) << "a write under way elsewhere";
  EXPECT_EQ(outbox_files::read_state(box, "forgotten").state, OutboxState::NONE);
  EXPECT_EQ(outbox_files::read_state(box, "kept").state, OutboxState::SENT);
  EXPECT_EQ(outbox_files::read_state(box, "recent").state, OutboxState::SENT);
}

// Two outboxes on one folder, as two programs would have: one sends, the other only records, and
// each lap reaches the site once. When the sender closes, the other takes its turn.
TEST(UploadOutbox, OneSenderPerFolderAndEachLapOnce) {
  HeldSiteServer site;
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  auto first = std::make_unique<UploadOutbox>(box, quick());
  UploadOutbox second(box, quick());
  EXPECT_TRUE(first->sending());
  EXPECT_FALSE(second.sending());

  first->submit({small_lap(91.1), site.url(), "TurboKoala", "a1"});
  second.submit({small_lap(92.2), site.url(), "TurboKoala", "b1"});
  EXPECT_TRUE(becomes(box, "a1", OutboxState::SENT));
  EXPECT_TRUE(becomes(box, "b1", OutboxState::SENT)) << "the sender takes the other's laps";
  std::this_thread::sleep_for(200ms);  // many scans of both
  EXPECT_EQ(site.requests().size(), 2u);

  first.reset();
  second.submit({small_lap(93.3), site.url(), "TurboKoala", "b2"});
  EXPECT_TRUE(becomes(box, "b2", OutboxState::SENT));
  EXPECT_TRUE(second.sending());
  std::this_thread::sleep_for(200ms);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].body, upload_body("TurboKoala", *small_lap(93.3)));
}

// "Reenviar" in the panel while the lap's upload is under way, and a lap of the library the
// outbox never had: each reaches the site once.
TEST(UploadOutbox, RetriesAndLapsQueuedFromOutsideAreSentOnce) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  UploadOutbox outbox(box, quick());
  outbox.submit({small_lap(91.1), site.url(), "TurboKoala", "lap1"});
  ASSERT_TRUE(site.wait_for_requests(1));
  EXPECT_TRUE(outbox_files::request_retry(box, "lap1"));
  EXPECT_FALSE(outbox_files::queue_lap(box, {small_lap(91.1), site.url(), "TurboKoala", "lap1"}))
      << "a lap the folder knows is asked again, not queued twice";
  std::this_thread::sleep_for(100ms);  // scans while the upload is under way
  site.release();
  EXPECT_TRUE(becomes(box, "lap1", OutboxState::SENT));

  EXPECT_TRUE(outbox_files::queue_lap(box, {small_lap(92.2), site.url(), "TurboKoala", "lib1"}));
  EXPECT_TRUE(becomes(box, "lib1", OutboxState::SENT));
  EXPECT_FALSE(outbox_files::queue_lap(box, {small_lap(92.2), site.url(), "TurboKoala", "lib1"}));
  EXPECT_FALSE(outbox_files::request_retry(box, "lib1"));
  std::this_thread::sleep_for(200ms);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, upload_body("TurboKoala", *small_lap(92.2)));
}

TEST(RetryAfter, ReadsSecondsAndTheThreeDateForms) {
  using std::chrono::seconds;
  // Sun, 06 Nov 1994 08:49:37 GMT, and a minute before it.
  const auto base = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;
  const auto now = base - 60s;
  struct Case {
    std::string text;
    std::optional<seconds> wait;
  };
  const std::vector<Case> cases = {
      {"120", seconds(120)},
      {" 0 ", seconds(0)},
      {"99999999999999999999", seconds(2147483647)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(60)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(60)},
      {"Sun Nov  6 08:49:37 1994", seconds(60)},
      {"Sun, 06 Nov 1994 08:48:37 GMT", seconds(0)},  // already past
      {"Sat, 06 Nov 1993 08:49:37 GMT", seconds(0)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_retry_after(c.text, now), c.wait) << c.text;
  }
}

TEST(UploadVerdict, ARefusedRedirectIsFinal) {
  UploadResult refused{false, 0, "redirect from a to another host refused: b"};
  refused.lasting = true;
  EXPECT_EQ(upload_verdict(refused), UploadVerdict::GIVE_UP);
  refused.lasting = false;
  EXPECT_EQ(upload_verdict(refused), UploadVerdict::RETRY);
}

}  // namespace
}  // namespace pistaro
