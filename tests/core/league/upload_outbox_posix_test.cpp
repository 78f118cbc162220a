// The upload outbox against a real HTTP server on 127.0.0.1 and a real folder; the crash case
// kills a child process with SIGKILL in the middle of an upload.
#include "core/league/upload_outbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/league/outbox_test_support.h"
#include "core/league/upload_client.h"
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "test_support/held_site_server.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeldSiteServer;

const std::string& SENT = testing::OUTBOX_SENT;
using testing::quick;
using testing::small_lap;

// Polls like the overlay's tick; the status texts in the order they came (bounded wait).
std::vector<std::string> statuses_until(UploadOutbox& outbox, std::size_t count) {
  std::vector<std::string> out;
  for (int i = 0; i < 2000 && out.size() < count; ++i) {
    if (auto s = outbox.take_status()) {
      out.push_back(*s);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

// Polls until the outbox shows `text` (bounded wait); the statuses seen on the way, `text` last.
std::vector<std::string> statuses_until_shown(UploadOutbox& outbox, const std::string& text) {
  std::vector<std::string> out;
  for (int i = 0; i < 2000 && (out.empty() || out.back() != text); ++i) {
    if (auto s = outbox.take_status()) {
      out.push_back(*s);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

// Waits until the folder shows the lap sent (bounded).
bool sent_in_time(const fs::path& box, const std::string& id) {
  for (int i = 0; i < 2000; ++i) {
    if (outbox_files::read_state(box, id).state == OutboxState::SENT) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(UploadVerdict, RetriesOnlyWhatMayPassLater) {
  const std::vector<std::pair<long, UploadVerdict>> cases = {
      {200, UploadVerdict::DONE},    {201, UploadVerdict::DONE},    {299, UploadVerdict::DONE},
      {0, UploadVerdict::RETRY},     {408, UploadVerdict::RETRY},   {429, UploadVerdict::RETRY},
      {500, UploadVerdict::RETRY},   {503, UploadVerdict::RETRY},   {599, UploadVerdict::RETRY},
      {400, UploadVerdict::GIVE_UP}, {401, UploadVerdict::GIVE_UP}, {404, UploadVerdict::GIVE_UP},
      {422, UploadVerdict::GIVE_UP}, {302, UploadVerdict::GIVE_UP}, {600, UploadVerdict::GIVE_UP},
  };
  for (auto [status, verdict] : cases) {
    EXPECT_EQ(upload_verdict(UploadResult{false, status, "x"}), verdict) << status;
  }
}

TEST(UploadOutbox, RecordsBeforeSendingAndForgetsTheLapOnceTaken) {
  HeldSiteServer site;
  site.hold();
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  UploadOutbox outbox(box, quick());
  outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
  ASSERT_TRUE(site.wait_for_requests(1));
  // In flight: the lap is in the folder already.
  EXPECT_TRUE(fs::is_regular_file(box / "lap1.json"));
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED);
  site.release();
  EXPECT_EQ(statuses_until(outbox, 1), std::vector<std::string>{SENT});
  EXPECT_FALSE(fs::exists(box / "lap1.json"));
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::SENT);
  EXPECT_EQ(site.requests().at(0).body, upload_body("TurboKoala", *small_lap()));
  EXPECT_FALSE(outbox_files::request_retry(box, "lap1")) << "a sent lap is never sent again";
}

TEST(UploadOutbox, RetriesWhatMayPassAndGivesUpTheRest) {
  struct Case {
    int status;
    std::string reply;
    bool retried;
    std::string failure;  // the reason kept when given up
  };
  const std::vector<Case> cases = {
      {503, R"({"ok": false, "error": "manuten\u00e7\u00e3o"})", true, ""},
      {429, "slow down", true, ""},
      {408, "", true, ""},
      {500, "<html>oops</html>", true, ""},
      {400, R"({"ok": false, "error": "piloto inv\u00e1lido"})", false, "piloto inv\u00e1lido"},
      {404, "nope", false, "HTTP 404: nope"},
      {200, R"({"ok": false, "error": "volta repetida"})", false, "volta repetida"},
  };
  for (const Case& c : cases) {
    HeldSiteServer site;
    site.set_reply(c.status, c.reply);
    TempDir dir;
    const fs::path box = dir.path() / "outbox";
    UploadOutbox outbox(box, quick());
    outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
    const auto first = statuses_until(outbox, 1);
    ASSERT_EQ(first.size(), 1u) << c.status;
    EXPECT_EQ(first[0].rfind("Falha no envio: ", 0), 0u) << first[0];
    if (c.retried) {
      EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED) << c.status;
      site.set_reply(200, R"({"ok": true})");
      const auto later = statuses_until_shown(outbox, SENT);
      ASSERT_FALSE(later.empty()) << c.status;
      EXPECT_EQ(later.back(), SENT) << c.status;
      EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::SENT) << c.status;
      EXPECT_GE(site.requests().size(), 2u) << c.status;
    } else {
      std::this_thread::sleep_for(200ms);  // several back-off periods: nothing more is sent
      EXPECT_EQ(site.requests().size(), 1u) << c.status;
      const OutboxEntryState state = outbox_files::read_state(box, "lap1");
      EXPECT_EQ(state.state, OutboxState::FAILED) << c.status;
      EXPECT_EQ(state.reason, c.failure) << c.status;
      EXPECT_EQ(first[0], "Falha no envio: " + c.failure);
    }
  }
}

TEST(UploadOutbox, ARefusedConnectionIsTriedAgainWithGrowingWaits) {
  int port = 0;
  {
    HeldSiteServer closed;
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  TempDir dir;
  UploadOutboxOptions options = quick();
  std::vector<std::chrono::steady_clock::time_point> attempts;
  options.send = [&](const UploadJob& job, double timeout, HttpCancel& cancel) {
    attempts.push_back(std::chrono::steady_clock::now());
    return upload_lap(job.site_url, job.pilot_name, *job.lap, timeout, &cancel);
  };
  options.first_retry = 30ms;
  options.max_retry = 120ms;
  {
    UploadOutbox outbox(dir.path() / "outbox", options);
    outbox.submit({small_lap(), "http://127.0.0.1:" + std::to_string(port), "TurboKoala", "a"});
    EXPECT_EQ(statuses_until(outbox, 5).size(), 5u);
  }
  ASSERT_GE(attempts.size(), 5u);
  // Waits of 30, 60, 120 and 120 ms: each at least its planned length (a busy machine only makes
  // them longer), so the later ones show the growth and the ceiling.
  const std::chrono::milliseconds planned[] = {30ms, 60ms, 120ms, 120ms};
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], planned[i - 1] - 2ms) << i;
  }
  EXPECT_EQ(outbox_files::read_state(dir.path() / "outbox", "a").state, OutboxState::QUEUED);
}

TEST(UploadOutbox, WhatIsLeftAtCloseIsSentAtTheNextStart) {
  HeldSiteServer site;
  site.set_reply(503, "down");
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  {
    UploadOutbox outbox(box, quick());
    outbox.submit({small_lap(91.4), site.url(), "TurboKoala", "one"});
    outbox.submit({small_lap(92.5), site.url(), "TurboKoala", "two"});
    ASSERT_TRUE(site.wait_for_requests(2));
  }
  EXPECT_EQ(outbox_files::read_state(box, "one").state, OutboxState::QUEUED);
  EXPECT_EQ(outbox_files::read_state(box, "two").state, OutboxState::QUEUED);
  site.set_reply(200, R"({"ok": true})");
  const std::size_t before = site.requests().size();
  {
    UploadOutbox outbox(box, quick());
    EXPECT_TRUE(sent_in_time(box, "one"));
    EXPECT_TRUE(sent_in_time(box, "two"));
    // The mark is written before the status is published: the status follows it shortly.
    const auto shown = statuses_until_shown(outbox, SENT);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), SENT);
  }
  // Both laps go at once, each exactly once; which of them reaches the site first is open.
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), before + 2);
  std::vector<std::string> bodies = {requests[before].body, requests[before + 1].body};
  std::sort(bodies.begin(), bodies.end());
  std::vector<std::string> expected = {upload_body("TurboKoala", *small_lap(91.4)),
                                       upload_body("TurboKoala", *small_lap(92.5))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
  {
    UploadOutbox again(box, quick());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(site.requests().size(), before + 2) << "nothing is posted twice";
}

// Laps an earlier build queued for its reserved example address never reach a site: they are
// given up at once with the reason, never sent and never tried again; a lap queued for a real
// site beside them is sent.
TEST(UploadOutbox, LapsQueuedForAnExampleAddressAreGivenUp) {
  HeldSiteServer site;
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  {
    UploadOutbox outbox(box, quick());
    outbox.submit({small_lap(91.4), "https://pistaro.example", "TurboKoala", "old"});
    outbox.submit({small_lap(92.5), site.url(), "TurboKoala", "real"});
    EXPECT_TRUE(sent_in_time(box, "real"));
    for (int i = 0; i < 400 && outbox_files::read_state(box, "old").state != OutboxState::FAILED;
         ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }
  const OutboxEntryState old = outbox_files::read_state(box, "old");
  EXPECT_EQ(old.state, OutboxState::FAILED);
  EXPECT_NE(old.reason.find("nenhum site de liga escolhido (https://pistaro.example"),
            std::string::npos)
      << old.reason;
  {
    UploadOutbox again(box, quick());
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(site.requests().size(), 1u) << "only the lap of the real site is posted";
  EXPECT_EQ(site.requests()[0].body, upload_body("TurboKoala", *small_lap(92.5)));
}

TEST(UploadOutbox, AskedRetryOfAFailedLapSendsItOnce) {
  HeldSiteServer site;
  site.set_reply(403, R"({"ok": false, "error": "bloqueado"})");
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  UploadOutbox outbox(box, quick());
  outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
  EXPECT_EQ(statuses_until(outbox, 1), std::vector<std::string>{"Falha no envio: bloqueado"});
  EXPECT_FALSE(outbox_files::request_retry(box, "unknown"));
  EXPECT_FALSE(outbox_files::request_retry(box, "../lap1"));
  site.set_reply(200, R"({"ok": true})");
  ASSERT_TRUE(outbox_files::request_retry(box, "lap1"));
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED);
  EXPECT_EQ(statuses_until(outbox, 1), std::vector<std::string>{SENT});
  EXPECT_EQ(site.requests().size(), 2u);
}

TEST(UploadOutbox, ClosingLeavesTheUploadInFlightInTheFolder) {
  HeldSiteServer site(std::chrono::seconds(8));
  site.hold();
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  {
    UploadOutboxOptions options = quick();
    options.close_wait = 100ms;
    UploadOutbox outbox(box, options);
    outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
    ASSERT_TRUE(site.wait_for_requests(1));
  }
  // Closed while the site still holds its answer: the lap stays to be sent.
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED);
  site.set_reply(503, "gone");
  site.release();
}

// The overlay's tick polls the lap outlet and shows its last upload status. A lap whose reply
// comes fast shows its outcome by the next tick, even while another lap's upload hangs on a site
// that does not answer, or waits to be tried again.
TEST(UploadOutbox, AnOutcomeShowsWhileAnotherLapHangsOrWaits) {
  struct Case {
    const char* name;
    bool first_hangs;  // else the first lap's site answers 503 and the lap waits a minute
  };
  const std::string second_refused = "Falha no envio: volta dois recusada";
  for (const Case c : {Case{"hanging", true}, Case{"waiting", false}}) {
    HeldSiteServer slow(std::chrono::seconds(15));
    HeldSiteServer fast;
    fast.set_reply(400, R"({"ok": false, "error": "volta dois recusada"})");
    if (c.first_hangs) {
      slow.hold();
    } else {
      slow.set_reply(503, R"({"ok": false, "error": "manuten\u00e7\u00e3o"})");
    }
    TempDir dir;
    UploadOutboxOptions options = quick();
    options.first_retry = std::chrono::minutes(1);
    options.max_retry = std::chrono::minutes(1);
    options.timeout_s = 20.0;
    options.close_wait = 100ms;
    auto outbox = std::make_shared<UploadOutbox>(dir.path() / "outbox", options);
    LapOutlet outlet({.uploader = outbox});
    // Polls the way the window's tick does, one tick every 33 ms (bounded wait).
    const auto shown_in_ticks = [&](const std::string& text) {
      for (int tick = 0; tick < 300; ++tick) {
        outlet.poll();
        if (outlet.last_upload_status() == text) return true;
        std::this_thread::sleep_for(33ms);
      }
      return false;
    };

    outbox->submit({small_lap(91.4), slow.url(), "TurboKoala", "one"});
    ASSERT_TRUE(slow.wait_for_requests(1)) << c.name;
    if (!c.first_hangs) {
      ASSERT_TRUE(shown_in_ticks("Falha no envio: manuten\u00e7\u00e3o")) << c.name;
    }
    outbox->submit({small_lap(92.5), fast.url(), "TurboKoala", "two"});
    EXPECT_TRUE(shown_in_ticks(second_refused))
        << c.name << ": shows " << outlet.last_upload_status();
    // The first lap is still where it was: unanswered, or waiting for its next attempt.
    EXPECT_EQ(slow.answered(), c.first_hangs ? 0u : 1u) << c.name;
    EXPECT_EQ(slow.requests().size(), 1u) << c.name;
    EXPECT_EQ(fast.requests().size(), 1u) << c.name;
    EXPECT_EQ(outbox_files::read_state(dir.path() / "outbox", "one").state, OutboxState::QUEUED)
        << c.name;
    EXPECT_EQ(outbox_files::read_state(dir.path() / "outbox", "two").state, OutboxState::FAILED)
        << c.name;
    if (c.first_hangs) {
      // Once the silent site answers, its lap's outcome takes the line in turn.
      slow.set_reply(200, R"({"ok": true})");
      slow.release();
      EXPECT_TRUE(shown_in_ticks(SENT)) << c.name;
      EXPECT_EQ(outbox_files::read_state(dir.path() / "outbox", "one").state, OutboxState::SENT);
    }
  }
}

// A child sends one lap and is killed with SIGKILL while the site holds the answer; the site
// never acknowledged that post. The next start sends the lap, and the one after sends nothing.
TEST(UploadOutbox, KilledDuringAnUploadTheLapArrivesExactlyOnce) {
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  // The child is forked before the site starts its threads (a fork of a process with threads
  // may inherit a lock that one of them held); it learns the site's address through a pipe.
  int address[2];
  ASSERT_EQ(pipe(address), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(address[1]);
    std::string url;
    char c = 0;
    while (read(address[0], &c, 1) == 1 && c != '\n') url.push_back(c);
    UploadOutbox outbox(box, quick());
    outbox.submit({small_lap(), url, "TurboKoala", "lap1"});
    for (;;) pause();
  }
  close(address[0]);
  HeldSiteServer site;
  site.hold();
  const std::string line = site.url() + "\n";
  ASSERT_EQ(write(address[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(address[1]);
  const bool arrived = site.wait_for_requests(1);
  kill(child, SIGKILL);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(WIFSIGNALED(wstatus));
  // The held post is refused: its sender is gone, and the site stores nothing for it.
  site.set_reply(503, "aborted");
  site.release();
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::QUEUED);

  site.set_reply(200, R"({"ok": true})");
  {
    UploadOutbox outbox(box, quick());
    EXPECT_EQ(statuses_until(outbox, 1), std::vector<std::string>{SENT});
  }
  {
    UploadOutbox outbox(box, quick());
    std::this_thread::sleep_for(200ms);
  }
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(outbox_files::read_state(box, "lap1").state, OutboxState::SENT);
}

TEST(UploadOutbox, AMarkOfASentLapWinsOverItsEntryAtStart) {
  // The program ended between the site's 2xx and the removal of the entry.
  HeldSiteServer site;
  TempDir dir;
  const fs::path box = dir.path() / "outbox";
  {
    UploadOutbox outbox(box, quick());
    site.hold();
    outbox.submit({small_lap(), site.url(), "TurboKoala", "lap1"});
    ASSERT_TRUE(site.wait_for_requests(1));
    site.release();
    ASSERT_EQ(statuses_until(outbox, 1), std::vector<std::string>{SENT});
  }
  write_file_atomic(box / "lap1.json", "{\"site_url\": \"x\"}");
  {
    UploadOutbox outbox(box, quick());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(box / "lap1.json"));
}

}  // namespace
}  // namespace pistaro
