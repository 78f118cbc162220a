#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"

namespace pistaro::site {

// Small helpers over the server's request and reply records.

// The last header of that name (compared without regard to case), or absent.
std::optional<std::string_view> find_header(const net::HttpRequest& request, std::string_view name);
// The first query parameter of that name, or absent.
std::optional<std::string> find_param(const net::HttpRequest& request, std::string_view name);

net::HttpResponse json_response(int status, std::string body);
// {"ok": false, "error": message}
net::HttpResponse api_error(int status, std::string_view message);
// The one answer for every page that is not there, leagues unknown included.
net::HttpResponse page_not_found();
// The page may load only the site's own files and talk only to the site, never in a frame, and
// never tells other sites where the pilot came from (the league's address is its secret).
void add_security_headers(net::HttpResponse& response);

// The server's options for the site: bodies up to the upload cap, its own refusals (malformed,
// too large) in the site's JSON and words, and the security headers on every reply.
net::HttpServerOptions site_server_options();

// The path's segments, percent-decoded, empty ones dropped; absent for a broken escape or a
// segment that decodes to "/" or a NUL.
std::optional<std::vector<std::string>> path_segments(std::string_view path);

}  // namespace pistaro::site
