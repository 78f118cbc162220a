// Text a user typed for a Steam profile -> parse_steam_url. Never fails; an identifier it finds
// is part of the address it gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/library/storage.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  const SteamProfile profile = parse_steam_url(fuzz::as_text(data, size));
  if (!profile.steam_id.empty() && profile.steam_url.find(profile.steam_id) == std::string::npos)
    std::abort();
  if (profile.steam_url.empty() && !profile.steam_id.empty()) std::abort();
  return 0;
}
