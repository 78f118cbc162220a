/*
 * Matches requests to handlers by method and path. add() splits a pattern into literal and capture
 * segments. route() splits the request's path, percent-decoding each segment, and tries the routes
 * in the order they were added; the first whose method and segments fit gets the request and its
 * captured values. knows_path() runs the same segment match but ignores the method. Patterns are
 * split without decoding, so literal text is compared exactly as written against the decoded
 * request segment.
 */
#include "net/router.h"

#include "net/url_text.h"

namespace pistaro::net {

// A linear scan that returns the first pair with that key, so when a name is captured twice the
// leftmost segment wins.
std::string_view RouteParams::operator[](std::string_view name) const {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return {};
}

std::vector<std::string> Router::split(std::string_view path, bool decode) {
  // "/a/b" gives ["a", "b"]; "/" gives [""], and "/a/" gives ["a", ""], so a trailing slash is
  // a path of its own.
  std::vector<std::string> parts;
  // A path without a leading slash gives no parts at all.
  if (!path.starts_with('/')) return parts;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Decoding comes after the split, so "/a%2Fb" gives the single part "a/b". The false keeps '+'
    // as itself.
    parts.push_back(decode ? percent_decode(part, false) : std::string(part));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

Router& Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  for (std::string& part : split(pattern, false)) {
    // The size check makes "{}" a literal segment; "{id}" captures under the name "id".
    const bool capture = part.size() > 2 && part.front() == '{' && part.back() == '}';
    route.segments.push_back(
        {capture ? part.substr(1, part.size() - 2) : std::move(part), capture});
  }
  routes_.push_back(std::move(route));
  return *this;
}

bool Router::match(const Route& route, const std::vector<std::string>& parts, RouteParams* params) {
  if (parts.size() != route.segments.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& segment = route.segments[i];
    // A capture refuses an empty part, so "/api/laps//pilot" does not fit "/api/laps/{id}/pilot".
    // A literal must equal the decoded part exactly, case included.
    if (segment.capture ? parts[i].empty() : parts[i] != segment.text) return false;
  }
  // Values are collected only once every segment has fitted, and the old ones are cleared first,
  // so a failed route leaves nothing behind.
  if (params != nullptr) {
    params->values.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (route.segments[i].capture) params->values.emplace_back(route.segments[i].text, parts[i]);
    }
  }
  return true;
}

std::optional<HttpResponse> Router::route(const HttpRequest& request) const {
  const std::vector<std::string> parts = split(request.path, true);
  for (const Route& route : routes_) {
    // Methods compare case-sensitively; HEAD also fits a GET route.
    const bool method_fits =
        route.method == request.method || (route.method == "GET" && request.method == "HEAD");
    RouteParams params;
    if (method_fits && match(route, parts, &params)) return route.handler(request, params);
  }
  return std::nullopt;
}

bool Router::knows_path(std::string_view path) const {
  const std::vector<std::string> parts = split(path, true);
  for (const Route& route : routes_) {
    // A null params skips collecting the captures.
    if (match(route, parts, nullptr)) return true;
  }
  return false;
}

}  // namespace pistaro::net
