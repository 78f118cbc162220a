#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "net/http_server.h"
#include "site/rate_limiter.h"
#include "site/store/site_store.h"

namespace pistaro::site {

inline constexpr std::size_t MAX_UPLOAD_BYTES = 8 * 1024 * 1024;

struct SiteOptions {
  // "https://host" as the pilots reach the site; empty: http:// and the request's Host.
  std::string public_url;
  // Where the site listens, for addresses when a request names no usable Host.
  std::string listen_origin = "http://127.0.0.1:8788";
  // Uploads are counted per X-Forwarded-For's last hop (the proxy's view of the client) instead
  // of per peer: only behind a proxy that sets it.
  bool trust_proxy = false;
  // Uploads per address: this many at once, then one per interval.
  double upload_burst = 20.0;
  std::chrono::milliseconds upload_interval{3000};
  // A theoretical best reads at most this many of the fastest laps of its track and car.
  int best_lap_limit = 30;
};

// The league site's requests, from the path to the reply: pages, API and uploads over a store.
// Safe from several threads (the store is, and the handler keeps only the rate limiter).
class SiteHandler {
 public:
  SiteHandler(SiteStore& store, SiteOptions options);

  // Looks at a request before its body is read: an upload over the rate, to an unknown league,
  // or of a kind the site does not read is refused here, so its body is never taken in.
  std::optional<net::HttpResponse> check(const net::HttpRequest& request);
  net::HttpResponse handle(const net::HttpRequest& request);

 private:
  net::HttpResponse answer(const net::HttpRequest& request);
  std::string origin(const net::HttpRequest& request) const;

  SiteStore& store_;
  SiteOptions options_;
  RateLimiter uploads_;
};

}  // namespace pistaro::site
