// Uploads against a real HTTP server on 127.0.0.1 (cpp-httplib), through the platform's transport:
// libcurl on Linux, WinHTTP on Windows (run under Wine). The texts are the same on both.
#if defined(PISTARO_HAVE_HTTP_CLIENT) && __has_include(<httplib.h>)
#include "core/league/upload_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/league/http_transport.h"

namespace pistaro {
namespace {

LapData small_lap() {
  LapData lap;
  lap.track = "Interlagos";
  lap.car = "GT3";
  lap.lap_time_s = 91.4;
  lap.created_at = 1765771200.5;
  lap.samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 6000.0});
  return lap;
}

// One line for a result, so that whole texts are compared: "ok 200", "failed 0: timed out …".
std::string describe(const UploadResult& result) {
  return (result.ok ? "ok " : "failed ") + std::to_string(result.status) +
         (result.ok ? "" : ": " + result.error);
}

const std::string NOT_AN_OBJECT = "a resposta do site n\u00e3o \u00e9 um objeto JSON";

// A real HTTP server on 127.0.0.1 that answers the upload path as the test says.
class TestSite {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestSite(Handler handler) : handler_(std::move(handler)) {
    server_.Post("/api/upload-lap.php",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard lock(mutex_);
                     body_ = req.body;
                     content_type_ = req.get_header_value("Content-Type");
                     query_debug_ = req.get_param_value("debug");
                     ++requests_;
                   }
                   handler_(req, res);
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop has started would not end it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestSite() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::string content_type() {
    std::lock_guard lock(mutex_);
    return content_type_;
  }
  std::string query_debug() {
    std::lock_guard lock(mutex_);
    return query_debug_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // For a handler that must stall until the test is done with it.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  Handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::string body_, content_type_, query_debug_;
  int requests_ = 0;
};

TestSite::Handler reply(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

TEST(UploadLap, PostsJsonAndReturnsTheSiteAnswer) {
  TestSite site(reply(200, R"({"ok": true, "report": {"id": 7}, "extra": [1, "x"]})"));
  const UploadResult result = upload_lap(site.url() + "/", "  Pilot_1 ", small_lap());
  EXPECT_EQ(result, (UploadResult{true, 200, ""}));
  EXPECT_EQ(site.content_type(), "application/json");
  EXPECT_EQ(site.query_debug(), "1");
  EXPECT_EQ(site.body(), upload_body("Pilot_1", small_lap()));
  EXPECT_EQ(site.body().rfind(R"({"pilot_name": "Pilot_1", "lap": {"track": "Interlagos")", 0), 0u);
}

TEST(UploadLap, JsonValueThatIsNoObjectIsAFailure) {
  TestSite site(reply(200, "[1, 2]"));
  EXPECT_EQ(upload_lap(site.url(), "Pilot_1", small_lap()),
            (UploadResult{false, 200, NOT_AN_OBJECT}));
}

TEST(UploadLap, ErrorReplies) {
  const std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {500, R"({"ok": false, "error": "db down"})", "db down"},
      {404, page, "HTTP 404: " + page.substr(0, 200)},
      {500, "", "HTTP 500: "},
      // Bytes that are not UTF-8 are dropped; the 200 characters count code points.
      {502, "\xff{\"ok\": false}", "erro"},
      {503, std::string(199, 'a') + "\xc3\xa3\xc3\xa3",
       "HTTP 503: " + std::string(199, 'a') + "\xc3\xa3"},
  };
  for (const Case& c : cases) {
    TestSite site(reply(c.status, c.body, "text/html"));
    EXPECT_EQ(upload_lap(site.url(), "Pilot_1", small_lap()),
              (UploadResult{false, c.status, c.error}))
        << c.status;
  }
}

TEST(UploadLap, SuccessReplyThatIsNotJsonIsAFailure) {
  for (const std::string& body :
       {std::string("<html>ok</html>"), std::string("{\"ok\": \"\xff\"}")}) {
    TestSite site(reply(200, body, "text/html"));
    const UploadResult result = upload_lap(site.url(), "Pilot_1", small_lap());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.error.empty());
  }
}

TEST(UploadLap, RefusedConnectionIsAFailure) {
  int port = 0;
  {
    TestSite closed(reply(200, "{}"));
    port = closed.port();
  }
  const UploadResult result =
      upload_lap("http://127.0.0.1:" + std::to_string(port), "Pilot_1", small_lap());
  EXPECT_EQ(describe(result),
            "failed 0: could not connect to 127.0.0.1 port " + std::to_string(port));
}

TEST(UploadLap, SilentSiteTimesOut) {
  // Set once the site exists, read by its handler thread.
  std::atomic<TestSite*> self{nullptr};
  TestSite site([&self](const httplib::Request&, httplib::Response& res) {
    self.load()->wait_for_release();
    res.set_content("{\"ok\": true}", "application/json");
  });
  self = &site;
  const auto start = std::chrono::steady_clock::now();
  const UploadResult result = upload_lap(site.url(), "Pilot_1", small_lap(), 0.3);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  site.release();
  EXPECT_EQ(describe(result), "failed 0: timed out: no progress for 0.3 s");
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// Another thread ends an exchange with a silent site long before its time-out; a cancel that
// came first ends the next exchange before it starts.
TEST(UploadLap, ACancelEndsTheExchangeUnderWay) {
  // Set once the site exists, read by its handler thread.
  std::atomic<TestSite*> self{nullptr};
  TestSite site([&self](const httplib::Request&, httplib::Response& res) {
    self.load()->wait_for_release();
    res.set_content("{\"ok\": true}", "application/json");
  });
  self = &site;
  HttpCancel cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const UploadResult result = upload_lap(site.url(), "Pilot_1", small_lap(), 30.0, &cancel);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  site.release();
  EXPECT_EQ(describe(result), "failed 0: cancelled");
  EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
  EXPECT_EQ(site.requests(), 1);

  EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", small_lap(), 30.0, &cancel)),
            "failed 0: cancelled");
  EXPECT_EQ(site.requests(), 1) << "nothing more was sent";
}

TEST(UploadLap, AddressesThatAreNotHttpFailBeforeSending) {
  TestSite site(reply(200, "{\"ok\": true}"));
  const std::string host_port = "127.0.0.1:" + std::to_string(site.port());
  for (const std::string& address : std::vector<std::string>{
           "file:///etc/passwd", host_port, "ftp://" + host_port, "gopher://" + host_port}) {
    EXPECT_THROW(upload_lap(address, "Pilot_1", small_lap()), UploadError) << address;
  }
  EXPECT_EQ(site.requests(), 0);
}

TEST(UploadLap, RedirectsAreFollowedOnlyToHttp) {
  TestSite target(reply(200, R"({"ok": true, "moved": 1})"));
  TestSite to_http([&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.url() + "/api/upload-lap.php?debug=1", 307);
  });
  EXPECT_EQ(upload_lap(to_http.url(), "Pilot_1", small_lap()), (UploadResult{true, 200, ""}));

