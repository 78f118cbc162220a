#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pistaro::web {

// Bounds the time a connection to the panel may take to send a request. The HTTP library gives
// each connection a worker of a small pool and waits up to its read time-out for every piece of
// a request, so a few clients that drip their headers a byte at a time could hold every worker
// forever. The watch looks at the panel's connections a few times a second and shuts down each
// one that has had no request under way for longer than the deadline while a worker had read
// all it sent; the worker then ends it.
class ConnectionWatch {
 public:
  ConnectionWatch(int port, std::chrono::milliseconds deadline);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Called by the server once a request's headers are in, and once its reply is made.
  void request_started(const std::string& address, int port);
  void request_ended(const std::string& address, int port);

  void start();
  void stop();

 private:
  using Peer = std::pair<std::string, int>;
  struct State {
    bool busy = false;
    std::chrono::steady_clock::time_point since;
    bool seen = false;  // still open at the last look
  };

  void sweep();
  // Platform part (connection_watch_posix.cpp / _win32.cpp): calls `visit` with each open
  // connection accepted on `port`, its handle, and whether received bytes wait unread in it
  // (then it waits for a free worker, which is no fault of the client).
  static void visit_connections(int port, void* context,
                                void (*visit)(void* context, const Peer& peer, int handle,
                                              bool unread));
  static void shut_down(int handle);

  const int port_;
  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Peer, State> peers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pistaro::web
