/*
 * Off Windows nothing needs setting up, standard error counts as seen, and the arguments are argv
 * past its first entry.
 */
#include "app/console.h"

namespace pistaro {

void init_console_utf8() {}

bool standard_error_is_seen() { return true; }

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace pistaro
