#pragma once

#include <string>
#include <vector>

namespace pistaro {

// Makes the console show the program's UTF-8 output as written (Windows); nothing elsewhere.
void init_console_utf8();

// The process's arguments without the program name, as UTF-8 text.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace pistaro
