#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "app/console.h"
#include "core/util/utf16_win32.h"

namespace pistaro {

void init_console_utf8() { SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> process_arguments(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(utf16_to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace pistaro
