#pragma once

// Raw client sockets on both systems, for tests that must control every byte a client sends
// (httplib.h brings the system's socket headers; on Windows it also starts Winsock).
#include <httplib.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace pistaro::testing {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket s) { ::closesocket(s); }
inline bool send_all(Socket s, const std::string& bytes) {
  return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0) ==
         static_cast<int>(bytes.size());
}
inline void set_receive_wait(Socket s, int seconds) {
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
inline bool was_reset() {
  const int e = ::WSAGetLastError();
  return e == WSAECONNRESET || e == WSAECONNABORTED;
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket s) { ::close(s); }
inline bool send_all(Socket s, const std::string& bytes) {
  return ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}
inline void set_receive_wait(Socket s, int seconds) {
  timeval wait{seconds, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}
inline bool was_reset() { return errno == ECONNRESET || errno == EPIPE; }
#endif

inline Socket connect_to(int port) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == NO_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_socket(s);
    return NO_SOCKET;
  }
  return s;
}

// Sends `request` in one piece and reads the reply until the server ends the connection; returns
// the reply's status (0 when there was none).
inline int raw_request_status(int port, const std::string& request) {
  const Socket s = connect_to(port);
  if (s == NO_SOCKET) return 0;
  std::string reply;
  if (send_all(s, request)) {
    set_receive_wait(s, 10);
    char buffer[4096];
    int n = 0;
    while ((n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0))) > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close_socket(s);
  // "HTTP/1.1 411 …"
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

}  // namespace pistaro::testing
