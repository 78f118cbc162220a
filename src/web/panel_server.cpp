#include "web/panel_server.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "net/http_server.h"
#include "net/router.h"
#include "web/api_json.h"
#include "web/library_api.h"
#include "web/request_guard.h"
#include "web/static_assets.h"

namespace pistaro::web {

namespace {

// The page loads only its own files and talks only to its own server.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

net::HttpResponse refuse(int status, std::string_view message) {
  net::HttpResponse res;
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.body = error_json(message);
  res.content_type = "application/json; charset=utf-8";
  return res;
}

bool is_api(const net::HttpRequest& req) { return req.path.starts_with("/api/"); }

net::HttpResponse serve_asset(std::string_view name) {
  net::HttpResponse res;
  std::optional<EmbeddedAsset> asset = find_asset(name);
  if (!asset) {
    res.status = 404;
    res.body = "Não encontrado.";
    return res;
  }
  res.set_header("Cache-Control", "no-cache");
  res.body = std::string(asset->content);
  res.content_type = std::string(content_type_for(name));
  return res;
}

bool is_import(const net::HttpRequest& req) {
  return req.method == "POST" && (req.path == "/api/import" || req.path == "/api/import/preview");
}

net::HttpServerOptions server_options(const WebPanelOptions& panel) {
  net::HttpServerOptions options;
  // The server's own limit is the largest body any route takes; the header check holds every
  // other route to the panel's small one.
  options.max_body_bytes = std::max(panel.max_body_bytes, panel.max_import_bytes);
  // The headers and the body each have the panel's deadline.
  options.header_deadline = panel.request_deadline;
  options.body_deadline = panel.request_deadline;
  options.internal_error_body = error_json("Erro interno do painel.");
  options.default_headers = {{"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Content-Security-Policy", CONTENT_SECURITY_POLICY}};
  options.refusal = [](int status) {
    return status == 413 ? refuse(413, "Corpo da requisição grande demais.")
                         : refuse(status, "Requisição recusada.");
  };
  return options;
}

}  // namespace

struct WebPanel::Impl {
  Impl(std::filesystem::path root, const WebPanelOptions& options)
      : max_body_bytes(options.max_body_bytes),
        max_import_bytes(options.max_import_bytes),
        api(std::move(root)),
        server([this](const net::HttpRequest& req) { return answer(req); }, server_options(options),
               [this](const net::HttpRequest& req) { return check(req); }) {
    api.install_routes(router);
    router.add("GET", "/", [](const net::HttpRequest&, const net::RouteParams&) {
      return serve_asset("index.html");
    });
    router.add("GET", "/assets/{name}", [](const net::HttpRequest&, const net::RouteParams& p) {
      return serve_asset(p["name"]);
    });
  }

  // Before the body is read: a refusal here ends the connection, or the unread body would be
  // taken for the next request.
  std::optional<net::HttpResponse> check(const net::HttpRequest& req) const;
  net::HttpResponse answer(const net::HttpRequest& req) const;

  std::size_t max_body_bytes;
  std::size_t max_import_bytes;
  LibraryApi api;
  net::Router router;
  std::optional<RequestGuard> guard;  // set once the port is known, before serving
  net::HttpServer server;
};

std::optional<net::HttpResponse> WebPanel::Impl::check(const net::HttpRequest& req) const {
  const std::string_view host = req.header("Host").value_or("");
  if (!guard || !guard->host_allowed(host)) {
    return refuse(403, "Endereço do painel não reconhecido (cabeçalho Host).");
  }
  // The size limit is judged on the declared length, before the body is read: a body sent in
  // chunks, or compressed, could grow past it while it is read. The page sends neither.
  if (req.header("Transfer-Encoding")) {
    return refuse(411, "O corpo da requisição precisa de Content-Length.");
  }
  if (const std::string_view encoding = req.header("Content-Encoding").value_or("");
      !encoding.empty() && encoding != "identity") {
    return refuse(415, "Corpo comprimido não é aceito.");
  }
  if (const std::optional<std::string_view> length = req.header("Content-Length")) {
    std::size_t declared = 0;
    const auto [end, ec] =
        std::from_chars(length->data(), length->data() + length->size(), declared);
    const std::size_t limit = is_import(req) ? max_import_bytes : max_body_bytes;
    // A length that is no number is the parser's to refuse.
    if (ec == std::errc() && end == length->data() + length->size() && declared > limit) {
      return refuse(413, "Corpo da requisição grande demais.");
    }
  }
  if (RequestGuard::is_write_method(req.method)) {
    const std::string_view fetch_site = req.header("Sec-Fetch-Site").value_or("");
    const bool same_site =
        fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
    if (!same_site || !RequestGuard::origin_allowed(req.header("Origin").value_or(""), host)) {
      return refuse(403, "Alterações só são aceitas a partir do próprio painel.");
    }
  }
  return std::nullopt;
}

net::HttpResponse WebPanel::Impl::answer(const net::HttpRequest& req) const {
  try {
    if (std::optional<net::HttpResponse> res = router.route(req)) return std::move(*res);
  } catch (const std::exception&) {
    return refuse(500, "Erro interno do painel.");
  }
  if (is_api(req)) return refuse(404, "Recurso não encontrado.");
  net::HttpResponse res;
  res.status = 404;
  res.body = "Não encontrado.";
  return res;
}

WebPanel::WebPanel(std::filesystem::path library_root, WebPanelOptions options)
    : impl_(std::make_unique<Impl>(std::move(library_root), options)) {}

WebPanel::~WebPanel() { stop(); }

bool WebPanel::bind(const std::string& host, int port) {
  if (port < 1 || port > 65535 || !impl_->server.bind(host, port)) return false;
  port_ = port;
  impl_->guard.emplace(host, port_);
  return true;
}

int WebPanel::bind_to_any_port(const std::string& host) {
  if (!impl_->server.bind(host, 0)) return -1;
  port_ = impl_->server.port();
  impl_->guard.emplace(host, port_);
  return port_;
}

bool WebPanel::listen_after_bind() {
  if (stop_requested_) return true;
  // Scan the library while the browser is still on its way: the first listing is the slow one.
  std::thread warm_up([this] { impl_->api.list_laps({}); });
  const bool ok = impl_->server.run();
  warm_up.join();
  return ok;
}

void WebPanel::stop() {
  stop_requested_ = true;
  // Connections under way end too: a client that sends slowly must not hold the stop.
  impl_->server.stop();
}

bool WebPanel::running() const { return impl_->server.running(); }

}  // namespace pistaro::web
