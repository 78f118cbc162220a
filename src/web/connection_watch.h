#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

namespace pistaro::web {

// Bounds the time a connection to the panel may take to send a request's headers (its body is
// bounded by the server's reads, below). The HTTP
// library gives each connection a worker of a small pool and waits up to its read time-out for
// every piece of a request, so a few clients that drip their headers a byte at a time could hold
// every worker forever. The watch is told by the server when a worker takes a connection, when a
// request's headers are in and when its reply is written; a few times a second it shuts down each
// connection that has had no request under way for longer than the deadline (counted from the
// accept, or from the end of its last reply), and the worker then ends it.
class ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionWatch(std::chrono::milliseconds deadline);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // A worker took the connection, accepted at `accepted`.
  void opened(socket_t sock, Clock::time_point accepted);
  void request_started(socket_t sock);
  void request_ended(socket_t sock);
  // Before the server closes the socket: the watch never touches it again.
  void closed(socket_t sock);

  void start();
  void stop();
  // Shuts down every connection a worker holds (the panel stops).
  void let_all_go();

  std::chrono::milliseconds deadline() const noexcept { return deadline_; }

 private:
  struct State {
    bool busy = false;
    bool let_go = false;
    Clock::time_point since;   // accepted, or its last reply written
    Clock::time_point picked;  // taken by a worker
  };

  void sweep();

  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<socket_t, State> connections_;
  bool stopping_ = false;
  std::thread thread_;
};

// Called while a worker handles a request: the connection ends once the reply is written (a
// request refused before its body was read leaves that body unread on the connection).
void end_connection_after_reply();

// The panel's HTTP server: the library's server, whose connections are reported to a watch, and
// whose reads of one request (its headers and its body) all end within the watch's deadline from
// the request's first byte, so that a body sent a byte at a time cannot hold a worker either.
// Connections are served as the library serves them (its TLS server extends it the same way:
// the loop over a connection's requests around the library's own request handling); the task
// queue stamps each accepted connection with its time of arrival, so that one
// that waited for a worker behind slow clients is measured from its accept.
class WatchedServer : public httplib::Server {
 public:
  WatchedServer();
  // Not owned; set before listening, or nullptr.
  void set_watch(ConnectionWatch* watch) noexcept { watch_ = watch; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::atomic<ConnectionWatch*> watch_{nullptr};
};

}  // namespace pistaro::web
