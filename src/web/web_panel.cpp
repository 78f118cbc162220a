#include "web/web_panel.h"

namespace pistaro::web {

// Placeholder until the web panel lands.
int run(const std::string&, int) { return 0; }

}  // namespace pistaro::web
