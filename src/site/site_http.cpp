/*
 * Holds the helpers the handler and league API share: header and query lookup, JSON and plain 404
 * replies, the fixed security headers, the server's options, and splitting a path into
 * percent-decoded segments. The server options reuse add_security_headers and error_json, so the
 * server's own refusals carry the same headers and JSON shape as the site's replies.
 */
#include "site/site_http.h"

#include "site/site_handler.h"
#include "site/site_json.h"

namespace pistaro::site {

namespace {

constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Folds only ASCII letters, which is all HTTP header names use; names of different lengths never
// match.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow "%": a trailing "%" or "%4" is refused. For "%41" (size 3, i 0)
    // the test 2 >= 3 fails and decoding goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" decodes to "/" here; path_segments rejects that result afterwards.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> find_header(const net::HttpRequest& request,
                                            std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : request.headers) {
    // The scan does not stop at a match, so the last of repeated headers wins.
    if (same_name(key, name)) found = value;
  }
  return found;
}

std::optional<std::string> find_param(const net::HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query) {
    // The name is compared with case, and the first match wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

net::HttpResponse json_response(int status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = "application/json; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

net::HttpResponse api_error(int status, std::string_view message) {
  return json_response(status, error_json(message));
}

net::HttpResponse page_not_found() {
  net::HttpResponse response;
  response.status = 404;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "Página não encontrada.";
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

void add_security_headers(net::HttpResponse& response) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
}

net::HttpServerOptions site_server_options() {
  net::HttpServerOptions options;
  options.max_body_bytes = MAX_UPLOAD_BYTES;
  options.internal_error_body = error_json("Erro interno do site.");
  options.refusal = [](int status) {
    // The 413 text names 8 MiB, the same cap as MAX_UPLOAD_BYTES set above; any status other than
    // 413 or 431 reads as malformed.
    const char* text = status == 413   ? "Corpo grande demais (o limite é de 8 MiB)."
                       : status == 431 ? "Cabeçalhos grandes demais."
                                       : "Requisição malformada.";
    return api_error(status, text);
  };
  // The header list is taken from an empty response passed through add_security_headers, so the
  // server's defaults and the site's replies share one set.
  net::HttpResponse headers;
  add_security_headers(headers);
  options.default_headers = headers.headers;
  return options;
}

std::optional<std::vector<std::string>> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // start may equal the size so the piece after the last "/" is read. Empty pieces from "//" or a
  // trailing "/" are skipped: "/l/abc/" gives ["l", "abc"] and "/" gives none, the landing page.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      std::optional<std::string> segment = percent_decode(path.substr(start, end - start));
      // Splitting comes before decoding, so a decoded "/" would hide a segment boundary inside one
      // segment; it is refused, and so is a decoded NUL.
      if (!segment || segment->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
      }
      segments.push_back(std::move(*segment));
    }
    start = end + 1;
  }
  return segments;
}

}  // namespace pistaro::site
