/*
 * Takes http and https addresses apart into scheme, lower-case host, port and a path-and-query
 * target, and text() puts them back together. parse_http_url refuses blanks or control bytes,
 * other schemes, user info, an empty host and a bad port, and it drops any fragment.
 * resolve_location sends absolute and "//host" forms back through parse_http_url and replaces only
 * the query for "?…" forms. For path forms it joins them onto the base path, then
 * remove_dot_segments cleans the result.
 */
#include "core/league/http_url.h"

#include <algorithm>
#include <charconv>

namespace pistaro {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// 0x20 is included, so a single space anywhere refuses the whole address.
bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

std::string_view drop_fragment(std::string_view text) {
  return text.substr(0, std::min(text.find('#'), text.size()));
}

// "/a/b/../c/./d" → "/a/c/d", as a browser does before sending.
std::string remove_dot_segments(std::string_view path) {
  // Works one "/name" segment at a time. For "/a/b/../c", "/a" and "/b" are appended, "/.." erases
  // back to the last '/' and leaves "/a", and "/c" then gives "/a/c". A final "/.." or "/." keeps
  // a trailing slash, so "/a/b/.." becomes "/a/".
  std::string out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos + 1);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view segment = path.substr(pos, next - pos);  // starts with "/"
    if (segment == "/..") {
      const std::size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
      if (next == path.size()) out += '/';
    } else if (segment == "/.") {
      if (next == path.size()) out += '/';
    } else {
      out += segment;
    }
    pos = next;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string HttpUrl::text() const {
  // The default port is judged per scheme, so https on port 80 still prints ":80".
  const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  std::string out = scheme;
  out += "://";
  out += host;
  if (!default_port) {
    out += ':';
    out += std::to_string(port);
  }
  out += target;
  return out;
}

std::string url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  const auto first = static_cast<unsigned char>(scheme.front());
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  const bool plain = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
  return plain ? lower(scheme) : std::string();
}

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  if (has_blank_or_control(url)) return std::nullopt;
  HttpUrl out;
  out.scheme = url_scheme(url);
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  // lower() keeps the scheme's length, so size() + 1 skips exactly the text up to and including
  // the first colon.
  std::string_view rest = drop_fragment(url.substr(out.scheme.size() + 1));
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = rest.substr(authority_end);
  // User names and passwords in the address are not sent anywhere.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed host keeps its brackets, and after ']' only nothing or ":port" is accepted.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  out.host = lower(host);
  out.port = out.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    int port = 0;
    // The whole text must be digits forming a value from 1 to 65535: "+80" and "8x" fail, while
    // "0080" gives 80.
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      return std::nullopt;
    }
    out.port = port;
  }
  // An empty target becomes "/" and a bare "?q" becomes "/?q".
  if (target.empty() || target.front() == '?') out.target = "/";
  out.target += target;
  return out;
}

std::optional<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location) {
  location = drop_fragment(location);
  if (location.empty() || has_blank_or_control(location)) return std::nullopt;
  // A "//host…" Location takes the base's scheme and is parsed whole, so its host and port come
  // from it alone.
  if (location.substr(0, 2) == "//")
    return parse_http_url(base.scheme + ":" + std::string(location));
  if (!url_scheme(location).empty()) return parse_http_url(location);

  HttpUrl out = base;
  const std::string_view base_path =
      std::string_view(base.target).substr(0, std::min(base.target.find('?'), base.target.size()));
  // Keeps the base path and swaps the query: base "/a/b?x" with "?y" gives "/a/b?y".
  if (location.front() == '?') {
    out.target = std::string(base_path) + std::string(location);
    return out;
  }
  std::string joined;
  if (location.front() == '/') {
    joined = location;
  } else {
    // The base path is kept through its last '/'. Base "/a/b?x" and "c/../d?y" join as
    // "/a/c/../d?y", which ends as "/a/d?y".
    joined = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(location);
  }
  const std::size_t query = std::min(joined.find('?'), joined.size());
  // Only the part before '?' is dot-cleaned, and the query is appended unchanged.
  out.target =
      remove_dot_segments(std::string_view(joined).substr(0, query)) + joined.substr(query);
  return out;
}

}  // namespace pistaro
