/*
 * Finds embedded page files by exact name, using a linear search over embedded_assets(). Maps a
 * file name's extension to the Content-Type the server sends with it.
 */
#include "web/static_assets.h"

#include <algorithm>

namespace pistaro::web {

std::optional<EmbeddedAsset> find_asset(std::string_view name) {
  const auto assets = embedded_assets();
  auto it = std::find_if(assets.begin(), assets.end(),
                         [&](const EmbeddedAsset& a) { return a.name == name; });
  if (it == assets.end()) return std::nullopt;
  // The result copies the two views only; its content still points into the embedded data.
  return *it;
}

std::string_view content_type_for(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) { return name.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".svg")) return "image/svg+xml";
  // Suffixes are matched case-sensitively, so "app.JS" falls through to this type.
  return "application/octet-stream";
}

}  // namespace pistaro::web
