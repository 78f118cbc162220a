// pistaro-site: the league site every lap is posted to.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "net/http_server.h"
#include "site/site_command_line.h"
#include "site/site_handler.h"
#include "site/site_http.h"
#include "site/store/site_store.h"

namespace {

using namespace pistaro::site;

int create_league(SiteStore& store, const SiteCommandLine& cl) {
  const NewLeague created = store.create_league(*cl.new_league);
  std::cout << "Liga criada: " << created.league.name << "\n"
            << "Endereço (o --site dos pilotos): " << site_origin(cl) << "/l/" << created.token
            << "\n"
            << "Token de administração (guarde-o; não será mostrado de novo): "
            << created.admin_token << std::endl;
  return 0;
}

int serve(SiteStore& store, const SiteCommandLine& cl) {
  SiteOptions options;
  options.public_url = cl.public_url;
  options.trust_proxy = cl.trust_proxy;
  options.listen_origin = site_origin(cl);
  SiteHandler handler(store, options);

  const pistaro::net::HttpServerOptions server_options = site_server_options();
  pistaro::net::HttpServer server(
      [&](const pistaro::net::HttpRequest& r) { return handler.handle(r); }, server_options,
      [&](const pistaro::net::HttpRequest& r) { return handler.check(r); });
  if (!server.bind(cl.host, cl.port)) {
    std::cerr << "pistaro-site: não foi possível escutar em " << cl.host << ":" << cl.port
              << " (porta ocupada ou endereço inválido)" << std::endl;
    return 1;
  }
  std::cout << "pistaro-site: servindo em http://" << cl.host << ":" << server.port()
            << (cl.public_url.empty() ? "" : " (público: " + cl.public_url + ")")
            << "; Ctrl+C encerra" << std::endl;

  // Ctrl+C and SIGTERM end the serving; they are taken by one thread that waits for them, so
  // no handler runs inside the server's threads.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stops, &signal);
    server.stop();
  });
  const bool ok = server.run();
  // A stop that came from elsewhere: wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = parse_site_command_line(args);
  if (std::holds_alternative<CommandLineHelp>(parsed)) {
    std::cout << site_help();
    return 0;
  }
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    std::cerr << site_usage() << "\npistaro-site: erro: " << error->message << std::endl;
    return 2;
  }
  const SiteCommandLine& cl = std::get<SiteCommandLine>(parsed);

  // Blocked before any thread starts, so every thread inherits the mask and only the waiter
  // takes them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    const auto store = SiteStore::open(cl.database, cl.data);
    return cl.new_league ? create_league(*store, cl) : serve(*store, cl);
  } catch (const StoreError& e) {
    std::cerr << "pistaro-site: erro no armazenamento: " << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "pistaro-site: erro: " << e.what() << std::endl;
    return 1;
  }
}
