/*
 * Serves HTTP/1.1 with Boost.Beast: Impl owns the io_context, an acceptor on its own strand and a
 * registry of live sessions, and each accepted socket becomes a Session on a strand of its own. A
 * session reads a header, lets the HeaderCheck refuse it, reads the body within limits, calls the
 * handler and writes the reply, then reads the next request or lingers and closes. bind must
 * succeed before run; stop, from any thread, closes the acceptor and ends every session.
 */
#include "net/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/url_text.h"

namespace pistaro::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

// After a reply that ends the connection, what the client still sends is read and dropped for a
// little while before the socket closes: closing with unread bytes would reset the connection,
// and the client could lose the reply.
constexpr std::chrono::milliseconds LINGER{1000};
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};

const char* plain_reason(int status) {
  switch (status) {
    case 400:
      return "Requisição malformada.";
    case 413:
      return "Corpo da requisição grande demais.";
    case 431:
      return "Cabeçalhos da requisição grandes demais.";
    default:
      return "Requisição recusada.";
  }
}

HttpRequest request_from(const http::request_parser<http::string_body>& parser,
                         const std::string& remote) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const std::size_t question = request.target.find('?');
  // The path is the raw target up to the first '?', not percent-decoded; header fields are copied
  // in order, duplicates kept.
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) {
    request.query = parse_query(std::string_view(request.target).substr(question + 1));
  }
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.remote_address = remote;
  return request;
}

}  // namespace

struct HttpServer::Impl {
  class Session;

  Impl(Handler h, HttpServerOptions o, HeaderCheck c)
      : handler(std::move(h)), options(std::move(o)), check(std::move(c)) {
    options.threads = std::max(1, options.threads);
    options.max_connections = std::max<std::size_t>(1, options.max_connections);
  }

  void accept();
  void close_all();
  HttpResponse refusal(int status) const;

  Handler handler;
  HttpServerOptions options;
  HeaderCheck check;
  std::atomic<bool> stopping{false};
  std::atomic<bool> is_running{false};
  std::atomic<std::size_t> connections{0};
  // -1 until bind succeeds; it blocks a second bind and a run before bind, and holds the real port
  // when 0 was asked for.
  int bound_port = -1;
  std::mutex sessions_mutex;
  // Keyed by raw pointer so a Session's destructor can remove itself when its weak_ptr no longer
  // locks; weak, so the registry keeps no session alive.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Declared after what the sessions use: handlers still queued are destroyed with it first.
  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  asio::steady_timer accept_pause{acceptor.get_executor()};
};

