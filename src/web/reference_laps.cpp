/*
 * Tells which library laps are the reference for their track and car, and makes a lap the
 * reference. identity_for keeps one cache entry per track and car pair, holding the shelf's stamp
 * and the identity read with it, and loads again only when the stamp is missing or has changed.
 * is_reference and marks compare a lap summary against that identity. choose writes through the
 * shelf and leaves the cache to notice the new stamp.
 */
#include "web/reference_laps.h"

#include <memory>
#include <stdexcept>

namespace pistaro::web {

std::optional<ReferenceLaps::Identity> ReferenceLaps::identity_for(const std::string& track,
                                                                   const std::string& car) {
  const std::optional<ReferenceStamp> stamp = shelf_.stamp(track, car);
  auto key = std::make_pair(track, car);
  auto it = entries_.find(key);
  // The cached identity is reused only when the shelf reports a stamp and it equals the stored
  // one; with no stamp, every call loads the file again.
  if (it != entries_.end() && stamp && it->second.stamp == stamp) return it->second.identity;
  Entry fresh;
  const StoredReference stored = shelf_.load(track, car);
  // The entry keeps the stamp that came with the load itself, so the identity and its stamp
  // describe the same read of the file.
  fresh.stamp = stored.stamp;
  // With no lap loaded, the identity stays empty and is cached that way, so every lap of the pair
  // compares false until the stamp changes.
  if (stored.lap) {
    fresh.identity = Identity{stored.lap->lap_time_s, stored.lap->created_at,
                              static_cast<std::int64_t>(stored.lap->samples.size())};
  }
  return entries_.insert_or_assign(std::move(key), std::move(fresh)).first->second.identity;
}

// The doubles are compared exactly; an empty identity matches no lap.
bool ReferenceLaps::same_lap(const std::optional<Identity>& id, const LapSummary& lap) {
  return id && id->lap_time_s == lap.lap_time_s && id->created_at == lap.created_at &&
         id->sample_count == lap.sample_count;
}

bool ReferenceLaps::is_reference(const LapSummary& lap) {
  return same_lap(identity_for(lap.track, lap.car), lap);
}

std::vector<bool> ReferenceLaps::marks(const std::vector<LapSummary>& laps) {
  // Keys are views into `laps`, which outlives the loop; ten laps of one track and car make a
  // single identity_for call.
  std::map<std::pair<std::string_view, std::string_view>, std::optional<Identity>> seen;
  std::vector<bool> out(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const auto key = std::pair<std::string_view, std::string_view>(laps[i].track, laps[i].car);
    auto it = seen.find(key);
    if (it == seen.end()) it = seen.emplace(key, identity_for(laps[i].track, laps[i].car)).first;
    out[i] = same_lap(it->second, laps[i]);
  }
  return out;
}

std::string ReferenceLaps::choose(const LapData& lap) {
  // Only the held_by_other_pair result is turned into an exception here.
  if (shelf_.keep(std::make_shared<const LapData>(lap)) == ShelfWrite::held_by_other_pair) {
    throw std::runtime_error("o arquivo de refer\u00eancia deste nome guarda outra pista e carro");
  }
  // The name is derived from track and car, not read back from the write.
  return ReferenceShelf::file_name(lap.track, lap.car);
}

}  // namespace pistaro::web
