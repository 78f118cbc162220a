#include <windows.h>

#include <cstdlib>

#include "app/console.h"

namespace pistaro {
namespace {

UINT g_previous_output_cp = 0;

// The code page belongs to the console window, which outlives us (cmd.exe keeps it).
void restore_output_cp() { ::SetConsoleOutputCP(g_previous_output_cp); }

}  // namespace

void use_utf8_console() {
  const UINT current = ::GetConsoleOutputCP();
  // 0: no console (output redirected from a GUI parent); the bytes pass through unchanged.
  if (current == 0 || current == CP_UTF8) return;
  if (!::SetConsoleOutputCP(CP_UTF8)) return;
  g_previous_output_cp = current;
  std::atexit(restore_output_cp);
}

}  // namespace pistaro