// One connection: its requests one after the other, each step under its own deadline.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
    ++server_.connections;
  }
  ~Session() {
    --server_.connections;
    std::lock_guard lock(server_.sessions_mutex);
    server_.sessions.erase(this);
  }

  // Needs the session already owned by a shared_ptr, so it is called after make_shared and never
  // from the constructor.
  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // From any thread: the connection ends now, whatever it was doing.
  void end() {
    // Posted onto the strand so the close never races a pending read or write; those then fail,
    // stop re-arming, and the last shared_ptr goes.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

 private:
  void read_header() {
    if (server_.stopping) return stream_.close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.max_header_bytes));
    // The body's size is judged once the header check has run (see on_header). No limit at all
    // would refuse every declared length: Beast compares the length with an empty limit.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // This deadline also covers the idle wait between requests on a kept-alive connection.
    stream_.expires_after(server_.options.header_deadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    if (ec) return refuse_bad_input(ec);
    request_ = request_from(*parser_, remote_);
    keep_alive_ = parser_->get().keep_alive();
    if (server_.check) {
      std::optional<HttpResponse> refused;
      try {
        // A throwing check is answered with 500; any refusal closes the connection, since a body
        // would be left unread.
        refused = server_.check(request_);
      } catch (...) {
        refused = internal_error();
      }
      if (refused) {
        refused->close = true;
        return reply(std::move(*refused));
      }
    }
    const auto declared = parser_->content_length();
    // A declared length is judged before any body byte is read; a chunked body has none and meets
    // the limit set below, answered with 413 by refuse_bad_input.
    if (declared && *declared > server_.options.max_body_bytes) return refuse(413);
    if (parser_->is_done()) return handle();
    parser_->body_limit(server_.options.max_body_bytes);
    const auto expect = parser_->get()[http::field::expect];
    // The interim 100 goes out only after the check and the length passed, so a refused client is
    // never asked for its body.
    if (equals_ignoring_case(std::string_view(expect.data(), expect.size()), "100-continue")) {
      stream_.expires_after(server_.options.write_deadline);
      continue_.emplace(http::status::continue_, parser_->get().version());
      return http::async_write(stream_, *continue_,
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) return self->stream_.close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(server_.options.body_deadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (ec) return self->refuse_bad_input(ec);
                       self->handle();
                     });
  }

  // A read that failed: malformed or oversized input is answered; a silent, slow or gone client
  // is not.
  void refuse_bad_input(error_code ec) {
    if (ec == http::error::body_limit) return refuse(413);
    if (ec == http::error::header_limit) return refuse(431);
    // Only Beast's own parse errors get a 400; a message cut short or an ended stream means the
    // client left, and socket errors and timeouts close silently.
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return refuse(400);
    }
    stream_.close();
  }

  void handle() {
    request_.body = std::move(parser_->get().body());
    HttpResponse response;
    try {
      response = server_.handler(request_);
    } catch (...) {
      response = internal_error();
    }
    reply(std::move(response));
  }

  HttpResponse internal_error() const {
    HttpResponse response;
    response.status = 500;
    response.body = server_.options.internal_error_body;
    response.content_type = server_.options.internal_error_type;
    return response;
  }

  void refuse(int status) {
    HttpResponse response = server_.refusal(status);
    response.close = true;
    reply(std::move(response));
  }

  void reply(HttpResponse response) {
    // A request whose header was never parsed, as for 431, is answered in HTTP/1.1.
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    auto& out = response_.emplace();
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    if (!response.content_type.empty()) out.set(http::field::content_type, response.content_type);
    // insert keeps repeated names; a default header is added only when the response lacks that
    // field.
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    for (const auto& [name, value] : server_.options.default_headers) {
      if (out.find(name) == out.end()) out.set(name, value);
    }
    // Closes after this reply when the response asks, the client did not keep the connection
    // alive, or the server is stopping.
    close_after_ = response.close || !keep_alive_ || server_.stopping;
    const bool head = request_.method == "HEAD";
    if (head) {
      // A HEAD reply states the length of the body it would carry and sends none.
      out.content_length(response.body.size());
    } else {
      out.body() = std::move(response.body);
      out.prepare_payload();
    }
    out.keep_alive(!close_after_);
    stream_.expires_after(server_.options.write_deadline);
    http::async_write(stream_, out, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->stream_.close();
      if (self->close_after_) return self->linger();
      // Cleared so no headers, query or body carry over into the next request.
      self->request_ = {};
      self->read_header();
    });
  }

  void linger() {
    error_code ec;
    // Only sending is shut, so the client sees the reply end while its leftover bytes are still
    // read, for at most the shorter of LINGER and header_deadline.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::min(LINGER, server_.options.header_deadline));
    drain();
  }

  // Discards bytes until the client closes, a read fails or the deadline closes the stream.
  void drain() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->stream_.close();
                              self->drain();
                            });
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  // Members, because an async write reads its message until the handler runs.
  std::optional<http::response<http::string_body>> response_;
  HttpRequest request_;
  bool keep_alive_ = true;
  bool close_after_ = false;
  char drain_buffer_[4096];
};

// The callback's body, type and headers are used, but the status is forced back to the one
// refused.
HttpResponse HttpServer::Impl::refusal(int status) const {
  if (options.refusal) {
    HttpResponse response = options.refusal(status);
    response.status = status;
    return response;
  }
  HttpResponse response;
  response.status = status;
  response.body = plain_reason(status);
  return response;
}

