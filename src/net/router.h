#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_server.h"

namespace pistaro::net {

// The path segments a route captured, by name, percent-decoded.
struct RouteParams {
  std::vector<std::pair<std::string, std::string>> values;
  // The value captured under `name`; empty when the route has no such segment.
  std::string_view operator[](std::string_view name) const;
};

using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParams&)>;

// Routes requests by method and path. A pattern is a path whose "{name}" segments each match one
// non-empty segment of the request's path ("/api/laps/{id}/pilot"); other segments match as
// written, after percent-decoding, so "%2F" inside a segment never splits it.
class Router {
 public:
  // Routes are tried in the order they were added. A GET route also answers HEAD.
  Router& add(std::string method, std::string_view pattern, RouteHandler handler);
  // The first matching route's reply, or absent when none matches the method and path.
  std::optional<HttpResponse> route(const HttpRequest& request) const;
  // Whether some route matches the path, whatever its method (a 405 rather than a 404).
  bool knows_path(std::string_view path) const;

 private:
  struct Segment {
    std::string text;
    bool capture = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    RouteHandler handler;
  };
  static std::vector<std::string> split(std::string_view path, bool decode);
  static bool match(const Route& route, const std::vector<std::string>& parts, RouteParams* params);

  std::vector<Route> routes_;
};

}  // namespace pistaro::net