  TestSite to_file([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname", 307);
  });
  const UploadResult result = upload_lap(to_file.url(), "Pilot_1", small_lap());
  EXPECT_FALSE(result.ok);
}

// A JSON success reply of exactly `bytes` bytes.
std::string json_reply_of_size(std::size_t bytes) {
  const std::string head = R"({"ok": true, "pad": ")";
  return head + std::string(bytes - head.size() - 2, 'a') + "\"}";
}

TEST(UploadLap, RepliesOverOneMebibyteAreRefused) {
  struct Case {
    const char* name;
    TestSite::Handler handler;
    std::string expected;
  };
  const std::string refused = "failed 0: reply larger than 1 MiB refused";
  const std::string big = std::string(MAX_REPLY_BYTES + 1, 'x');
  const std::vector<Case> cases = {
      {"exactly 1 MiB", reply(200, json_reply_of_size(MAX_REPLY_BYTES)), "ok 200"},
      {"one byte more", reply(200, json_reply_of_size(MAX_REPLY_BYTES + 1)), refused},
      {"error page", reply(500, big, "text/html"), refused},
      // No length announced: the limit holds while reading.
      {"chunked",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json",
                                          [](size_t offset, httplib::DataSink& sink) {
                                            if (offset > 3 * MAX_REPLY_BYTES) {
                                              sink.done();
                                              return true;
                                            }
                                            const std::string chunk(64 * 1024, ' ');
                                            return sink.write(chunk.data(), chunk.size());
                                          });
       },
       refused},
  };
  for (const Case& c : cases) {
    TestSite site(c.handler);
    EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", small_lap())), c.expected) << c.name;
  }
}

