#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "app/browser.h"
#include "core/util/utf16_win32.h"

namespace pistaro {

bool open_in_browser(const std::string& url) {
  if (!is_browser_url(url)) return false;
  const std::wstring wide = utf8_to_utf16(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;  // values up to 32 are error codes
}

}  // namespace pistaro
