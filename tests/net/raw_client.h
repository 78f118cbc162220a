#pragma once

// A client that controls every byte it sends: connected through Asio, then read and written with
// the system's own calls so that a read can wait a bounded time.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace pistaro::testing {

class RawClient {
 public:
  explicit RawClient(int port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                    ec);
    connected_ = !ec;
    if (connected_) set_wait(std::chrono::seconds(5));
  }

  bool connected() const { return connected_; }

  // Every byte, or false when the server has ended the connection.
  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
#ifdef _WIN32
      const int n = ::send(socket_.native_handle(), bytes.data() + sent,
                           static_cast<int>(bytes.size() - sent), 0);
#else
      const auto n =
          ::send(socket_.native_handle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
#endif
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // How long each read may wait for a byte.
  void set_wait(std::chrono::milliseconds wait) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(wait.count());
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
  }

  enum class Read { data, ended, waited };
  // Appends what arrives to `into`: data, the end of the stream (or a reset), or nothing within
  // the wait.
  Read read_some(std::string& into) {
    char buffer[4096];
#ifdef _WIN32
    const int n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
    if (n < 0 && ::WSAGetLastError() == WSAETIMEDOUT) return Read::waited;
#else
    const auto n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::waited;
#endif
    if (n <= 0) return Read::ended;
    into.append(buffer, static_cast<std::size_t>(n));
    return Read::data;
  }

  // Whether the server ends the connection within the wait, dropping whatever it sends first.
  bool ended_by_server() {
    std::string ignored;
    Read r;
    while ((r = read_some(ignored)) == Read::data) {
    }
    return r == Read::ended;
  }

  struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
  };
  // One whole reply (its body by Content-Length; none for a reply to HEAD), or absent when none
  // came.
  std::optional<Reply> read_reply(bool to_head = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (read_some(pending_) != Read::data) return std::nullopt;
    }
    Reply reply;
    reply.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    if (reply.head.size() < 12 || reply.head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    reply.status = std::stoi(reply.head.substr(9, 3));
    std::size_t length = 0;
    const std::string key = "\r\ncontent-length:";
    std::string lower = reply.head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = lower.find(key); at != std::string::npos && !to_head) {
      length = std::stoul(lower.substr(at + key.size()));
    }
    while (pending_.size() < length) {
      if (read_some(pending_) != Read::data) return std::nullopt;
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
  }

  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
  std::string pending_;
};

// Whether a header line "Name: value" is in a reply's head (names without regard to case).
inline bool has_header(const std::string& head, std::string name, const std::string& value) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string wanted = value;
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("\r\n" + name + ": " + wanted + "\r\n") != std::string::npos;
}

}  // namespace pistaro::testing
