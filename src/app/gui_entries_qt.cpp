/*
 * Lets the overlay start only when a window can be shown, otherwise writing the reason on standard
 * error and giving status 1; the web panel goes straight to web::run.
 */
#include <cstdio>

#include "app/gui_entries.h"
#include "app/pilot_dialog.h"
#include "web/web_panel.h"

namespace pistaro {

std::optional<std::string> overlay_unavailable_reason() {
  // Without a display Qt would abort the process; say why and end instead.
  if (can_show_window()) return std::nullopt;
  return "Nenhuma tela disponível para o overlay (defina DISPLAY ou WAYLAND_DISPLAY).";
}

bool overlay_available() {
  const std::optional<std::string> why = overlay_unavailable_reason();
  if (!why) return true;
  // The reason carries no line end of its own, so one is added here.
  std::fputs((*why + "\n").c_str(), stderr);
  return false;
}

int start_overlay(const RunOverlayOptions& options) {
  if (!overlay_available()) return 1;
  return run_overlay(options);
}

int start_web_panel(const std::string& host, int port, const std::function<void()>& on_bound) {
  return web::run(host, port, on_bound);
}

}  // namespace pistaro
