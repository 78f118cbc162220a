/*
 * Checks how the router picks a handler by method and path, which paths it knows under any method,
 * and how requests and responses look up headers and query values. sample() builds one router
 * whose handlers answer with the route's name followed by each capture, so one expected body shows
 * both the route taken and what it captured.
 */
#include "net/router.h"

#include <gtest/gtest.h>

#include <string>

namespace pistaro::net {
namespace {

// Sets the target to the bare path, so these requests carry no query string.
HttpRequest request(std::string method, std::string path) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.target = r.path;
  return r;
}

// Each route answers with its name and what it captured.
Router sample() {
  Router router;
  // Each handler appends its captures in the order params.values holds them: "/api/compare/x/y"
  // gives "compare a=x b=y".
  auto named = [](std::string name) {
    return [name](const HttpRequest&, const RouteParams& params) {
      HttpResponse response;
      response.body = name;
      for (const auto& [key, value] : params.values) response.body += " " + key + "=" + value;
      return response;
    };
  };
  router.add("GET", "/", named("root"))
      .add("GET", "/api/laps", named("laps"))
      .add("GET", "/api/laps/{id}", named("lap"))
      .add("DELETE", "/api/laps/{id}", named("delete"))
      .add("PUT", "/api/laps/{id}/pilot", named("assign"))
      .add("GET", "/api/laps/{id}/export.csv", named("csv"))
      .add("GET", "/api/compare/{a}/{b}", named("compare"));
  return router;
}

TEST(Router, PicksTheRouteByMethodAndPath) {
  const Router router = sample();
  struct Case {
    const char* method;
    const char* path;
    const char* answer;  // nullptr: no route
  };
  // The table expects HEAD to be served by a GET route, and an unknown method or a missing or
  // extra segment to find no route. It also expects escapes to be decoded after the path is split,
  // so "..%2Fsecret" stays one captured segment.
  for (const Case& c : {
           Case{"GET", "/", "root"},
           Case{"GET", "/api/laps", "laps"},
           Case{"GET", "/api/laps/", nullptr},  // an empty segment captures nothing
           Case{"GET", "/api/laps/abc", "lap id=abc"},
           Case{"HEAD", "/api/laps/abc", "lap id=abc"},
           Case{"DELETE", "/api/laps/abc", "delete id=abc"},
           Case{"POST", "/api/laps/abc", nullptr},
           Case{"PUT", "/api/laps/abc/pilot", "assign id=abc"},
           Case{"GET", "/api/laps/abc/pilot", nullptr},
           Case{"GET", "/api/laps/abc/export.csv", "csv id=abc"},
           Case{"GET", "/api/laps/abc/exportxcsv", nullptr},
           Case{"GET", "/api/laps/a%20b", "lap id=a b"},
           Case{"GET", "/api/laps/..%2Fsecret", "lap id=../secret"},  // one segment still
           Case{"GET", "/api/compare/x/y", "compare a=x b=y"},
           Case{"GET", "/api/compare/x", nullptr},
           Case{"GET", "/api/%6Caps", "laps"},
           Case{"GET", "api/laps", nullptr},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto reply = router.route(request(c.method, c.path));
    // ASSERT ends the whole test on a wrong match, so the body is only compared once presence
    // agreed.
    ASSERT_EQ(reply.has_value(), c.answer != nullptr);
    if (reply) {
      EXPECT_EQ(reply->body, c.answer);
    }
  }
}

// A path counts as known if any method serves it, as with the pilot path that only PUT serves.
TEST(Router, KnowsAPathServedUnderAnotherMethod) {
  const Router router = sample();
  EXPECT_TRUE(router.knows_path("/api/laps/abc/pilot"));
  EXPECT_TRUE(router.knows_path("/api/laps/abc"));
  EXPECT_FALSE(router.knows_path("/api/laps/abc/other"));
  EXPECT_FALSE(router.knows_path("/nothing"));
}

TEST(HttpMessage, HeadersIgnoreCaseAndQueriesAreDecoded) {
  HttpRequest r;
  r.headers = {{"Content-Type", "a"}, {"X-Two", "first"}, {"x-two", "second"}};
  EXPECT_EQ(r.header("content-type"), "a");
  EXPECT_EQ(r.header("X-TWO"), "first");
  EXPECT_FALSE(r.header("Host"));
  r.query = {{"track", "Interlagos"}};
  EXPECT_EQ(r.param("track"), "Interlagos");
  EXPECT_FALSE(r.param("TRACK"));

  HttpResponse response;
  // set_header matches names without regard to case and replaces the value rather than adding a
  // second entry.
  response.set_header("Cache-Control", "no-cache");
  response.set_header("cache-control", "no-store");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].second, "no-store");
}

}  // namespace
}  // namespace pistaro::net
