#pragma once

#include <string>
#include <vector>

namespace pistaro {

// Makes the terminal show the program's UTF-8 output as written (Windows); nothing elsewhere.
// On Windows the program opens no console window of its own: started from a terminal, it writes
// to that terminal; streams the caller redirected to files or pipes stay where they are.
void init_console_utf8();

// The process's arguments without the program name, as UTF-8 text.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace pistaro
