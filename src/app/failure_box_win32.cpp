#include <windows.h>

#include "app/console.h"
#include "app/failure_notice.h"
#include "core/util/utf16_win32.h"

namespace pistaro {

void show_failure_box(const std::string& text) {
  // Started from a terminal, or with its streams taken by a caller, the line has been read.
  if (standard_error_is_seen()) return;
  const std::wstring body = utf8_to_utf16(text);
  const std::wstring title = utf8_to_utf16(FAILURE_BOX_TITLE);
  ::MessageBoxW(nullptr, body.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace pistaro
