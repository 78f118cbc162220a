// The site behind the real server on 127.0.0.1 over a real SQLite store: the client's own
// upload, the same lap twice, bodies the site refuses (as bytes on a socket), another league's
// address and the upload rate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/league/upload_client.h"
#include "net/http_server.h"
#include "site/site_handler.h"
#include "site/site_http.h"
#include "site/site_laps.h"
#include "site/site_test_support.h"

namespace pistaro::site {
namespace {

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  timeval wait{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return s;
}

Reply read_reply(int s) {
  std::string text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) text.append(buffer, std::size_t(n));
  Reply r;
  const auto end = text.find("\r\n\r\n");
  if (text.starts_with("HTTP/1.1 ") && end != std::string::npos) {
    r.status = std::stoi(text.substr(9, 3));
    r.head = text.substr(0, end);
    r.body = text.substr(end + 4);
  }
  return r;
}

// Sends the bytes (the rest of the exchange closed by the server: "Connection: close").
Reply exchange(int port, const std::string& bytes) {
  const int s = connect_to(port);
  if (s < 0) return {};
  ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Reply r = read_reply(s);
  ::close(s);
  return r;
}

std::string post(const std::string& path, const std::string& body,
                 const std::string& type = "application/json") {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SiteServerTest : public ::testing::Test, protected testing::SiteFixture {
 protected:
  SiteServerTest()
      : handler(*store, site_options()),
        server([this](const net::HttpRequest& r) { return handler.handle(r); }, server_options(),
               [this](const net::HttpRequest& r) { return handler.check(r); }) {
    if (!server.bind("127.0.0.1", 0)) throw std::runtime_error("bind failed");
    serving = std::thread([this] { server.run(); });
  }
  ~SiteServerTest() override {
    server.stop();
    serving.join();
  }

  static SiteOptions site_options() {
    SiteOptions o;
    o.upload_burst = 12;
    o.upload_interval = std::chrono::minutes(10);
    return o;
  }
  static net::HttpServerOptions server_options() {
    net::HttpServerOptions o = site_server_options();
    o.body_deadline = std::chrono::milliseconds(1500);
    o.header_deadline = std::chrono::milliseconds(1500);
    return o;
  }

  std::string site_url() const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + base();
  }
  std::string upload_path() const { return base() + std::string(UPLOAD_PATH); }

  SiteHandler handler;
  net::HttpServer server;
  std::thread serving;
};

void expect_portuguese_refusal(const Reply& r, const std::string& what) {
  EXPECT_GE(r.status, 400) << what;
  EXPECT_LT(r.status, 500) << what;
  rapidjson::Document reply;
  ASSERT_NO_THROW(reply = json::parse(r.body)) << what << ": " << r.body;
  ASSERT_TRUE(reply.IsObject()) << what;
  EXPECT_TRUE(reply["ok"].IsFalse()) << what;
  ASSERT_TRUE(reply["error"].IsString()) << what;
  // Portuguese: the texts are the site's own, not the server's or a library's English.
  const std::string error = reply["error"].GetString();
  EXPECT_EQ(error.find("Bad Request"), std::string::npos) << what;
  EXPECT_FALSE(error.empty()) << what;
}

TEST_F(SiteServerTest, TheClientsOwnUploadIsStoredOnceAndItsUrlIsItsPage) {
  const LapData lap = testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000.5);
  const UploadResult sent = upload_lap(site_url() + "/", "  TurboKoala ", lap, 10.0);
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.status, 200);
  const auto rows = store->pilot_laps(league.league.id, "TurboKoala");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(store->lap_document(league.league.id, rows[0].id), lap_document_text(lap));

  // The same lap again, as the client's outbox sends it after a lost reply: the same row.
  const Reply again = exchange(server.port(), post(upload_path(), upload_body("TurboKoala", lap)));
  ASSERT_EQ(again.status, 200) << again.body;
  const rapidjson::Document reply = json::parse(again.body);
  EXPECT_EQ(reply["id"].GetInt64(), rows[0].id);
  EXPECT_EQ(store->pilot_laps(league.league.id, "TurboKoala").size(), 1u);
  const std::string url = reply["url"].GetString();
  // The address the pilot used (the Host it sent), then the lap's page.
  EXPECT_EQ(url, "http://127.0.0.1" + base() + "/laps/" + std::to_string(rows[0].id));
  const Reply page = exchange(server.port(), "GET " + url.substr(url.find("/l/")) +
                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                                 "close\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/assets/site.js"), std::string::npos);
}

