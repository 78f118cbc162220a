#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace pistaro::web {

// A file of the page, compiled into the binary (see embed_assets.cmake).
struct EmbeddedAsset {
  std::string_view name;
  std::string_view content;
};

// Every embedded file, generated at build time.
std::span<const EmbeddedAsset> embedded_assets();
std::optional<EmbeddedAsset> find_asset(std::string_view name);
std::string_view content_type_for(std::string_view name);

}  // namespace pistaro::web
