#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pistaro::testing {

// A stand-in for the reporting site on 127.0.0.1 (ephemeral port): records every POST to the
// upload endpoint and answers with a set reply. While held, answers wait for release() (or for
// `hold_limit`, so that a broken test cannot hang forever).
class HeldSiteServer {
 public:
  struct Request {
    std::string path;
    std::string query_debug;
    std::string content_type;
    std::string body;
  };

  explicit HeldSiteServer(std::chrono::seconds hold_limit = std::chrono::seconds(10))
      : hold_limit_(hold_limit) {
    server_.Post("/api/upload-lap.php",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::unique_lock lock(mutex_);
                   requests_.push_back({req.path, req.get_param_value("debug"),
                                        req.get_header_value("Content-Type"), req.body});
                   changed_.notify_all();
                   changed_.wait_for(lock, hold_limit_, [this] { return !held_; });
                   res.status = status_;
                   for (const auto& [name, value] : headers_) res.set_header(name, value);
                   res.set_content(reply_, "application/json");
                   ++answered_;
                   changed_.notify_all();
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~HeldSiteServer() {
    release();
    server_.stop();
    thread_.join();
  }

  HeldSiteServer(const HeldSiteServer&) = delete;
  HeldSiteServer& operator=(const HeldSiteServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(body);
  }
  // A header every later reply carries (Retry-After, Location); an empty value drops it.
  void set_reply_header(const std::string& name, std::string value) {
    std::lock_guard lock(mutex_);
    if (value.empty()) {
      headers_.erase(name);
    } else {
      headers_[name] = std::move(value);
    }
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Waits until `count` requests have arrived; false after `limit`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  std::chrono::seconds hold_limit_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::size_t answered_ = 0;
  bool held_ = false;
  int status_ = 200;
  std::string reply_ = R"({"ok": true})";
  std::map<std::string, std::string> headers_;
};

}  // namespace pistaro::testing
