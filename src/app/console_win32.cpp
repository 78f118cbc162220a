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

// The null device: a character device that is no console.
bool null_device(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

bool error_seen = true;

// A GUI-subsystem program gets no console; the one of the terminal it was started from is
// borrowed for the streams that the caller did not redirect. False when there is none to borrow.
bool attach_parent_console(bool out, bool err, bool in) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;  // started from Explorer: no terminal
  // Buffered as a console program's own streams are.
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
  if (in) std::freopen("CONIN$", "r", stdin);
  std::cout.clear();
  std::cerr.clear();
  std::cin.clear();
  return true;
}

}  // namespace

void init_console_utf8() {
  const bool out = missing(STD_OUTPUT_HANDLE);
  const bool err = missing(STD_ERROR_HANDLE);
  const bool in = missing(STD_INPUT_HANDLE);
  const bool attached = (out || err || in) && attach_parent_console(out, err, in);
  error_seen = err ? attached : !null_device(GetStdHandle(STD_ERROR_HANDLE));
  SetConsoleOutputCP(CP_UTF8);
}

bool standard_error_is_seen() { return error_seen; }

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
