// The overlay and the web panel for builds without Qt (the Windows console build): both modes say
// so and fail, while the check mode works as usual.
#include <cstdio>

#include "overlay/run_overlay.h"
#include "web/web_panel.h"

namespace pistaro {
namespace {

int no_gui() {
  std::fputs("Esta versão não tem interface gráfica (overlay e painel web).\n", stderr);
  return 1;
}

}  // namespace

int run_overlay(const RunOverlayOptions& /*options*/) { return no_gui(); }

namespace web {
int run(const std::string& /*host*/, int /*port*/) { return no_gui(); }
}  // namespace web

}  // namespace pistaro
