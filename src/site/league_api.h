#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "net/http_server.h"
#include "site/store/site_store.h"

namespace pistaro::site {

// One league as a request sees it: its store, its record, and its addresses.
struct LeagueContext {
  SiteStore& store;
  League league;
  std::string origin;  // "https://host" as the pilot reached the site
  std::string base;    // "/l/<token>"
  int best_lap_limit = 30;

  std::string lap_url(std::int64_t id) const;
};

// The JSON API under <base>/api/: `rest` are the path's segments after "api".
net::HttpResponse league_api(const LeagueContext& league, const net::HttpRequest& request,
                             std::span<const std::string> rest);

}  // namespace pistaro::site
