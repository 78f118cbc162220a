/*
 * Text helpers for the HTTP layer: percent-decoding, query splitting and ASCII case-insensitive
 * comparison, with HttpRequest's lookups and HttpResponse's header setter built on them. Header
 * names match without regard to ASCII case, query names exactly, and both lookups return the first
 * match.
 */
#include <algorithm>

#include "net/http_server.h"
#include "net/url_text.h"

namespace pistaro::net {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Pairs>
std::optional<std::string_view> find_value(const Pairs& pairs, std::string_view name,
                                           bool any_case) {
  for (const auto& [key, value] : pairs) {
    // The view points into pairs, so it is valid only while the request lives.
    if (any_case ? equals_ignoring_case(key, name) : key == name) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' without two hex digits after it is kept literally: "a%2Fb+c" decodes to "a/b c" with
    // plus_is_space, and "100%" stays "100%".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces are skipped, so "a=1&&b" yields (a, 1) and (b, empty); repeated names are all
    // kept, in order.
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    out.emplace_back(
        percent_decode(part.substr(0, eq), true),
        eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true));
  }
  return out;
}

// Only A–Z fold; bytes outside ASCII must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  return find_value(headers, name, true);
}

std::optional<std::string_view> HttpRequest::param(std::string_view name) const {
  return find_value(query, name, false);
}

// Replaces the first field of that name in any case, keeping its spelling; otherwise appends.
void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (equals_ignoring_case(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace pistaro::net
