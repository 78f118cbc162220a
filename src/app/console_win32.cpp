#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "app/console.h"
#include "core/util/utf16_win32.h"

namespace pistaro {

namespace {

bool missing(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// A GUI-subsystem program gets no console; the one of the terminal it was started from is
// borrowed for the streams that the caller did not redirect.
void attach_parent_console() {
  const bool out = missing(STD_OUTPUT_HANDLE);
  const bool err = missing(STD_ERROR_HANDLE);
  const bool in = missing(STD_INPUT_HANDLE);
  if (!out && !err && !in) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: no terminal
  // Buffered as a console program's own streams are.
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
  if (in) std::freopen("CONIN$", "r", stdin);
  std::cout.clear();
  std::cerr.clear();
  std::cin.clear();
}

}  // namespace

void init_console_utf8() {
  attach_parent_console();
  SetConsoleOutputCP(CP_UTF8);
}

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
