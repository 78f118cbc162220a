#include "web/web_panel.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <thread>

#include "core/settings/app_folders.h"
#include "core/settings/app_layout.h"
#include "core/settings/app_paths.h"
#include "web/panel_server.h"

namespace pistaro::web {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

// Installs SIGINT/SIGTERM handlers for its lifetime and puts the previous ones back.
class StopSignals {
 public:
  StopSignals() {
    stop_requested = 0;
    old_int_ = std::signal(SIGINT, request_stop);
    old_term_ = std::signal(SIGTERM, request_stop);
  }
  ~StopSignals() {
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*old_int_)(int);
  void (*old_term_)(int);
};

void report_failure(const std::string& host, int port, const std::string& reason) {
  std::cerr << "Não foi possível abrir o painel web em " << host << ':' << port << ": " << reason
            << '\n';
}

}  // namespace

int run_panel(const std::filesystem::path& library_root, const std::string& host, int port,
              const std::function<void()>& on_bound) {
  try {
    if (port < 1 || port > 65535) {
      report_failure(host, port, "a porta deve estar entre 1 e 65535.");
      return 1;
    }
    // The library's folders must exist and take files before the panel can list or import.
    if (const auto problem =
            prepare_lap_folder(AppLayout::of_library(library_root).library_laps())) {
      std::cerr << *problem << '\n';
      return 1;
    }
    WebPanel panel(library_root);
    if (!panel.bind(host, port)) {
      report_failure(host, port, "a porta está em uso ou o endereço não pode ser usado.");
      return 1;
    }
    StopSignals signals;
    if (on_bound) on_bound();
    // A signal handler may only set a flag; this thread turns the flag into a server stop.
    std::atomic<bool> served{false};
    std::thread watcher([&] {
      while (!served) {
        if (stop_requested) panel.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    panel.listen_after_bind();
    served = true;
    watcher.join();
    return 0;
  } catch (const std::exception& e) {
    report_failure(host, port, e.what());
    return 1;
  }
}

int run(const std::string& host, int port, const std::function<void()>& on_bound) {
  return run_panel(AppLayout::of_app(app_root()).library(), host, port, on_bound);
}

}  // namespace pistaro::web
