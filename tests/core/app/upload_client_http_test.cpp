// Uploads against a real HTTP server on 127.0.0.1 (cpp-httplib; not in the Windows cross build).
#if defined(PISTARO_HAVE_CURL) && __has_include(<httplib.h>)
#include "core/app/upload_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pistaro {
namespace {

// A one-sample lap. Every call builds an identical lap, so the body the server receives can be
// compared byte for byte with upload_body of a fresh copy.
LapData small_lap() {
  LapData lap;
  lap.track = "Interlagos";
  lap.car = "GT3";
  lap.lap_time_s = 91.4;
  lap.created_at = 1765771200.5;
  lap.samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 6000.0});
  return lap;
}

// The exact error expected when a 200 reply parses as JSON but is not an object.
const std::string NOT_AN_OBJECT = "a resposta do site n\u00e3o \u00e9 um objeto JSON";

// A real HTTP server on 127.0.0.1 that answers the upload path as the test says.
class TestSite {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Records each request's body, Content-Type and debug query under the mutex before the test's
  // handler answers. It binds to a port the system picks, then serves on its own thread.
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
  // Release comes first so that a handler stalled in wait_for_release returns at once; otherwise
  // join could wait up to the full five seconds.
  ~TestSite() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // These accessors lock because the server thread writes the fields they read.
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
    // Waits five seconds at most, so a handler whose test never releases it still ends.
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
  // These hold only the latest request's values; each request overwrites them.
  std::string body_, content_type_, query_debug_;
  int requests_ = 0;
};

// The handler copies status, body and type, so it can outlive the caller's arguments.
TestSite::Handler reply(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

TEST(UploadLap, PostsJsonAndReturnsTheSiteAnswer) {
  TestSite site(reply(200, R"({"ok": true, "report": {"id": 7}, "extra": [1, "x"]})"));
  // The trailing slash and the spaces around the pilot name are both normalised. The reply's extra
  // members do not affect success.
  const UploadResult result = upload_lap(site.url() + "/", "  Pilot_1 ", small_lap());
  EXPECT_EQ(result, (UploadResult{true, 200, ""}));
  EXPECT_EQ(site.content_type(), "application/json");
  EXPECT_EQ(site.query_debug(), "1");
  EXPECT_EQ(site.body(), upload_body("Pilot_1", small_lap()));
  // An rfind at position 0 is a starts-with check: pilot_name must come first, then the lap,
  // beginning with its track.
  EXPECT_EQ(site.body().rfind(R"({"pilot_name": "Pilot_1", "lap": {"track": "Interlagos")", 0), 0u);
}

TEST(UploadLap, JsonValueThatIsNoObjectIsAFailure) {
  TestSite site(reply(200, "[1, 2]"));
  EXPECT_EQ(upload_lap(site.url(), "Pilot_1", small_lap()),
            (UploadResult{false, 200, NOT_AN_OBJECT}));
}

TEST(UploadLap, ErrorReplies) {
  // The page is longer than 200 characters, so the expected detail is only its first 200.
  const std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A JSON error member is taken as it is. A body that is not JSON gives "HTTP <status>: " plus at
  // most 200 characters. With 199 'a's followed by two two-byte characters, the cut keeps the 'a's
  // and the first character whole.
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
    // Every reply is labelled text/html, so the checks show the outcome does not depend on the
    // reply's Content-Type.
    TestSite site(reply(c.status, c.body, "text/html"));
    EXPECT_EQ(upload_lap(site.url(), "Pilot_1", small_lap()),
              (UploadResult{false, c.status, c.error}))
        << c.status;
  }
}

TEST(UploadLap, SuccessReplyThatIsNotJsonIsAFailure) {
  for (const std::string& body :
       {std::string("<html>ok</html>"), std::string("{\"ok\": \"\xff\"}")}) {
    // Both bodies fail even with status 200: one is not JSON, and the other contains a byte that
    // is not UTF-8.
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
    // The server is destroyed at the end of this block, so nothing listens on the remembered port.
    // Status 0 means no HTTP answer came back.
    TestSite closed(reply(200, "{}"));
    port = closed.port();
  }
  const UploadResult result =
      upload_lap("http://127.0.0.1:" + std::to_string(port), "Pilot_1", small_lap());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.error.empty());
}

TEST(UploadLap, SilentSiteTimesOut) {
  TestSite* self = nullptr;
  // The handler needs the site before the site exists. It only runs once the upload arrives, by
  // which time self has been set.
  TestSite site([&self](const httplib::Request&, httplib::Response& res) {
    self->wait_for_release();
    res.set_content("{\"ok\": true}", "application/json");
  });
  self = &site;
  const auto start = std::chrono::steady_clock::now();
  // The 0.3 s timeout is far below the handler's five-second stall. Finishing within 3 s shows the
  // timeout cut the wait short.
  const UploadResult result = upload_lap(site.url(), "Pilot_1", small_lap(), 0.3);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Frees the stalled handler so the destructor does not have to wait for it.
  site.release();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST(UploadLap, AddressesThatAreNotHttpFailBeforeSending) {
  TestSite site(reply(200, "{\"ok\": true}"));
  const std::string host_port = "127.0.0.1:" + std::to_string(site.port());
  // A bare host:port counts as not HTTP too. Each address throws UploadError instead of returning
  // a result, and the request count of zero shows none reached the server.
  for (const std::string& address : std::vector<std::string>{
           "file:///etc/passwd", host_port, "ftp://" + host_port, "gopher://" + host_port}) {
    EXPECT_THROW(upload_lap(address, "Pilot_1", small_lap()), UploadError) << address;
  }
  EXPECT_EQ(site.requests(), 0);
}

TEST(UploadLap, RedirectsAreFollowedOnlyToHttp) {
  TestSite target(reply(200, R"({"ok": true, "moved": 1})"));
  TestSite to_http([&](const httplib::Request&, httplib::Response& res) {
    // A 307 redirect tells the client to repeat the POST with its body at the target.
    res.set_redirect(target.url() + "/api/upload-lap.php?debug=1", 307);
  });
  EXPECT_EQ(upload_lap(to_http.url(), "Pilot_1", small_lap()), (UploadResult{true, 200, ""}));

  TestSite to_file([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname", 307);
  });
  // A redirect to a file address is not followed and ends in a failed result, not an exception.
  const UploadResult result = upload_lap(to_file.url(), "Pilot_1", small_lap());
  EXPECT_FALSE(result.ok);
}

}  // namespace
}  // namespace pistaro

#endif
