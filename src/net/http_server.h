#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pistaro::net {

// One request as the handlers see it. Header names are compared without regard to case.
struct HttpRequest {
  std::string method;  // "GET", "POST", …
  std::string target;  // as sent: path and query
  std::string path;    // the target's path, percent-decoding left to the handler
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_address;  // the peer's IP address as text

  // The first header or query parameter of that name, or absent.
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::string_view> param(std::string_view name) const;
};

// A reply; to HEAD it goes with its body's length but not the body.
struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // further headers
  bool close = false;                                        // end the connection after this reply

  void set_header(std::string name, std::string value);
};

// Called once a request's headers are in, before its body is read: a reply refuses the request
// (it is sent and the connection ends, so the unread body is never taken for a request).
using HeaderCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// Answers a whole request. An exception becomes a 500 with `internal_error_body`.
using Handler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
  // Bodies over this are refused with 413 before they are read (declared lengths) or as soon
  // as they pass it (chunked bodies).
  std::size_t max_body_bytes = 64 * 1024;
  // Every step of a request has its own deadline, so that slow or silent clients cannot hold
  // the server: the headers from the first byte (or from the accept, or the end of the last
  // reply on a kept connection), the body once the headers are in, and the reply's write.
  std::chrono::milliseconds header_deadline{5000};
  std::chrono::milliseconds body_deadline{30000};
  std::chrono::milliseconds write_deadline{30000};
  // Connections over this are closed as soon as they are accepted.
  std::size_t max_connections = 512;
  // Threads that run the handlers (and the sockets' I/O), run()'s own thread among them.
  int threads = 4;
  std::string internal_error_body = "{\"ok\": false, \"error\": \"Erro interno.\"}";
  std::string internal_error_type = "application/json; charset=utf-8";
  // Headers added to every reply that does not set them itself, the server's own refusals too.
  std::vector<std::pair<std::string, std::string>> default_headers;
  // The server's own refusals (400 malformed, 413 body too large, 431 headers too large): the
  // reply for that status, or a short plain text when unset. Sent with Connection: close.
  std::function<HttpResponse(int status)> refusal;
  // How big a request's headers may be.
  std::size_t max_header_bytes = 16 * 1024;
};

// An HTTP/1.1 server: bind, then run() serves on the calling thread (and the option's threads)
// until stop(). One layer for the local panel and the league site.
class HttpServer {
 public:
  HttpServer(Handler handler, HttpServerOptions options = {}, HeaderCheck check = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // A busy port fails (never shared with another process). Port 0 lets the system pick.
  bool bind(const std::string& host, int port);
  int port() const noexcept;
  // Serves until stop(); false when it was never bound.
  bool run();
  // Safe from any thread, before or during run(), more than once: run() returns soon after,
  // and connections under way are ended.
  void stop();
  bool running() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pistaro::net
