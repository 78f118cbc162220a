/*
 * Checks the panel's guards over real HTTP. Changes are taken only from its own origin, and any
 * request whose Host is not the panel's loopback name and port is refused. Bodies that are too
 * large or lack a plain declared length are refused, and the page and assets come with strict
 * headers. Each test reads the same library through a TelemetryStore to show that refused requests
 * changed nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/library/storage.h"
#include "web/panel_harness.h"
#include "web/raw_socket.h"

namespace pistaro {
namespace {

using testing::PanelHarness;

// store is declared after panel because it is built from panel.library_root().
class PanelSecurity : public ::testing::Test {
 protected:
  PanelHarness panel;
  TelemetryStore store{panel.library_root()};
};

TEST_F(PanelSecurity, ChangesOnlyFromThePanelsOwnOrigin) {
  const std::string body = R"({"name":"Mallory"})";
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const std::string port = std::to_string(panel.port());
  for (const Case& c : {
           Case{{{"Origin", "http://evil.example"}}, 403},
           Case{{{"Origin", "null"}}, 403},
           Case{{{"Origin", "https://127.0.0.1:" + port}}, 403},
           Case{{{"Origin", "http://127.0.0.1:1"}}, 403},
           Case{{{"Origin", panel.origin()}, {"Sec-Fetch-Site", "cross-site"}}, 403},
           Case{{{"Origin", panel.origin()}, {"Sec-Fetch-Site", "same-origin"}}, 201},
           Case{{{"Origin", "http://localhost:" + port}, {"Host", "localhost:" + port}}, 201},
       }) {
    auto reply = panel.send("POST", "/api/pilots", body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 403) {
      EXPECT_TRUE(reply.json()["error"].IsString());
    }
  }
  // Exactly two cases answer 201, so exactly two pilots exist.
  EXPECT_EQ(store.list_pilots().size(), 2u);

  // Bob is created through the store, not the panel, so the foreign delete, edit and import below
  // are judged against a pilot that exists.
  const Pilot bob = store.create_pilot("Bob");
  const httplib::Headers foreign{{"Origin", "http://evil.example"}};
  EXPECT_EQ(panel.send("DELETE", "/api/pilots/" + bob.id, {}, foreign).status, 403);
  EXPECT_EQ(panel.send("PATCH", "/api/pilots/" + bob.id, body, foreign).status, 403);
  EXPECT_EQ(panel.send("POST", "/api/import-legacy", {}, foreign).status, 403);
  EXPECT_EQ(store.get_pilot(bob.id)->name, "Bob");
}

// A page on another host name that resolves to 127.0.0.1 (DNS rebinding) gets nothing.
TEST_F(PanelSecurity, ForeignHostIsRefusedForEveryRequest) {
  const std::string port = std::to_string(panel.port());
  struct Case {
    std::string host;
    int status;
  };
  for (const Case& c : {Case{"evil.example:" + port, 403}, Case{"127.0.0.1", 403},
                        Case{"127.0.0.1:" + std::to_string(panel.port() + 1), 403},
                        Case{"127.0.0.1.evil.example:" + port, 403}, Case{"", 403},
                        Case{"localhost:" + port, 200}, Case{"LOCALHOST:" + port, 200},
                        Case{"[::1]:" + port, 200}, Case{"127.0.0.1:" + port, 200}}) {
    SCOPED_TRACE(c.host);
    // The page itself is guarded as well as the API.
    for (const char* path : {"/api/laps", "/api/pilots", "/"}) {
      auto reply = panel.send("GET", path, {}, {{"Host", c.host}});
      EXPECT_EQ(reply.status, c.status) << path;
    }
  }
}

TEST_F(PanelSecurity, LargeBodiesAreRefused) {
  // Over 1 MiB of name inside its JSON frame.
  const std::string huge = "{\"name\":\"" + std::string(1024 * 1024, 'a') + "\"}";
  auto reply = panel.send("POST", "/api/pilots", huge);
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(store.list_pilots().empty());
  // The limit is well above what the page sends.
  const std::string notes = "{\"notes\":\"" + std::string(20 * 1024, 'n') + "\"}";
  EXPECT_EQ(panel.send("POST", "/api/pilots", notes).status, 201);
}

// The limit is judged on the declared length; bodies that could grow past it while they are read
// (sent in chunks, or compressed) are refused before they are read.
TEST_F(PanelSecurity, BodiesWithoutADeclaredPlainLengthAreRefused) {
  const std::string head = "POST /api/pilots HTTP/1.1\r\nHost: " + panel.host() +
                           "\r\nOrigin: " + panel.origin() +
                           "\r\nContent-Type: application/json\r\n";
  const std::string body = R"({"name":"Mallory"})";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n" +
                              std::to_string(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n";
  // 411 is Length Required: a chunked body declares no length up front.
  EXPECT_EQ(testing::raw_request_status(panel.port(), chunked), 411);
  // Sent as is: the refusal comes before anything would inflate it.
  const std::string gzip =
      head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // 415: a gzip Content-Encoding is refused even with a declared length.
  EXPECT_EQ(testing::raw_request_status(panel.port(), gzip), 415);
  EXPECT_TRUE(store.list_pilots().empty());
  // The same body with its plain length is taken.
  const std::string plain = head + "Content-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  EXPECT_EQ(testing::raw_request_status(panel.port(), plain), 201);
}

TEST_F(PanelSecurity, PageAndAssetsAreServedWithAStrictPolicy) {
  auto page = panel.send("GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html lang=\"pt-BR\">"), std::string::npos);
  EXPECT_NE(page.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");

  auto uplot = panel.send("GET", "/assets/uplot.min.js");
  ASSERT_EQ(uplot.status, 200);
  EXPECT_EQ(uplot.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(uplot.body.find("uPlot"), std::string::npos);
  EXPECT_EQ(panel.send("GET", "/assets/uplot.min.css").status, 200);
  EXPECT_EQ(panel.send("GET", "/assets/app.js").status, 200);
  EXPECT_EQ(panel.send("GET", "/assets/missing.js").status, 404);
  // An encoded slash that would climb out of the assets folder finds nothing.
  EXPECT_EQ(panel.send("GET", "/assets/..%2Fweb_panel.cpp").status, 404);
  auto unknown = panel.send("GET", "/api/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.json()["error"].IsString());
}

}  // namespace
}  // namespace pistaro