TEST(UploadLap, RedirectsStayOnTheSameHost) {
  TestSite target(reply(200, R"({"ok": true, "moved": 1})"));
  const std::string upload = "/api/upload-lap.php?debug=1";
  const std::string other_host = "http://localhost:" + std::to_string(target.port()) + upload;
  struct Case {
    const char* name;
    std::string location;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"same host, other port", target.url() + upload, "ok 200"},
      {"same host, upper case", "HTTP://127.0.0.1:" + std::to_string(target.port()) + upload,
       "ok 200"},
      {"other host", other_host,
       "failed 0: redirect from 127.0.0.1 to another host refused: " + other_host},
      {"scheme-relative other host", "//localhost" + upload,
       "failed 0: redirect from 127.0.0.1 to another host refused: //localhost" + upload},
      {"not http", "file:///etc/hostname",
       "failed 0: redirect to an address that is not http or https refused: "
       "file:///etc/hostname"},
  };
  for (const Case& c : cases) {
    TestSite site([&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(c.location, 307);
    });
    EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", small_lap())), c.expected) << c.name;
    EXPECT_EQ(site.requests(), 1) << c.name;
  }
  // Only the two same-host cases reached the target, each with the whole lap.
  EXPECT_EQ(target.requests(), 2);
  EXPECT_EQ(target.body(), upload_body("Pilot_1", small_lap()));
}

// What the outbox needs to know beyond the status: how long the site asks to be left alone, and
// whether asking again could ever help.
TEST(UploadLap, CarriesRetryAfterAndMarksRefusedRedirectsAsLasting) {
  TestSite busy([](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "7");
    res.set_content(R"({"ok": false, "error": "devagar"})", "application/json");
  });
  const UploadResult slow = upload_lap(busy.url(), "Pilot_1", small_lap());
  EXPECT_EQ(slow.status, 429);
  EXPECT_EQ(slow.retry_after, std::chrono::seconds(7));
  EXPECT_FALSE(slow.lasting);

  TestSite elsewhere([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:9/api/upload-lap.php?debug=1", 307);
  });
  const UploadResult moved = upload_lap(elsewhere.url(), "Pilot_1", small_lap());
  EXPECT_FALSE(moved.ok);
  EXPECT_TRUE(moved.lasting);
  EXPECT_EQ(moved.retry_after, std::nullopt);

  int port = 0;
  {
    TestSite closed(reply(200, "{}"));
    port = closed.port();
  }
  EXPECT_FALSE(
      upload_lap("http://127.0.0.1:" + std::to_string(port), "Pilot_1", small_lap()).lasting)
      << "a site that is down may be up later";
}

TEST(UploadLap, RelativeRedirectOnTheSameSiteRepeatsThePost) {
  TestSite* self = nullptr;
  TestSite site([&self](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("moved")) {
      res.set_content(R"({"ok": true, "moved": )" + req.get_param_value("moved") + "}",
                      "application/json");
    } else {
      res.set_redirect("upload-lap.php?debug=1&moved=2", 308);
    }
  });
  self = &site;
  EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", small_lap())), "ok 200");
  EXPECT_EQ(site.requests(), 2);
  EXPECT_EQ(site.body(), upload_body("Pilot_1", small_lap()));
}

