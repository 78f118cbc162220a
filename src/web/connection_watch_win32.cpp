// Windows keeps no list of a process's sockets that a program can walk cheaply; there the panel
// relies on the library's read time-out alone.
#include "web/connection_watch.h"

namespace pistaro::web {

void ConnectionWatch::visit_connections(int, void*, void (*)(void*, const Peer&, int, bool)) {}

void ConnectionWatch::shut_down(int) {}

}  // namespace pistaro::web
