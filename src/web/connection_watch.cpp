#include "web/connection_watch.h"

namespace pistaro::web {

namespace {
constexpr auto SWEEP_EVERY = std::chrono::milliseconds(200);
}  // namespace

ConnectionWatch::ConnectionWatch(int port, std::chrono::milliseconds deadline)
    : port_(port), deadline_(deadline) {}

ConnectionWatch::~ConnectionWatch() { stop(); }

void ConnectionWatch::request_started(const std::string& address, int port) {
  std::lock_guard lock(mutex_);
  State& state = peers_[{address, port}];
  state.busy = true;
  state.since = std::chrono::steady_clock::now();
}

void ConnectionWatch::request_ended(const std::string& address, int port) {
  std::lock_guard lock(mutex_);
  State& state = peers_[{address, port}];
  state.busy = false;
  state.since = std::chrono::steady_clock::now();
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

void ConnectionWatch::sweep() {
  const auto now = std::chrono::steady_clock::now();
  struct Context {
    ConnectionWatch* self;
    std::chrono::steady_clock::time_point now;
  } context{this, now};
  std::lock_guard lock(mutex_);
  for (auto& [peer, state] : peers_) state.seen = false;
  visit_connections(port_, &context, [](void* raw, const Peer& peer, int handle, bool unread) {
    auto& [self, now] = *static_cast<Context*>(raw);
    auto [it, fresh] = self->peers_.try_emplace(peer);
    State& state = it->second;
    if (fresh) state.since = now;
    state.seen = true;
    // A request under way is the handlers' business, and a connection whose bytes wait unread
    // is queued for a worker; one that a worker reads and that has sent no complete request
    // for the whole deadline is let go.
    if (!state.busy && !unread && now - state.since > self->deadline_) shut_down(handle);
  });
  std::erase_if(peers_, [](const auto& entry) { return !entry.second.seen; });
}

}  // namespace pistaro::web
