/*
 * Routes each request by its decoded path segments to the landing page, a compiled-in file, or a
 * league found by its token. A league's "api" paths go to league_api, and every other league path
 * gets the index shell. check runs before the body is read and refuses bad uploads and any method
 * other than GET, HEAD, DELETE or the upload POST; handle then answers. Both turn a StoreError
 * into a 503 and add the security headers to the replies they build.
 */
#include "site/site_handler.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "site/league_api.h"
#include "site/site_assets.h"
#include "site/site_http.h"

namespace pistaro::site {

namespace {

using net::HttpRequest;
using net::HttpResponse;

// A league's token as the store makes them: letters, digits, "-" and "_".
bool plausible_token(std::string_view token) {
  // A segment outside this shape makes the route Missing without asking the store.
  if (token.empty() || token.size() > 128) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Where a request goes: the landing page, a page file, a league (its token and the segments
// after it), or nowhere.
struct Route {
  enum class Kind { Landing, Asset, League, Missing } kind = Kind::Missing;
  std::string name;  // the asset's name or the league's token
  std::vector<std::string> rest;

  // "api" must be the first segment after the token; an upload is exactly
  // /l/<token>/api/upload-lap.php.
  bool api() const { return kind == Kind::League && !rest.empty() && rest[0] == "api"; }
  bool upload() const { return api() && rest.size() == 2 && rest[1] == "upload-lap.php"; }
};

Route route(std::string_view path) {
  Route r;
  std::optional<std::vector<std::string>> segments = path_segments(path);
  // A broken escape or a decoded "/" or NUL leaves the route Missing, answered as a plain 404.
  if (!segments) return r;
  auto& s = *segments;
  if (s.empty()) {
    r.kind = Route::Kind::Landing;
  } else if (s[0] == "assets" && s.size() == 2) {
    r.kind = Route::Kind::Asset;
    r.name = s[1];
  } else if (s[0] == "l" && s.size() >= 2 && plausible_token(s[1])) {
    r.kind = Route::Kind::League;
    r.name = s[1];
    r.rest.assign(std::make_move_iterator(s.begin() + 2), std::make_move_iterator(s.end()));
  }
  return r;
}

HttpResponse missing(const Route& r) {
  // A league API path gets a JSON 404 even when the league does not exist; every other path gets
  // the plain page.
  return r.api() ? api_error(404, "Recurso não encontrado.") : page_not_found();
}

HttpResponse file(std::string_view name, bool cache) {
  const std::optional<EmbeddedAsset> asset = find_asset(name);
  if (!asset) return page_not_found();
  HttpResponse response;
  response.body = std::string(asset->content);
  response.content_type = std::string(asset_content_type(name));
  // Assets may be cached for five minutes, while the landing page and the league shell are called
  // with false and never stored.
  response.headers.emplace_back("Cache-Control", cache ? "public, max-age=300" : "no-store");
  return response;
}

bool reads(const HttpRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

bool is_json_type(std::string_view type) {
  // Only the media type before ";" counts, with spaces and tabs dropped and letters lowered:
  // "Application/JSON; charset=utf-8" passes.
  const std::string_view media = type.substr(0, type.find(';'));
  std::string lower;
  for (char c : media) {
    if (c != ' ' && c != '\t') lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return lower == "application/json";
}

HttpResponse store_failure() {
  return api_error(503, "O armazenamento da liga não respondeu; tente de novo mais tarde.");
}

}  // namespace

SiteHandler::SiteHandler(SiteStore& store, SiteOptions options)
    : store_(store),
      options_(std::move(options)),
      uploads_(options_.upload_burst, options_.upload_interval) {}

std::string SiteHandler::origin(const HttpRequest& request) const {
  if (!options_.public_url.empty()) return options_.public_url;
  // Without a public address, the one the pilot used: a host and port, nothing else.
  const std::optional<std::string_view> host = find_header(request, "Host");
  const bool usable = host && !host->empty() && host->size() <= 255 &&
                      std::all_of(host->begin(), host->end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
                               c == '[' || c == ']';
                      });
  return usable ? "http://" + std::string(*host) : options_.listen_origin;
}

std::optional<HttpResponse> SiteHandler::check(const HttpRequest& request) {
  std::optional<HttpResponse> refusal;
  const Route r = route(request.path);
  try {
    if (r.upload() && request.method == "POST") {
      // The league is checked first and the rate limiter last, so uploads to unknown leagues or
      // with a wrong encoding or type never spend one of the address's tokens.
      if (!store_.league_by_token(r.name)) {
        refusal = missing(r);
      } else if (const auto encoding = find_header(request, "Content-Encoding");
                 encoding && *encoding != "identity") {
        refusal = api_error(415, "O envio não pode vir comprimido.");
      } else if (const auto type = find_header(request, "Content-Type");
                 !type || !is_json_type(*type)) {
        refusal = api_error(415, "O envio precisa ser application/json.");
      } else {
        std::string address = request.remote_address;
        if (options_.trust_proxy) {
          if (const auto forwarded = find_header(request, "X-Forwarded-For")) {
            // rfind returns npos when there is no comma, and npos + 1 wraps to 0, so the whole
            // header is the hop; "a, b" gives " b", trimmed to "b".
            std::string_view hop = forwarded->substr(forwarded->rfind(',') + 1);
            while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t'))
              hop.remove_prefix(1);
            while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t')) hop.remove_suffix(1);
            if (!hop.empty()) address = hop;
          }
        }
        if (const auto wait = uploads_.take(address)) {
          refusal = api_error(429, "Envios demais deste endereço; tente de novo em instantes.");
          // The wait is rounded up to whole seconds: 2001 ms gives 3. The max keeps Retry-After at
          // 1 or more.
          const auto seconds = (wait->count() + 999) / 1000;
          refusal->headers.emplace_back("Retry-After",
                                        std::to_string(std::max<long long>(1, seconds)));
        }
      }
    } else if (!reads(request) && request.method != "DELETE") {
      // Nothing else takes a body: refused before it is read.
      const bool known = r.api() && store_.league_by_token(r.name).has_value();
      refusal = known ? api_error(405, "Método não aceito aqui.") : missing(r);
    }
  } catch (const StoreError&) {
    refusal = store_failure();
  }
  // Refusals get the same security headers that handle adds to its replies.
  if (refusal) add_security_headers(*refusal);
  return refusal;
}

HttpResponse SiteHandler::handle(const HttpRequest& request) {
  HttpResponse response;
  try {
    response = answer(request);
  } catch (const StoreError&) {
    response = store_failure();
  }
  add_security_headers(response);
  return response;
}

HttpResponse SiteHandler::answer(const HttpRequest& request) {
  const Route r = route(request.path);
  switch (r.kind) {
    case Route::Kind::Landing:
      // The landing page and assets answer only GET and HEAD; a DELETE that passed check gets a
      // 404 here.
      return reads(request) ? file("landing.html", false) : page_not_found();
    case Route::Kind::Asset:
      return reads(request) ? file(r.name, true) : page_not_found();
    case Route::Kind::Missing:
      return missing(r);
    case Route::Kind::League:
      break;
  }
  // The league is looked up again here, and a StoreError from this lookup becomes handle's 503.
  const std::optional<League> league = store_.league_by_token(r.name);
  if (!league) return missing(r);
  if (r.api()) {
    const LeagueContext ctx{store_, *league, origin(request), "/l/" + r.name,
                            options_.best_lap_limit};
    // subspan(1) drops the "api" segment, so league_api sees only the segments after it.
    return league_api(ctx, request, std::span(r.rest).subspan(1));
  }
  // Every page of a league is the one shell; its script reads the address.
  return reads(request) ? file("index.html", false) : page_not_found();
}

}  // namespace pistaro::site
