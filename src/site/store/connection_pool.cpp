/*
 * Lends database connections to threads and opens new ones through the factory only while fewer
 * than the bound are open. open_ counts every connection opened and not yet discarded, whether
 * lent or idle. acquire waits on returned_ for an idle connection or a free slot, and each Lease
 * gives its connection back on destruction, which wakes one waiter.
 */
#include "site/store/connection_pool.h"

namespace pistaro::site::detail {

ConnectionPool::ConnectionPool(Factory factory, std::size_t max_connections)
    : factory_(std::move(factory)), max_connections_(max_connections == 0 ? 1 : max_connections) {}

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !idle_.empty() || open_ < max_connections_; });
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
    ++open_;
  }
  // Opening takes a round trip to the server: the pool's lock is not held meanwhile.
  try {
    return Lease(*this, factory_());
  } catch (...) {
    std::lock_guard lock(mutex_);
    --open_;
    returned_.notify_one();
    throw;
  }
}

void ConnectionPool::give_back(std::unique_ptr<Connection> connection) noexcept {
  std::lock_guard lock(mutex_);
  if (connection->usable()) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  returned_.notify_one();
}

}  // namespace pistaro::site::detail
