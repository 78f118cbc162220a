/*
 * Checks the Host and Origin headers against the address the panel is bound to. The constructor
 * normalizes the bound host and records whether it is a wildcard address. host_allowed splits the
 * header with split_host_port, which normalizes the same way (brackets dropped, lower case), so
 * both sides compare as plain strings. The IP-literal tests serve only the wildcard case.
 */
#include "web/request_guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace pistaro::web {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string normalize_host(std::string_view host) {
  // "[::1]" becomes "::1"; text with a bracket on one side only is kept as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return lower(host);
}

bool is_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || ptr != part.data() + part.size() || value > 255) return false;
    ++parts;
    start = end + 1;
    if (end == host.size()) break;
  }
  return parts == 4;
}

bool is_ipv6(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return false;
  // The test looks at characters alone: at least one colon and only hex digits, colons and dots,
  // so "::1" and "fe80::1" pass and "localhost" does not.
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

constexpr std::array<std::string_view, 3> LOOPBACK_NAMES = {"localhost", "127.0.0.1", "::1"};

}  // namespace

bool is_ip_literal(std::string_view host) { return is_ipv4(host) || is_ipv6(host); }

bool split_host_port(std::string_view text, std::string& host, int& port) {
  std::size_t colon;
  // Bracketed form: "]" must be followed by ":", so "[::1]:8080" splits at index 5.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // A second colon before the last one marks an unbracketed IPv6 address, which is refused:
    // "::1:8080" fails, "host:8080" splits at index 4.
    if (colon == std::string_view::npos ||
        text.substr(0, colon).find(':') != std::string_view::npos) {
      return false;
    }
  }
  std::string_view port_text = text.substr(colon + 1);
  // colon == 0 means an empty host, as in ":8080".
  if (colon == 0 || port_text.empty() || port_text.size() > 5) return false;
  int value = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || value <= 0 ||
      value > 65535) {
    return false;
  }
  host = normalize_host(text.substr(0, colon));
  port = value;
  // "[]:80" parses its port but leaves an empty host, so it is refused.
  return !host.empty();
}

RequestGuard::RequestGuard(std::string bound_host, int port)
    : bound_host_(normalize_host(bound_host)), port_(port) {
  // "[::]" also counts as wildcard, since the brackets are dropped first.
  wildcard_ = bound_host_ == "0.0.0.0" || bound_host_ == "::" || bound_host_.empty();
}

bool RequestGuard::host_allowed(std::string_view host_header) const {
  std::string host;
  int port = 0;
  // A Host without a port, such as "localhost", is refused.
  if (!split_host_port(host_header, host, port) || port != port_) return false;
  if (host == bound_host_) return true;
  if (std::find(LOOPBACK_NAMES.begin(), LOOPBACK_NAMES.end(), host) != LOOPBACK_NAMES.end()) {
    return true;
  }
  return wildcard_ && is_ip_literal(host);
}

bool RequestGuard::origin_allowed(std::string_view origin_header, std::string_view host_header) {
  if (origin_header.empty()) return true;
  constexpr std::string_view scheme = "http://";
  return origin_header.size() == scheme.size() + host_header.size() &&
         lower(origin_header.substr(0, scheme.size())) == scheme &&
         lower(origin_header.substr(scheme.size())) == lower(host_header);
}

bool RequestGuard::is_write_method(std::string_view method) {
  // The match is case-sensitive, so "get" counts as a write.
  return method != "GET" && method != "HEAD";
}

}  // namespace pistaro::web
