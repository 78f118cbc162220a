#pragma once

namespace pistaro {

// The program writes UTF-8. On Windows this switches the console's output code page to UTF-8 for
// the life of the process (the old one comes back at exit); elsewhere it does nothing.
void use_utf8_console();

}  // namespace pistaro
