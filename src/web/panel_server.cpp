#include "web/panel_server.h"

#include <httplib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "web/api_json.h"
#include "web/connection_watch.h"
#include "web/library_api.h"
#include "web/request_guard.h"
#include "web/static_assets.h"

namespace pistaro::web {

namespace {

// The page loads only its own files and talks only to its own server.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void refuse(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(error_json(message), "application/json; charset=utf-8");
}

// A refusal before the body was read: the connection ends after the reply, or the unread body
// would be taken for the next request.
void refuse_unread_body(httplib::Response& res, int status, std::string_view message) {
  res.set_header("Connection", "close");
  end_connection_after_reply();
  refuse(res, status, message);
}

bool is_api(const httplib::Request& req) { return req.path.starts_with("/api/"); }

void serve_asset(const std::string& name, httplib::Response& res) {
  std::optional<EmbeddedAsset> asset = find_asset(name);
  if (!asset) {
    res.status = 404;
    res.set_content("Não encontrado.", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::string(asset->content), std::string(content_type_for(name)));
}

}  // namespace

struct WebPanel::Impl {
  Impl(std::filesystem::path root, WebPanelOptions opts) : api(std::move(root)), options(opts) {}

  LibraryApi api;
  WebPanelOptions options;
  WatchedServer server;
  std::optional<RequestGuard> guard;  // set once the port is known, before serving
  ConnectionWatch watch{options.request_deadline};
  // The listening socket, closed by hand when the server never served: the library closes it
  // only at the end of a listen.
  std::optional<socket_t> socket;
  std::atomic<bool> listened{false};

  void configure();
  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res);
};

httplib::Server::HandlerResponse WebPanel::Impl::check(const httplib::Request& req,
                                                       httplib::Response& res) {
  using HR = httplib::Server::HandlerResponse;
  const std::string host = req.get_header_value("Host");
  if (!guard || !guard->host_allowed(host)) {
    refuse(res, 403, "Endereço do painel não reconhecido (cabeçalho Host).");
    return HR::Handled;
  }
  // The size limit is judged on the declared length, before the body is read: a body sent in
  // chunks, or compressed, could grow past it while it is read. The page sends neither.
  if (req.has_header("Transfer-Encoding")) {
    refuse_unread_body(res, 411, "O corpo da requisição precisa de Content-Length.");
    return HR::Handled;
  }
  if (const std::string encoding = req.get_header_value("Content-Encoding");
      !encoding.empty() && encoding != "identity") {
    refuse_unread_body(res, 415, "Corpo comprimido não é aceito.");
    return HR::Handled;
  }
  if (RequestGuard::is_write_method(req.method)) {
    const std::string fetch_site = req.get_header_value("Sec-Fetch-Site");
    const bool same_site =
        fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
    if (!same_site || !RequestGuard::origin_allowed(req.get_header_value("Origin"), host)) {
      refuse(res, 403, "Alterações só são aceitas a partir do próprio painel.");
      return HR::Handled;
    }
  }
  return HR::Unhandled;
}

namespace {

// The library's default also sets SO_REUSEPORT, which lets a second panel bind a port that one
// already serves; a busy port must fail instead.
void exclusive_address(socket_t sock) {
#ifdef _WIN32
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

}  // namespace

void WebPanel::Impl::configure() {
  server.set_watch(&watch);
  server.set_socket_options([this](socket_t sock) {
    exclusive_address(sock);
    socket = sock;
  });
  // Idle browser connections would otherwise hold a stop for up to five seconds.
  server.set_keep_alive_timeout(1);
  server.set_payload_max_length(options.max_body_bytes);
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 413:
        refuse(res, 413, "Corpo da requisição grande demais.");
        break;
      case 404:
        if (is_api(req)) {
          refuse(res, 404, "Recurso não encontrado.");
        } else {
          res.set_content("Não encontrado.", "text/plain; charset=utf-8");
        }
        break;
      default:
        refuse(res, res.status, "Requisição recusada.");
    }
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "Erro interno do painel.");
      });

  api.install_routes(server);
  server.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { serve_asset("index.html", res); });
  server.Get(R"(/assets/([A-Za-z0-9_.-]+))",
             [](const httplib::Request& req, httplib::Response& res) {
               serve_asset(req.matches[1].str(), res);
             });
}

WebPanel::WebPanel(std::filesystem::path library_root, WebPanelOptions options)
    : impl_(std::make_unique<Impl>(std::move(library_root), options)) {
  impl_->configure();
}

WebPanel::~WebPanel() {
  stop();
  if (impl_->socket && !impl_->listened) {
#ifdef _WIN32
    closesocket(*impl_->socket);
#else
    close(*impl_->socket);
#endif
  }
}

bool WebPanel::bind(const std::string& host, int port) {
  if (port < 1 || port > 65535 || !impl_->server.bind_to_port(host, port)) return false;
  port_ = port;
  impl_->guard.emplace(host, port_);
  return true;
}

int WebPanel::bind_to_any_port(const std::string& host) {
  const int port = impl_->server.bind_to_any_port(host);
  if (port <= 0) return -1;
  port_ = port;
  impl_->guard.emplace(host, port_);
  return port_;
}

bool WebPanel::listen_after_bind() {
  if (stop_requested_) return true;
  impl_->listened = true;
  // Scan the library while the browser is still on its way: the first listing is the slow one.
  std::thread warm_up([this] { impl_->api.list_laps({}); });
  impl_->watch.start();
  const bool ok = impl_->server.listen_after_bind();
  impl_->watch.stop();
  warm_up.join();
  return ok;
}

void WebPanel::stop() {
  stop_requested_ = true;
  // Connections under way end now: a client that sends slowly must not hold the stop.
  impl_->watch.let_all_go();
  // The server's own stop() must run once, and only while it serves.
  if (impl_->server.is_running() && !stopped_.exchange(true)) impl_->server.stop();
}

bool WebPanel::running() const { return impl_->server.is_running(); }

}  // namespace pistaro::web
