/*
 * Looks up the compiled-in page files by exact name and picks each one's content type from the end
 * of its name.
 */
#include "site/site_assets.h"

#include <algorithm>

namespace pistaro::site {

std::optional<EmbeddedAsset> find_asset(std::string_view name) {
  const auto assets = embedded_assets();
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const EmbeddedAsset& a) { return a.name == name; });
  if (it == assets.end()) return std::nullopt;
  return *it;
}

// The ending is matched with case, so "logo.SVG" or an unknown ending falls through to
// application/octet-stream.
std::string_view asset_content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace pistaro::site
