/*
 * Runs the real web panel over a fresh temporary library and lets tests talk to it over HTTP on
 * loopback. The constructor binds an ephemeral port, starts the listening thread and waits for the
 * panel to report it is running. send builds each request on a new client and returns a Reply
 * whose JSON and headers the tests inspect. The destructor stops the panel before joining its
 * thread.
 */
#pragma once

#include <httplib.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/temp_dir.h"
#include "web/panel_server.h"

namespace pistaro::testing {

// A web panel serving a library in a fresh temp folder on an ephemeral port of 127.0.0.1.
class PanelHarness {
 public:
  // Members are initialized in declaration order, so dir_ must stay declared before library_root_,
  // and library_root_ before panel_.
  PanelHarness() : library_root_(dir_.path() / "data"), panel_(library_root_) {
    port_ = panel_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) {
      thread_ = std::thread([this] { panel_.listen_after_bind(); });
      // Waits at most 400 × 5 ms = 2 s, then lets the test go on regardless.
      for (int i = 0; i < 400 && !panel_.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  ~PanelHarness() {
    // stop must come before join: listen_after_bind blocks until the panel stops, so joining first
    // would hang.
    panel_.stop();
    if (thread_.joinable()) thread_.join();
  }

  const std::filesystem::path& library_root() const { return library_root_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    rapidjson::Document json() const {
      rapidjson::Document doc;
      doc.Parse(body.c_str(), body.size());
      return doc;
    }
    std::string header(const std::string& key) const {
      auto it = headers.find(key);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // A request from the panel's own page unless headers say otherwise.
  Reply send(const std::string& method, const std::string& path, const std::string& body = {},
             httplib::Headers headers = {}) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    // Only non-GET, non-HEAD requests get the panel's own Origin, and only when the caller passed
    // none, so a test can still send a foreign one.
    if (method != "GET" && method != "HEAD" && req.headers.find("Origin") == req.headers.end()) {
      req.headers.emplace("Origin", origin());
    }
    if (!body.empty()) {
      req.body = body;
      req.headers.emplace("Content-Type", "application/json");
    }
    httplib::Result result = client.send(req);
    Reply reply;
    // A failed connection or timeout leaves status 0 and an empty body.
    if (result) {
      reply.status = result->status;
      reply.body = result->body;
      reply.headers = result->headers;
    }
    return reply;
  }

 private:
  TempDir dir_;
  std::filesystem::path library_root_;
  web::WebPanel panel_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace pistaro::testing
