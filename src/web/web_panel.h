#pragma once

#include <string>

namespace pistaro::web {

// Serves the local web panel over the lap library of the application folder until SIGINT or
// SIGTERM. Returns 0 after a normal stop, 1 when the address cannot be bound.
int run(const std::string& host, int port);

}  // namespace pistaro::web