TEST_F(SiteServerTest, BadBodiesAreRefusedWithA4xxAndAPortugueseText) {
  const std::string lap = lap_document_text(testing::league_lap("Spa", "GT3", 1.0, 1765000000));
  const struct {
    const char* what;
    std::string body;
    std::string type = "application/json";
  } cases[] = {
      {"not JSON", "isto não é JSON"},
      {"not an object", "[\"TurboKoala\"]"},
      {"not a lap", "{\"pilot_name\": \"TurboKoala\", \"lap\": {\"samples\": 3}}"},
      {"NaN as the name", "{\"pilot_name\": NaN, \"lap\": " + lap + "}"},
      {"a number as the name", "{\"pilot_name\": 123, \"lap\": " + lap + "}"},
      {"a bad pilot name", "{\"pilot_name\": \"<b>Ana</b>\", \"lap\": " + lap + "}"},
      {"text, not JSON", "{\"pilot_name\": \"TurboKoala\", \"lap\": " + lap + "}", "text/plain"},
  };
  for (const auto& c : cases) {
    expect_portuguese_refusal(exchange(server.port(), post(upload_path(), c.body, c.type)), c.what);
  }

  // 9 MiB declared: refused before the body is sent.
  {
    const int s = connect_to(server.port());
    ASSERT_GE(s, 0);
    const std::string head = "POST " + upload_path() +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(9 * 1024 * 1024) + "\r\n\r\n";
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    const Reply r = read_reply(s);
    ::close(s);
    EXPECT_EQ(r.status, 413);
    expect_portuguese_refusal(r, "9 MiB");
  }
  // Chunked past the cap: refused as soon as it passes it, not after the whole body.
  {
    const int s = connect_to(server.port());
    ASSERT_GE(s, 0);
    std::string head = "POST " + upload_path() +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    // Sent from another thread while this one reads: the refusal comes while chunks still go,
    // and must be read before the server ends the connection.
    std::thread sender([s] {
      // One chunk that announces 9 MiB, its first bytes going out in pieces.
      const std::string start = "900000\r\n";
      ::send(s, start.data(), start.size(), MSG_NOSIGNAL);
      const std::string piece(64 * 1024, ' ');
      for (int i = 0; i < 32; ++i) {
        if (::send(s, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      }
    });
    const Reply r = read_reply(s);
    ::shutdown(s, SHUT_RDWR);
    sender.join();
    ::close(s);
    EXPECT_EQ(r.status, 413);
    expect_portuguese_refusal(r, "chunked over the cap");
  }
  // A body that stops coming: the body's deadline ends it.
  {
    const int s = connect_to(server.port());
    ASSERT_GE(s, 0);
    const std::string head = "POST " + upload_path() +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 5000\r\n\r\n{\"pilot_name\": ";
    ::send(s, head.data(), head.size(), MSG_NOSIGNAL);
    const auto started = std::chrono::steady_clock::now();
    const Reply r = read_reply(s);
    ::close(s);
    // The server ends a client gone quiet at the body's deadline (it answers none: the client
    // may be gone); a reply, if one came, is a refusal.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    if (r.status != 0) expect_portuguese_refusal(r, "slow body");
  }
  EXPECT_TRUE(store->recent_laps(league.league.id, 10).empty());
}

TEST_F(SiteServerTest, AnotherLeaguesAddressIsMissingAndUploadsAreRateLimited) {
  const LapData lap = testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000);
  const UploadResult elsewhere =
      upload_lap("http://127.0.0.1:" + std::to_string(server.port()) + "/l/naoexiste", "TurboKoala",
                 lap, 10.0);
  EXPECT_FALSE(elsewhere.ok);
  EXPECT_EQ(elsewhere.status, 404);
  EXPECT_TRUE(store->recent_laps(league.league.id, 10).empty());

  int accepted = 0;
  Reply limited;
  for (int i = 0; i < 20 && limited.status == 0; ++i) {
    const Reply r = exchange(server.port(), post(upload_path(), "{}"));
    if (r.status == 429)
      limited = r;
    else
      ++accepted;
  }
  EXPECT_EQ(accepted, 12);
  ASSERT_EQ(limited.status, 429);
  EXPECT_NE(limited.head.find("Retry-After: "), std::string::npos) << limited.head;
  expect_portuguese_refusal(limited, "rate limit");
}

}  // namespace
}  // namespace pistaro::site
