#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/league/league_client.h"

namespace pistaro::testing {

// A stand-in for a league site on 127.0.0.1 (ephemeral port): the league lives at /l/<token>
// and answers its leaderboard (the reply the test sets, for the track and car asked, which it
// records) and the lap documents it holds by id. /l/moved/... redirects to the league's own
// address, as a site that changed its address would.
class LeagueSiteServer {
 public:
  explicit LeagueSiteServer(std::string token = "liga-teste") : token_(std::move(token)) {
    const std::string base = "/l/" + token_;
    server_.Get(
        base + "/api/leaderboard", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          asked_.push_back(req.get_param_value("track") + " | " + req.get_param_value("car"));
          res.status = leaderboard_status_;
          res.set_content(leaderboard_, "application/json");
        });
    server_.Get(base + R"(/api/laps/(\d+)/reference)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = documents_.find(req.matches[1].str());
      if (it == documents_.end()) {
        res.status = 404;
        res.set_content(R"({"error": "volta n\u00e3o encontrada"})", "application/json");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server_.Get(R"(/l/moved(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string target = "/l/" + token_ + req.matches[1].str();
      if (!req.params.empty()) {
        target += '?';
        for (const auto& [key, value] : req.params) {
          if (target.back() != '?') target += '&';
          target += percent_encode(key) + "=" + percent_encode(value);
        }
      }
      res.set_redirect(target, 301);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LeagueSiteServer() {
    server_.stop();
    thread_.join();
  }
  LeagueSiteServer(const LeagueSiteServer&) = delete;
  LeagueSiteServer& operator=(const LeagueSiteServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The league's address, as its pilots give it with --site.
  std::string url() const { return origin() + "/l/" + token_; }

  void set_leaderboard(std::string reply, int status = 200) {
    std::lock_guard lock(mutex_);
    leaderboard_ = std::move(reply);
    leaderboard_status_ = status;
  }
  void set_document(int id, std::string text) {
    std::lock_guard lock(mutex_);
    documents_[std::to_string(id)] = std::move(text);
  }
  // "track | car" of each leaderboard asked for.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::string token_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string leaderboard_ = R"({"laps": []})";
  int leaderboard_status_ = 200;
  std::map<std::string, std::string> documents_;
  std::vector<std::string> asked_;
};

}  // namespace pistaro::testing
