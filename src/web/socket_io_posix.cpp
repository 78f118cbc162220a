/*
 * Implements the socket_io calls for POSIX systems over poll, recv, send, getpeername or
 * getsockname and getnameinfo. Waiting, receiving and sending retry when a signal interrupts the
 * call.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "web/socket_io.h"

namespace pistaro::web::socket_io {
namespace {

int wait_for(socket_t sock, short events, std::chrono::microseconds timeout) {
  pollfd entry{sock, events, 0};
  // Rounding up keeps a positive wait below one millisecond from becoming a zero-timeout poll;
  // 1500 µs waits 2 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  int n = 0;
  do {
    n = ::poll(&entry, 1, static_cast<int>(ms));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int wait_readable(socket_t sock, std::chrono::microseconds timeout) {
  return wait_for(sock, POLLIN, timeout);
}

int wait_writable(socket_t sock, std::chrono::microseconds timeout) {
  return wait_for(sock, POLLOUT, timeout);
}

std::ptrdiff_t receive(socket_t sock, char* buffer, std::size_t size, bool peek) {
  ssize_t n = 0;
  do {
    n = ::recv(sock, buffer, size, peek ? MSG_PEEK : 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::ptrdiff_t send_some(socket_t sock, const char* data, std::size_t size) {
  ssize_t n = 0;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed return instead of SIGPIPE.
    n = ::send(sock, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void address_of(socket_t sock, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  // On any failure, `ip` and `port` keep whatever the caller passed in.
  if ((remote ? ::getpeername(sock, raw, &size) : ::getsockname(sock, raw, &size)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(raw, size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  // NI_NUMERICSERV makes the service a decimal string, so atoi yields the port.
  port = std::atoi(service);
}

// Only ends traffic; the descriptor stays open until close_socket.
void shut_down(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }

void close_socket(socket_t sock) { ::close(sock); }

}  // namespace pistaro::web::socket_io
