/*
 * Builds the failure texts every transport shares, lets another thread stop an exchange, and
 * follows redirects on top of the platform's single request. http_post and http_get both go
 * through follow, which calls http_exchange once per hop and ends at the first reply that is not a
 * redirect with a Location. HttpCancel guards its stop callback with a mutex, so cancel, arm and
 * disarm may race from different threads.
 */
#include "core/league/http_transport.h"

#include <cstdio>
#include <utility>

namespace pistaro {

// %g gives the short form: 30.0 becomes "30" and 2.5 stays "2.5".
std::string timed_out_text(double timeout_s) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", timeout_s);
  return std::string("timed out: no progress for ") + seconds + " s";
}

std::string cannot_connect_text(const HttpUrl& url) {
  return "could not connect to " + url.host + " port " + std::to_string(url.port);
}

std::string cannot_resolve_text(const HttpUrl& url) { return "could not resolve host " + url.host; }

std::string cross_host_redirect_text(const HttpUrl& from, std::string_view location) {
  return "redirect from " + from.host + " to another host refused: " + std::string(location);
}

std::string bad_redirect_text(std::string_view location) {
  return "redirect to an address that is not http or https refused: " + std::string(location);
}

std::string reply_too_large_text(std::size_t max_reply_bytes) {
  // The default limit keeps the shared constant text. Other limits give whole mebibytes when they
  // divide evenly (8 << 20 gives "8 MiB") and bytes otherwise (1500000 gives "1500000 bytes").
  if (max_reply_bytes == MAX_REPLY_BYTES) return std::string(REPLY_TOO_LARGE_TEXT);
  const std::size_t mib = std::size_t{1} << 20;
  if (max_reply_bytes % mib == 0) {
    return "reply larger than " + std::to_string(max_reply_bytes / mib) + " MiB refused";
  }
  return "reply larger than " + std::to_string(max_reply_bytes) + " bytes refused";
}

void HttpCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_release);
  // The callback is cleared before it runs, so a second cancel does not run it again. It runs with
  // the mutex held, which is what lets disarm wait until it has finished.
  if (stop_) std::exchange(stop_, {})();
}

void HttpCancel::arm(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  // A cancel that came before arm still stops the exchange, at once.
  if (cancelled_.load(std::memory_order_acquire)) {
    stop();
    return;
  }
  stop_ = std::move(stop);
}

void HttpCancel::disarm() {
  std::lock_guard lock(mutex_);
  stop_ = {};
}

namespace {

HttpReply refused(std::string error) {
  HttpReply reply;
  reply.error = std::move(error);
  reply.redirect_refused = true;
  return reply;
}

HttpReply follow(const HttpUrl& url, bool post, std::string_view content_type,
                 std::string_view body, double timeout_s, std::size_t max_reply_bytes,
                 HttpCancel* cancel) {
  HttpUrl current = url;
  for (int redirects = 0;; ++redirects) {
    // Checked before every hop, so a cancel between redirects stops before the next request is
    // sent.
    if (cancel && cancel->cancelled()) return {0, {}, std::string(CANCELLED_TEXT)};
    HttpExchange exchange =
        http_exchange(current, post, content_type, body, timeout_s, max_reply_bytes, cancel);
    if (!exchange.error.empty()) return {0, {}, std::move(exchange.error)};
    const long status = exchange.status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect without a Location is the final reply, as it is for any client.
    if (!redirect || exchange.location.empty()) {
      return {status, std::move(exchange.body), {}, std::move(exchange.retry_after)};
    }
    // redirects counts the hops already followed, so ten are followed and the eleventh redirect is
    // refused.
    if (redirects == MAX_REDIRECTS) return refused(std::string(TOO_MANY_REDIRECTS_TEXT));
    const std::optional<HttpUrl> next = resolve_location(current, exchange.location);
    if (!next) return refused(bad_redirect_text(exchange.location));
    // The lap goes only where the pilot pointed it: never to a host the site names.
    if (next->host != current.host) {
      return refused(cross_host_redirect_text(current, exchange.location));
    }
    // With post false, the next request is a GET with no body.
    if (status != 307 && status != 308) post = false;
    current = *next;
  }
}

}  // namespace

HttpReply http_post(const HttpUrl& url, std::string_view content_type, std::string_view body,
                    double timeout_s, HttpCancel* cancel) {
  return follow(url, true, content_type, body, timeout_s, MAX_REPLY_BYTES, cancel);
}

HttpReply http_get(const HttpUrl& url, double timeout_s, std::size_t max_reply_bytes) {
  return follow(url, false, {}, {}, timeout_s, max_reply_bytes, nullptr);
}

}  // namespace pistaro
