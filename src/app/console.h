#pragma once

#include <string>
#include <vector>

namespace pistaro {

// Makes the terminal show the program's UTF-8 output as written (Windows); nothing elsewhere.
// On Windows the program opens no console window of its own: started from a terminal, it writes
// to that terminal; streams the caller redirected to files or pipes stay where they are.
void init_console_utf8();

// Whether what goes to standard error reaches someone: a terminal, a file or a pipe. Not so for
// a Windows program started from the desktop (no console, no stream) or whose standard error is
// the null device. Settled by init_console_utf8; always true elsewhere.
bool standard_error_is_seen();

// The process's arguments without the program name, as UTF-8 text.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace pistaro
