#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pistaro {

// An http or https address taken apart, as the upload transports need it.
struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  int port = 0;        // the explicit port, or 80 / 443
  std::string target;  // path and query, always starting with "/"; no fragment

  std::string text() const;  // scheme://host[:port]target, the port only when not the default
};

// The address taken apart, or nothing when it is not an absolute http/https address with a host
// (other schemes, no scheme, blanks or control characters, a bad port).
std::optional<HttpUrl> parse_http_url(std::string_view url);

// The scheme of an address in lower case ("" when it has none), for error texts.
std::string url_scheme(std::string_view url);

// A redirect's Location resolved against the address that answered with it: absolute, "//host…",
// "/path…" and relative forms. Nothing when the result is not an http/https address.
std::optional<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location);

}  // namespace pistaro
