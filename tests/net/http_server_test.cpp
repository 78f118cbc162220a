// The server against real clients on 127.0.0.1 that send exactly the bytes each case needs: slow,
// silent, oversized, refused and well-behaved ones.
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/raw_client.h"

namespace pistaro::net {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// Short deadlines, so that the cases which wait for them stay quick.
HttpServerOptions quick_options() {
  HttpServerOptions options;
  options.max_body_bytes = 1024;
  options.header_deadline = 400ms;
  options.body_deadline = 400ms;
  options.write_deadline = 2000ms;
  options.threads = 2;
  return options;
}

// A server on an ephemeral port of 127.0.0.1, serving on its own thread. Its handler answers with
// the method, the path, the parameter "q" and the body, and counts the requests it saw; a request
// with "X-Refuse" is refused by the header check.
class Served {
 public:
  explicit Served(HttpServerOptions options = quick_options(), Handler handler = {})
      : server_(handler ? std::move(handler) : echo(), std::move(options), refuse_marked()) {
    bound_ = server_.bind("127.0.0.1", 0);
    if (bound_) done_ = std::async(std::launch::async, [this] { return server_.run(); });
  }
  ~Served() { stop(); }

  // Stops the server; whether run() came back within a wait far below the tests' deadlines.
  bool stop() {
    server_.stop();
    return !done_.valid() || done_.wait_for(10s) == std::future_status::ready;
  }

  bool bound() const { return bound_; }
  int port() const { return server_.port(); }
  int handled() const { return *handled_; }
  HttpServer& server() { return server_; }

  // A plain GET on a new connection: its reply's status, or 0.
  int get(const std::string& path = "/") const {
    RawClient client(port());
    if (!client.send("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")) return 0;
    const auto reply = client.read_reply();
    return reply ? reply->status : 0;
  }

 private:
  Handler echo() {
    return [count = handled_](const HttpRequest& request) {
      ++*count;
      HttpResponse response;
      response.body = request.method + " " + request.path + " " +
                      std::string(request.param("q").value_or("-")) + " " + request.body;
      return response;
    };
  }
  static HeaderCheck refuse_marked() {
    return [](const HttpRequest& request) -> std::optional<HttpResponse> {
      if (!request.header("x-refuse")) return std::nullopt;
      HttpResponse response;
      response.status = 403;
      response.body = "no";
      return response;
    };
  }

