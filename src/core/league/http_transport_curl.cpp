#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "core/league/http_transport.h"

namespace pistaro {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// libcurl's global set-up is not thread-safe, and uploads may run on a worker thread.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

using Clock = std::chrono::steady_clock;

// What the callbacks share: the reply so far, and when bytes last moved in either direction.
struct Transfer {
  std::string reply;
  std::size_t max_reply_bytes = MAX_REPLY_BYTES;
  bool too_large = false;
  Clock::duration idle_limit{};
  Clock::time_point last_progress = Clock::now();
  curl_off_t last_total = 0;
  bool idle = false;
  const HttpCancel* cancel = nullptr;
};

size_t append_reply(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (transfer->reply.size() + n > transfer->max_reply_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->reply.append(data, n);
  return n;
}

// libcurl's own time-out bounds the whole exchange; the limit here is on each wait instead, so a
// large lap over a slow but steady link still gets through.
int watch_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* transfer = static_cast<Transfer*>(user);
  // Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (transfer->cancel && transfer->cancel->cancelled()) return 1;
  const Clock::time_point now = Clock::now();
  if (dlnow + ulnow != transfer->last_total) {
    transfer->last_total = dlnow + ulnow;
    transfer->last_progress = now;
    return 0;
  }
  if (now - transfer->last_progress > transfer->idle_limit) {
    transfer->idle = true;
    return 1;
  }
  return 0;
}

// A send buffer that the kernel grows to megabytes would take the whole lap at once, and the
// progress check above would then see a long silence while the tail crawls out on a slow link.
// 64 kB keeps what the check cannot see to about a second at 64 kB/s.
constexpr int SEND_BUFFER_BYTES = 64 * 1024;

int limit_send_buffer(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int size = SEND_BUFFER_BYTES;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return CURL_SOCKOPT_OK;
}

}  // namespace

HttpExchange http_exchange(const HttpUrl& url, bool post, std::string_view content_type,
                           std::string_view body, double timeout_s, std::size_t max_reply_bytes,
                           HttpCancel* cancel) {
  HttpExchange out;
  if (cancel && cancel->cancelled()) {
    out.error = CANCELLED_TEXT;
    return out;
  }
  if (const CURLcode rc = global_init_once(); rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
    return out;
  }
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) {
    out.error = "cannot start the HTTP client";
    return out;
  }
  const std::string content_header = "Content-Type: " + std::string(content_type);
  CurlPtr<curl_slist> headers(curl_slist_append(nullptr, content_header.c_str()));
  // No "Expect: 100-continue" round trip before the body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  Transfer transfer;
  transfer.max_reply_bytes = max_reply_bytes;
  transfer.cancel = cancel;
  const long timeout_ms = std::max(1L, std::lround(timeout_s * 1000.0));
  transfer.idle_limit = std::chrono::milliseconds(timeout_ms);
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string address = url.text();
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Pistaro");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &watch_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &limit_send_buffer);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_reply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (cancel && cancel->cancelled()) {
      out.error = CANCELLED_TEXT;
    } else if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      out.error = reply_too_large_text(max_reply_bytes);
    } else if (transfer.idle || rc == CURLE_OPERATION_TIMEDOUT) {
      out.error = timed_out_text(timeout_s);
    } else if (rc == CURLE_COULDNT_CONNECT) {
      out.error = cannot_connect_text(url);
    } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
      out.error = cannot_resolve_text(url);
    } else {
      out.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    }
    return out;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  // The raw Location: the shared redirect rules resolve it, as on every platform.
  curl_header* location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    out.location = location->value;
  }
  curl_header* retry_after = nullptr;
  if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK) {
    out.retry_after = retry_after->value;
  }
  out.body = std::move(transfer.reply);
  return out;
}

}  // namespace pistaro
