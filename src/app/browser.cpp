/*
 * Accepts only http or https addresses, scheme in any letter case, that contain no control bytes.
 */
#include "app/browser.h"

#include <algorithm>
#include <cctype>

namespace pistaro {

bool is_browser_url(std::string_view url) {
  auto lower_starts = [url](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
  };
  if (!lower_starts("http://") && !lower_starts("https://")) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace pistaro
