#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "web/static_assets.h"

namespace pistaro::site {

using EmbeddedAsset = web::EmbeddedAsset;

// The site's page files and the panel's modules it shares, compiled in (generated at build time
// by src/web/embed_assets.cmake).
std::span<const EmbeddedAsset> embedded_assets();
std::optional<EmbeddedAsset> find_asset(std::string_view name);
std::string_view asset_content_type(std::string_view name);

}  // namespace pistaro::site
