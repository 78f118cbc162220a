#include <cstdio>

#include "app/gui_entries.h"
#include "app/pilot_dialog.h"
#include "web/web_panel.h"

namespace pistaro {

bool overlay_available() {
  // Without a display Qt would abort the process; say why and end instead.
  if (can_show_window()) return true;
  std::fputs("Nenhuma tela disponível para o overlay (defina DISPLAY ou WAYLAND_DISPLAY).\n",
             stderr);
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