TEST(UploadLap, EndlessRedirectsEnd) {
  TestSite site([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/upload-lap.php?debug=1", 307);
  });
  EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", small_lap())),
            "failed 0: too many redirects");
  EXPECT_EQ(site.requests(), MAX_REDIRECTS + 1);
}

// A lap of about `bytes` bytes of upload body.
LapData lap_of_body_size(std::size_t bytes) {
  LapData lap = small_lap();
  const Sample sample = lap.samples.front();
  while (upload_body("Pilot_1", lap).size() < bytes) {
    for (int i = 0; i < 500; ++i) {
      Sample next = sample;
      next.distance_m = 0.5 * static_cast<double>(lap.samples.size());
      next.time_s = 0.01 * static_cast<double>(lap.samples.size());
      lap.samples.push_back(next);
    }
  }
  return lap;
}

// A site behind a slow but steady link: it takes the request body at `rate` bytes a second
// through a small receive buffer, then answers with a reply that trickles at the same rate.
class SlowLinkSite {
 public:
  SlowLinkSite(std::size_t rate, std::size_t reply_bytes) {
    server_.set_socket_options([](socket_t sock) {
      int size = 8 * 1024;
      setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    });
    server_.Post("/api/upload-lap.php", [this, rate, reply_bytes](
                                            const httplib::Request&, httplib::Response& res,
                                            const httplib::ContentReader& read) {
      // Paced against the clock, not by a pause per chunk, so that slow wake-ups on a busy
      // machine do not make the link slower than `rate`.
      const auto start = std::chrono::steady_clock::now();
      const auto due = [start, rate](std::size_t bytes) {
        return start + std::chrono::microseconds(1000000 * bytes / rate);
      };
      std::string body;
      read([&](const char* data, size_t n) {
        body.append(data, n);
        std::this_thread::sleep_until(due(body.size()));
        return true;
      });
      {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
      }
      const std::string reply = json_reply_of_size(reply_bytes);
      const auto reply_start = std::chrono::steady_clock::now();
      res.set_content_provider(
          reply.size(), "application/json",
          [reply, reply_start, rate](size_t offset, size_t, httplib::DataSink& sink) {
            const size_t n = std::min(CHUNK, reply.size() - offset);
            std::this_thread::sleep_until(reply_start +
                                          std::chrono::microseconds(1000000 * (offset + n) / rate));
            return sink.write(reply.data() + offset, n);
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SlowLinkSite() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  static constexpr size_t CHUNK = 4096;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_;
};

TEST(UploadLap, SlowSteadyLinkIsNotATimeOut) {
  // 600 kB up and 320 kB down at 64 kB/s take about 14 s, more than the time-out. The longest
  // wait is for the part of the body that sits in socket buffers: under Wine, Linux's buffers
  // take nearly all of it at once, so the wait for the reply covers its 9.4 s on the link.
  const LapData lap = lap_of_body_size(600 * 1000);
  SlowLinkSite site(64 * 1024, 320 * 1000);
  // "ok" only from a whole reply: a cut one is no JSON.
  EXPECT_EQ(describe(upload_lap(site.url(), "Pilot_1", lap, 12.0)), "ok 200");
  const std::string expected = upload_body("Pilot_1", lap);
  EXPECT_GE(expected.size(), 600u * 1000u);
  EXPECT_TRUE(site.body() == expected)
      << "received " << site.body().size() << " of " << expected.size() << " bytes";
}

// A site that takes the request and then stalls where the test says, until released (or for
// 10 s, so that a broken test cannot hang): before reading any of the lap, or halfway through its
// reply.
class StallingSite {
 public:
  enum class Stall {
    BEFORE_READING_THE_LAP,
    HALFWAY_THROUGH_THE_REPLY,  // one of a stated length
    BETWEEN_TWO_CHUNKS_OF_THE_REPLY,
  };

  explicit StallingSite(Stall stall) {
    // A small receive buffer, so that the unread lap fills what lies between the two ends soon.
    server_.set_socket_options([](socket_t sock) {
      int size = 8 * 1024;
      setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    });
    server_.Post(
        "/api/upload-lap.php", [this, stall](const httplib::Request&, httplib::Response& res,
                                             const httplib::ContentReader& read) {
          if (stall == Stall::BEFORE_READING_THE_LAP) {
            stall_here();
            return;
          }
          read([](const char*, size_t) { return true; });
          const std::string head = R"({"ok": true, "pad": ")";
          if (stall == Stall::HALFWAY_THROUGH_THE_REPLY) {
            res.set_content_provider(head.size() + 100, "application/json",
                                     [this, head](size_t offset, size_t, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write(head.data(), head.size());
                                       stall_here();
                                       return false;
                                     });
            return;
          }
          res.set_chunked_content_provider("application/json",
                                           [this, head](size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0)
                                               return sink.write(head.data(), head.size());
                                             stall_here();
                                             return false;
                                           });
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StallingSite() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  // Bounded, as the stall is.
  void wait_until_stalled() {
    std::unique_lock lock(mutex_);
    stalled_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return stalled_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  void stall_here() {
    std::unique_lock lock(mutex_);
    stalled_ = true;
    stalled_cv_.notify_all();
    released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stalled_cv_, released_cv_;
  bool stalled_ = false;
  bool released_ = false;
};

// A lap whose upload body is at least `bytes` long, built by doubling its samples.
LapData lap_of_at_least(std::size_t bytes) {
  LapData lap = small_lap();
  while (upload_body("Pilot_1", lap).size() < bytes) {
    const std::size_t n = lap.samples.size();
    for (std::size_t i = 0; i < n; ++i) {
      Sample next = lap.samples[i];
      next.distance_m = 0.5 * static_cast<double>(n + i);
      lap.samples.push_back(next);
    }
  }
  return lap;
}

// A cancel ends the exchange soon wherever it waits on the site: while the lap goes out (8 MiB
// outgrow the socket buffers that the system grows on its own) and while the rest of a reply is
// awaited, of a stated length or in chunks. (libcurl sees it at its next progress call, about a
// second later.)
TEST(UploadLap, ACancelEndsTheExchangeAtEveryWait) {
  struct Case {
    const char* name;
    StallingSite::Stall stall;
    LapData lap;
  };
  const std::vector<Case> cases = {
      {"site reads none of the lap", StallingSite::Stall::BEFORE_READING_THE_LAP,
       lap_of_at_least(std::size_t{8} << 20)},
      {"reply stops halfway", StallingSite::Stall::HALFWAY_THROUGH_THE_REPLY, small_lap()},
      {"chunked reply stops after a chunk", StallingSite::Stall::BETWEEN_TWO_CHUNKS_OF_THE_REPLY,
       small_lap()},
  };
  for (const Case& c : cases) {
    StallingSite site(c.stall);
    HttpCancel cancel;
    // Cancelled once the site stalls, however long a busy machine takes to get there, and the
    // client has had time to take what was sent and wait for the rest.
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      site.wait_until_stalled();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = std::chrono::steady_clock::now();
      cancel.cancel();
    });
    const UploadResult result = upload_lap(site.url(), "Pilot_1", c.lap, 30.0, &cancel);
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(site.stalled()) << c.name << ": the site stalled where the case says";
    site.release();
    EXPECT_EQ(describe(result), "failed 0: cancelled") << c.name;
    EXPECT_LT(returned_at - cancelled_at, std::chrono::milliseconds(1500)) << c.name;
  }
}

}  // namespace
}  // namespace pistaro

#endif