void HttpServer::Impl::accept() {
  if (stopping) return;
  // Each connection gets a new strand, so sessions run in parallel across the pool while each
  // one's steps stay in order.
  acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    // A cancelled accept or a closed acceptor ends the loop without re-arming, letting the
    // io_context run out of work.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin on the error.
      accept_pause.expires_after(ACCEPT_PAUSE);
      accept_pause.async_wait([this](error_code) { accept(); });
      return;
    }
    // Over the limit, the socket is dropped unanswered as it goes out of scope, and accepting
    // continues.
    if (!stopping && connections < options.max_connections) {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      {
        std::lock_guard lock(sessions_mutex);
        sessions.emplace(session.get(), session);
      }
      // stop may have run close_all between the check above and the registration, missing this
      // session; ending it here covers that window.
      if (stopping) {
        session->end();
      } else {
        session->start();
      }
    }
    accept();
  });
}

void HttpServer::Impl::close_all() {
  // Runs on the acceptor's strand; cancelling the timer ends a pending retry at once, and that
  // retry then sees stopping.
  asio::post(acceptor.get_executor(), [this] {
    error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
  });
  // Sessions are gathered under the mutex and released after it is unlocked, since a Session
  // destructor takes the same mutex.
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [raw, weak] : sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (const auto& session : open) session->end();
}

HttpServer::HttpServer(Handler handler, HttpServerOptions options, HeaderCheck check)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options), std::move(check))) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string& host, int port) {
  // Fails for a port outside 0–65535 or when already bound; port 0 lets the system choose, read
  // back through port().
  if (port < 0 || port > 65535 || impl_->bound_port >= 0) return false;
  error_code ec;
  std::vector<tcp::endpoint> endpoints;
  // A literal address is used as is; anything else is resolved, and a failed resolution leaves no
  // endpoint, so bind returns false.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(impl_->ioc);
    for (const auto& entry : resolver.resolve(host, std::to_string(port), ec)) {
      endpoints.push_back(entry.endpoint());
    }
  }
  tcp::acceptor& acceptor = impl_->acceptor;
  for (const tcp::endpoint& endpoint : endpoints) {
    error_code step;
    acceptor.open(endpoint.protocol(), step);
    if (step) continue;
#ifdef _WIN32
    // Windows lets a second socket take a port in use unless the first one forbids it.
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive(true), step);
#else
    // Only lets a restarted server take its port back from connections still closing; a port
    // another socket listens on stays busy.
    acceptor.set_option(asio::socket_base::reuse_address(true), step);
#endif
    if (!step) acceptor.bind(endpoint, step);
    if (!step) acceptor.listen(asio::socket_base::max_listen_connections, step);
    if (!step) {
      impl_->bound_port = acceptor.local_endpoint(step).port();
      if (!step) return true;
    }
    error_code ignored;
    acceptor.close(ignored);
  }
  return false;
}

int HttpServer::port() const noexcept { return impl_->bound_port; }

bool HttpServer::run() {
  if (impl_->bound_port < 0) return false;
  if (impl_->stopping) return true;
  impl_->ioc.restart();
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->accept(); });
  impl_->is_running = true;
  std::vector<std::thread> pool;
  // The calling thread is one of options.threads; run returns once all of them run out of work,
  // after stop has closed the acceptor and every session has ended.
  for (int i = 1; i < impl_->options.threads; ++i) {
    pool.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
  impl_->ioc.run();
  for (std::thread& t : pool) t.join();
  impl_->is_running = false;
  return true;
}

void HttpServer::stop() {
  // Only the first call acts; stopping is never cleared, so a stopped server's run returns at
  // once.
  if (impl_->stopping.exchange(true)) return;
  impl_->close_all();
}

bool HttpServer::running() const noexcept { return impl_->is_running; }

}  // namespace pistaro::net
