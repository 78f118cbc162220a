#pragma once

#include <functional>
#include <string>

namespace pistaro::web {

// Serves the local web panel over the lap library of the application folder until SIGINT or
// SIGTERM. Returns 0 after a normal stop, 1 when the address cannot be bound. `on_bound` runs
// once the address is bound, before the first request is served.
int run(const std::string& host, int port, const std::function<void()>& on_bound = {});

}  // namespace pistaro::web
