#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace pistaro::web {

struct WebPanelOptions {
  // Larger request bodies are refused with 413; the API's bodies are a few hundred bytes.
  std::size_t max_body_bytes = 64 * 1024;
  // The lap files sent to /api/import and its preview: a lap is a few megabytes; a long session's
  // log is imported from the command line.
  std::size_t max_import_bytes = 64 * 1024 * 1024;
  // A connection has this long for a request's headers (from its accept, or from its last
  // reply), and as long again for the body, so that slow clients cannot hold the server.
  std::chrono::milliseconds request_deadline{5000};
};

// The panel's HTTP server over the lap library in `library_root`: the page and its JSON API.
// Bind first, then listen_after_bind() serves on the calling thread until stop().
class WebPanel {
 public:
  explicit WebPanel(std::filesystem::path library_root, WebPanelOptions options = {});
  ~WebPanel();
  WebPanel(const WebPanel&) = delete;
  WebPanel& operator=(const WebPanel&) = delete;

  bool bind(const std::string& host, int port);
  // Binds a port that the system picks; returns it, or -1.
  int bind_to_any_port(const std::string& host);
  bool listen_after_bind();
  // Safe from any thread and more than once; listen_after_bind() then returns. A stop that comes
  // before the server runs makes listen_after_bind() return at once.
  void stop();
  bool running() const;
  int port() const noexcept { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = -1;
  std::atomic<bool> stop_requested_{false};
};

// Serves the library in `library_root` on host:port until SIGINT or SIGTERM (the handlers are
// restored afterwards). 0 after a stop; 1, with a message on stderr, when it cannot start.
// `on_bound` runs once the address is bound.
int run_panel(const std::filesystem::path& library_root, const std::string& host, int port,
              const std::function<void()>& on_bound = {});

}  // namespace pistaro::web
