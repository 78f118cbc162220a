#include "app/console.h"

namespace pistaro {

// Terminals here take the bytes as they come; the locale decides how they are shown.
void use_utf8_console() {}

}  // namespace pistaro
