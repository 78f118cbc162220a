#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/league/http_url.h"

namespace pistaro {

// The HTTP exchange under upload_lap, one implementation per platform: libcurl
// (http_transport_curl.cpp), WinHTTP (http_transport_winhttp.cpp), or none
// (http_transport_none.cpp). The rules that must not differ between them (redirects, the reply
// limit, the texts) live in http_transport.cpp.

// Replies are read into memory; a larger one is refused, so that a broken or hostile site cannot
// take the program's memory. The upload's reply is a few words; a lap document fetched from the
// site is larger (a long track's lap runs to a few MiB).
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_DOCUMENT_REPLY_BYTES = std::size_t{8} << 20;
inline constexpr int MAX_REDIRECTS = 10;

// Failure texts shared by every transport, so that the status line reads the same everywhere.
inline constexpr std::string_view REPLY_TOO_LARGE_TEXT = "reply larger than 1 MiB refused";
// The same text for any limit ("reply larger than 8 MiB refused").
std::string reply_too_large_text(std::size_t max_reply_bytes);
inline constexpr std::string_view TOO_MANY_REDIRECTS_TEXT = "too many redirects";
std::string timed_out_text(double timeout_s);
std::string cannot_connect_text(const HttpUrl& url);
std::string cannot_resolve_text(const HttpUrl& url);
std::string cross_host_redirect_text(const HttpUrl& from, std::string_view location);
std::string bad_redirect_text(std::string_view location);
inline constexpr std::string_view CANCELLED_TEXT = "cancelled";

// Lets another thread end an exchange under way, so that closing the program never waits out a
// site that does not answer. libcurl notices it at its next progress call (about once a second
// while nothing moves); WinHTTP, run asynchronously, stops waiting at once and closes its handles.
class HttpCancel {
 public:
  // From any thread; the exchange under way ends, and any later one given this ends at once.
  void cancel();
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // For the transports: `stop` runs on cancel() while armed (at once when already cancelled).
  // disarm() returns only once no `stop` is running, so the exchange may then free what `stop`
  // touches.
  void arm(std::function<void()> stop);
  void disarm();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> stop_;
};

// The outcome of one request: a status with its body (and Location, for a redirect), or an error
// text when no complete reply came.
struct HttpExchange {
  long status = 0;
  std::string location;
  std::string retry_after;  // the reply's Retry-After header, as sent
  std::string body;
  std::string error;  // empty when a reply was read
};

// One request, redirects not followed. POST sends `body` with `content_type`; otherwise a GET with
// no body. `timeout_s` bounds the connection and each wait for the site (sending or receiving),
// not the whole exchange. A reply body over `max_reply_bytes` ends in reply_too_large_text()
// without being kept. TLS certificates and host names are checked as the platform does.
// A cancelled exchange ends in CANCELLED_TEXT.
HttpExchange http_exchange(const HttpUrl& url, bool post, std::string_view content_type,
                           std::string_view body, double timeout_s,
                           std::size_t max_reply_bytes = MAX_REPLY_BYTES,
                           HttpCancel* cancel = nullptr);

// The final reply of a POST: status and body, or an error text. Redirects are followed only to
// http/https addresses on the same host (any port): 307 and 308 repeat the POST, 301, 302 and 303
// continue with a GET, as browsers do.
struct HttpReply {
  long status = 0;
  std::string body;
  std::string error;  // empty when a reply was read
  std::string retry_after = {};
  // A redirect the rules above refuse (another host, not http, too many): asking again gets the
  // same answer.
  bool redirect_refused = false;
};
HttpReply http_post(const HttpUrl& url, std::string_view content_type, std::string_view body,
                    double timeout_s, HttpCancel* cancel = nullptr);
// The final reply of a GET, redirects followed as for a POST (same host only).
HttpReply http_get(const HttpUrl& url, double timeout_s,
                   std::size_t max_reply_bytes = MAX_REPLY_BYTES);

}  // namespace pistaro
