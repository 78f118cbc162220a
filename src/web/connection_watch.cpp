#include "web/connection_watch.h"

#include "web/socket_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace pistaro::web {

namespace {

constexpr auto SWEEP_EVERY = std::chrono::milliseconds(200);
// A connection that waited in the queue past its deadline gets this long with a worker: one whose
// request was in full already is read in far less, a dripping one is let go.
constexpr auto FIRST_READ = std::chrono::milliseconds(200);

// When the connection the calling worker serves was accepted.
thread_local ConnectionWatch::Clock::time_point accepted_at;
// The request the calling worker handles asked for its connection to end after the reply.
thread_local bool end_after_reply = false;

// The library's pool of workers, with each task stamped at its accept.
class StampedPool final : public httplib::TaskQueue {
 public:
  explicit StampedPool(std::size_t workers) : pool_(workers) {}

  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn), at = ConnectionWatch::Clock::now()] {
      accepted_at = at;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

// One request's view of a connection, as the library's own socket stream: reads come from a
// small buffer (the request line is read a byte at a time), each wait bounded by the time-outs.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout,
                   ConnectionWatch::Clock::time_point reads_end)
      : sock_(sock),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        reads_end_(reads_end) {}

  bool is_readable() const override {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        reads_end_ - ConnectionWatch::Clock::now());
    if (left > std::chrono::microseconds(0) &&
        socket_io::wait_readable(sock_, std::min(read_timeout_, left)) > 0) {
      return true;
    }
    out_of_time_ = ConnectionWatch::Clock::now() >= reads_end_;
    return false;
  }
  // A read found the request's time over: the connection is ended, whatever was answered.
  bool out_of_time() const noexcept { return out_of_time_; }
  bool is_writable() const override {
    if (socket_io::wait_writable(sock_, write_timeout_) <= 0) return false;
    // Still open: nothing to read, or something that is not the end of the stream.
    if (socket_io::wait_readable(sock_, std::chrono::microseconds(0)) == 0) return true;
    char byte = 0;
    return socket_io::receive(sock_, &byte, 1, /*peek=*/true) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < filled_) {
      const std::size_t n = std::min(size, filled_ - offset_);
      std::memcpy(ptr, buffer_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    if (size >= buffer_.size()) return static_cast<ssize_t>(socket_io::receive(sock_, ptr, size));
    const std::ptrdiff_t n = socket_io::receive(sock_, buffer_.data(), buffer_.size());
    if (n <= 0) return static_cast<ssize_t>(n);
    filled_ = static_cast<std::size_t>(n);
    offset_ = std::min(size, filled_);
    std::memcpy(ptr, buffer_.data(), offset_);
    return static_cast<ssize_t>(offset_);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(socket_io::send_some(sock_, ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_io::address_of(sock_, /*remote=*/true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_io::address_of(sock_, /*remote=*/false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  ConnectionWatch::Clock::time_point reads_end_;
  mutable bool out_of_time_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds deadline) : deadline_(deadline) {}

ConnectionWatch::~ConnectionWatch() { stop(); }

void ConnectionWatch::opened(socket_t sock, Clock::time_point accepted) {
  std::lock_guard lock(mutex_);
  connections_[sock] = State{false, false, accepted, Clock::now()};
}

void ConnectionWatch::request_started(socket_t sock) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(sock); it != connections_.end()) it->second.busy = true;
}

void ConnectionWatch::request_ended(socket_t sock) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(sock); it != connections_.end()) {
    it->second.busy = false;
    it->second.since = Clock::now();
  }
}

void ConnectionWatch::closed(socket_t sock) {
  std::lock_guard lock(mutex_);
  connections_.erase(sock);
}

void ConnectionWatch::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, SWEEP_EVERY, [this] { return stopping_; })) {
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

void ConnectionWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatch::let_all_go() {
  std::lock_guard lock(mutex_);
  for (auto& [sock, state] : connections_) {
    if (state.let_go) continue;
    socket_io::shut_down(sock);
    state.let_go = true;
  }
}

void ConnectionWatch::sweep() {
  const auto now = Clock::now();
  // Under the lock: a socket is shut down only while its worker has not closed it yet, so the
  // handle cannot have been reused for another connection.
  std::lock_guard lock(mutex_);
  for (auto& [sock, state] : connections_) {
    if (state.busy || state.let_go) continue;
    if (now - state.since > deadline_ && now - state.picked > FIRST_READ) {
      // Not close(): the worker still owns the socket; it sees the end of the stream and closes.
      socket_io::shut_down(sock);
      state.let_go = true;
    }
  }
}

void end_connection_after_reply() { end_after_reply = true; }

WatchedServer::WatchedServer() {
  new_task_queue = [] { return new StampedPool(CPPHTTPLIB_THREAD_POOL_COUNT); };
}

bool WatchedServer::process_and_close_socket(socket_t sock) {
  ConnectionWatch* watch = watch_;
  // A queue other than the stamping one leaves no time of arrival: count from now.
  const auto accepted = accepted_at == ConnectionWatch::Clock::time_point{}
                            ? ConnectionWatch::Clock::now()
                            : accepted_at;
  accepted_at = {};
  if (watch) watch->opened(sock, accepted);
  const auto read_timeout =
      std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
  const auto write_timeout =
      std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  // The library's own loop: requests on one connection while it stays open and is kept alive.
  bool ok = false;
  for (std::size_t left = keep_alive_max_count_;
       svr_sock_ != INVALID_SOCKET && left > 0 &&
       socket_io::wait_readable(sock, std::chrono::seconds(keep_alive_timeout_sec_)) > 0;
       --left) {
    // A request's reads end a deadline after its first byte; the first request's, a deadline
    // after the accept, or shortly after a worker took it when it waited in the queue that long.
    const auto now = ConnectionWatch::Clock::now();
    auto reads_end = ConnectionWatch::Clock::time_point::max();
    if (watch) {
      reads_end = left == keep_alive_max_count_
                      ? std::max(accepted + watch->deadline(), now + FIRST_READ)
                      : now + watch->deadline();
    }
    ConnectionStream stream(sock, read_timeout, write_timeout, reads_end);
    end_after_reply = false;
    bool connection_closed = false;
    ok = process_request(stream, /*close_connection=*/left == 1, connection_closed,
                         [&](httplib::Request&) {
                           if (watch) watch->request_started(sock);
                         });
    if (watch) watch->request_ended(sock);
    if (!ok || connection_closed || stream.out_of_time() || std::exchange(end_after_reply, false)) {
      break;
    }
  }
  if (watch) watch->closed(sock);
  socket_io::shut_down(sock);
  socket_io::close_socket(sock);
  return ok;
}

}  // namespace pistaro::web
