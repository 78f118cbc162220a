// The panel's connections are found among the process's descriptors: TCP sockets whose local
// port is the panel's and that are not the listening socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "web/connection_watch.h"

namespace pistaro::web {

void ConnectionWatch::visit_connections(int port, void* context,
                                        void (*visit)(void* context, const Peer& peer, int handle,
                                                      bool unread)) {
  rlimit limit{};
  const rlim_t highest =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 65536) : 1024;
  for (int fd = 0; fd < static_cast<int>(highest); ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    // Fails at once for descriptors that are no sockets.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 0) {
      continue;
    }
    sockaddr_storage local{};
    socklen_t local_size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    int local_port = -1;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    }
    if (local_port != port) continue;
    sockaddr_storage remote{};
    socklen_t remote_size = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int remote_port = 0;
    if (remote.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(remote);
      ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      remote_port = ntohs(in.sin_port);
    } else {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(remote);
      ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      remote_port = ntohs(in6.sin6_port);
    }
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) unread = 0;
    visit(context, Peer{text, remote_port}, fd, unread > 0);
  }
}

void ConnectionWatch::shut_down(int handle) {
  // Not close(): the worker still owns the descriptor; it sees the end of the stream and closes.
  ::shutdown(handle, SHUT_RDWR);
}

}  // namespace pistaro::web
