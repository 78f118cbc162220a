// Winsock: httplib.h brings winsock2.h and ws2tcpip.h and starts Winsock.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "web/socket_io.h"

namespace pistaro::web::socket_io {
namespace {

int wait_for(socket_t sock, short events, std::chrono::microseconds timeout) {
  WSAPOLLFD entry{sock, events, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  // Uses the same round-up of the timeout as the POSIX version, but with no retry loop around the
  // call.
  return ::WSAPoll(&entry, 1, static_cast<INT>(ms));
}

// Winsock's recv and send take an int length, so a larger size is cut to INT_MAX and the count
// returned tells how much one call moved.
int clamp(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

int wait_readable(socket_t sock, std::chrono::microseconds timeout) {
  // POLLRDNORM and POLLWRNORM are the normal-data flags WSAPoll accepts for reading and writing.
  return wait_for(sock, POLLRDNORM, timeout);
}

int wait_writable(socket_t sock, std::chrono::microseconds timeout) {
  return wait_for(sock, POLLWRNORM, timeout);
}

std::ptrdiff_t receive(socket_t sock, char* buffer, std::size_t size, bool peek) {
  return ::recv(sock, buffer, clamp(size), peek ? MSG_PEEK : 0);
}

std::ptrdiff_t send_some(socket_t sock, const char* data, std::size_t size) {
  // No flag is passed, since Windows raises no SIGPIPE for a peer that has gone.
  return ::send(sock, data, clamp(size), 0);
}

void address_of(socket_t sock, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  // Winsock takes the address length as an int, not a socklen_t.
  int size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((remote ? ::getpeername(sock, raw, &size) : ::getsockname(sock, raw, &size)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(raw, size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

void shut_down(socket_t sock) { ::shutdown(sock, SD_BOTH); }

// Winsock sockets are released with closesocket, not close.
void close_socket(socket_t sock) { ::closesocket(sock); }

}  // namespace pistaro::web::socket_io