  std::shared_ptr<std::atomic<int>> handled_ = std::make_shared<std::atomic<int>>(0);
  HttpServer server_;
  bool bound_ = false;
  std::future<bool> done_;
};

std::string post_head(std::size_t length) {
  return "POST /in HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Clients that start a request and never finish it, or drip it a byte at a time well inside any
// per-read time-out: each is ended at its step's deadline, its request never reaches the handler,
// and another client is served meanwhile.
struct SlowCase {
  const char* name;
  std::string start;
  bool drip;
};

class SlowClient : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowClient, IsEndedAtItsDeadlineWhileOthersAreServed) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient slow(served.port());
  ASSERT_TRUE(slow.send(GetParam().start));
  std::atomic<bool> dripping = GetParam().drip;
  std::thread dripper([&] {
    while (dripping && slow.send("x")) std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(served.get(), 200);
  // Ended without a word: a reply would mean its half request was taken for something.
  std::string said;
  RawClient::Read read;
  while ((read = slow.read_some(said)) == RawClient::Read::data) {
  }
  EXPECT_EQ(read, RawClient::Read::ended);
  EXPECT_EQ(said, "");
  dripping = false;
  dripper.join();
  EXPECT_EQ(served.handled(), 1);  // only the other client's request
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SlowClient,
    ::testing::Values(SlowCase{"SilentAfterConnecting", "", false},
                      SlowCase{"DrippingHeaders", "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ", true},
                      SlowCase{"HalfSentBody", post_head(100) + "0123456789", false},
                      SlowCase{"DrippingBody", post_head(1000), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpServer, KeepsAConnectionForTheNextRequest) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  ASSERT_TRUE(client.send("GET /one?q=a%20b HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto first = client.read_reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "GET /one a b ");
  ASSERT_TRUE(client.send(post_head(5) + "hello"));
  const auto second = client.read_reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /in - hello");
  EXPECT_EQ(served.handled(), 2);
}

TEST(HttpServer, AnswersHeadWithTheLengthAndNoBody) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  ASSERT_TRUE(client.send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\nGET /y HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto head = client.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_TRUE(testing::has_header(head->head, "Content-Length", "10"));  // "HEAD /x - "
  // Had the body been sent, it would be read here as the start of the next reply.
  const auto next = client.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /y - ");
}

// A body over the cap is refused with 413 before the server reads it: the client gets the
// refusal without sending a byte of it, and the connection ends.
TEST(HttpServer, RefusesADeclaredBodyOverTheCapBeforeReadingIt) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  ASSERT_TRUE(client.send(post_head(1025)));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  EXPECT_TRUE(testing::has_header(reply->head, "Connection", "close"));
  EXPECT_TRUE(client.ended_by_server());
  EXPECT_EQ(served.handled(), 0);
  // The cap itself is taken.
  RawClient fits(served.port());
  ASSERT_TRUE(fits.send(post_head(1024) + std::string(1024, 'b')));
  const auto taken = fits.read_reply();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
}

// Chunked bodies have no declared length: they are refused as soon as they pass the cap, whether
// one chunk announces more or many small ones add up.
struct ChunkedCase {
  const char* name;
  std::vector<std::size_t> chunks;
  int status;
};

class ChunkedBody : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedBody, IsRefusedOnceOverTheCap) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  ASSERT_TRUE(client.send("POST /in HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::size_t total = 0;
  for (const std::size_t size : GetParam().chunks) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx\r\n", size);
    // The server may refuse (and close) before the rest is sent.
    if (!client.send(hex + std::string(size, 'c') + "\r\n")) break;
    total += size;
  }
  client.send("0\r\n\r\n");
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, GetParam().status);
  if (GetParam().status == 200) {
    EXPECT_EQ(reply->body, "POST /in - " + std::string(total, 'c'));
  } else {
    EXPECT_TRUE(client.ended_by_server());
    EXPECT_EQ(served.handled(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedBody,
                         ::testing::Values(ChunkedCase{"UnderTheCap", {300, 300, 300}, 200},
                                           ChunkedCase{"OneBigChunk", {4000}, 413},
                                           ChunkedCase{
                                               "ManySmallChunks", {300, 300, 300, 300}, 413}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request refused by the header check ends its connection: its unread body, here shaped as a
// second request, is never served.
TEST(HttpServer, AHeaderCheckRefusalEndsTheConnection) {
  Served served;
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_TRUE(client.send("POST /in HTTP/1.1\r\nHost: t\r\nX-Refuse: 1\r\nContent-Length: " +
                          std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->body, "no");
  EXPECT_TRUE(testing::has_header(reply->head, "Connection", "close"));
  EXPECT_FALSE(client.read_reply());
  EXPECT_EQ(served.handled(), 0);
}

// Input the server cannot take is answered, not dropped, and ends the connection.
TEST(HttpServer, RefusesMalformedAndOversizedHeads) {
  struct Case {
    std::string request;
    int status;
  };
  HttpServerOptions options = quick_options();
  options.max_header_bytes = 2048;
  options.default_headers = {{"X-Frame-Options", "DENY"}};
  options.refusal = [](int status) {
    HttpResponse response;
    response.body = "refused " + std::to_string(status);
    return response;
  };
  Served served(options);
  ASSERT_TRUE(served.bound());
  for (const Case& c :
       {Case{"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(4000, 'h') + "\r\n\r\n", 431},
        Case{"GET / HTTP/9\r\n\r\n", 400}, Case{"G(T / HTTP/1.1\r\n\r\n", 400},
        Case{"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400}}) {
    RawClient client(served.port());
    ASSERT_TRUE(client.send(c.request));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << c.request.substr(0, 20);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, "refused " + std::to_string(c.status));
    EXPECT_TRUE(testing::has_header(reply->head, "X-Frame-Options", "DENY"));
    EXPECT_TRUE(client.ended_by_server());
  }
  EXPECT_EQ(served.handled(), 0);
}

TEST(HttpServer, AHandlerExceptionIsAnInternalError) {
  HttpServerOptions options = quick_options();
  options.internal_error_body = "{\"error\":\"broken\"}";
  Served served(options, [](const HttpRequest&) -> HttpResponse {
    throw std::runtime_error("the handler broke");
  });
  ASSERT_TRUE(served.bound());
  RawClient client(served.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "{\"error\":\"broken\"}");
  EXPECT_TRUE(testing::has_header(reply->head, "Content-Type", "application/json; charset=utf-8"));
  // The connection goes on serving.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_TRUE(client.read_reply());
}

// Connections over the cap are closed at once; one a client dropped mid-request gives its place
// back.
TEST(HttpServer, ADroppedConnectionFreesItsPlace) {
  HttpServerOptions options = quick_options();
  options.max_connections = 2;
  options.header_deadline = 30s;  // only the drop may free the places
  Served served(options);
  ASSERT_TRUE(served.bound());
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<RawClient>(served.port()));
    ASSERT_TRUE(holders.back()->send("GET / HTTP/1.1\r\nHost: "));
  }
  // Connections are taken in the order they came: a third finds both places held.
  RawClient extra(served.port());
  extra.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_FALSE(extra.read_reply());
  holders.front()->close();
  // The place comes back once the server sees the drop; a new client may race it once or twice.
  int status = 0;
  for (int attempt = 0; attempt < 50 && status == 0; ++attempt) {
    status = served.get();
    if (status == 0) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServer, ManyIdleConnectionsDoNotHoldANewClient) {
  HttpServerOptions options = quick_options();
  options.header_deadline = 30s;
  options.threads = 1;
  Served served(options);
  ASSERT_TRUE(served.bound());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>(served.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  EXPECT_EQ(served.get(), 200);
}

// A stop ends every connection under way; run() does not wait for slow clients to give up.
TEST(HttpServer, AStopDoesNotWaitForSlowClients) {
  HttpServerOptions options = quick_options();
  options.header_deadline = 60s;
  options.body_deadline = 60s;
  auto served = std::make_unique<Served>(options);
  ASSERT_TRUE(served->bound());
  std::vector<std::unique_ptr<RawClient>> slow;
  for (const std::string& start : {std::string("GET / HTTP/1.1\r\nHost"), post_head(500) + "x"}) {
    slow.push_back(std::make_unique<RawClient>(served->port()));
    ASSERT_TRUE(slow.back()->send(start));
  }
  EXPECT_EQ(served->get(), 200);  // both are held by now
  EXPECT_TRUE(served->stop());
  for (auto& client : slow) EXPECT_TRUE(client->ended_by_server());
  EXPECT_EQ(served->get(), 0);
}

TEST(HttpServer, StopBeforeRunAndRunUnbound) {
  HttpServer unbound([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_FALSE(unbound.run());
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  server.stop();
  server.stop();
  EXPECT_TRUE(server.run());  // at once
  EXPECT_FALSE(server.running());
}

TEST(HttpServer, ABusyPortFails) {
  Served first;
  ASSERT_TRUE(first.bound());
  EXPECT_GT(first.port(), 0);
  HttpServer second([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_FALSE(second.bind("127.0.0.1", first.port()));
  EXPECT_FALSE(second.bind("127.0.0.1", 70000));
  EXPECT_EQ(first.get(), 200);
}

}  // namespace
}  // namespace pistaro::net
