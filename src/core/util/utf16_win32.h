/*
 * Converts between UTF-8 and UTF-16 in two passes: a first call with no buffer returns the length
 * needed, and a second fills a string of exactly that length.
 */
#pragma once

// Text between UTF-8, the program's own, and the UTF-16 of the Windows API.
#include "core/util/windows_api.h"

#include <string>
#include <string_view>

namespace pistaro {

inline std::wstring utf8_to_utf16(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed first call gives n = 0 and so an empty result.
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace pistaro
