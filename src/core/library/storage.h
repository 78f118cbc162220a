#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/util/clock.h"

namespace pistaro {

class AppLayout;

inline constexpr std::string_view STEAM_COMMUNITY_HOST = "steamcommunity.com";

// A registry or lap file that cannot be read or does not fit its format.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Pilot {
  std::string id;
  std::string name;
  std::string steam_url;
  std::string steam_id;
  double created_at = wall_clock_now();
  std::string notes;

  bool operator==(const Pilot&) const = default;
};

struct LapSummary {
  std::string id;
  std::string pilot_id;
  std::string label;
  std::string track;
  std::string car;
  double lap_time_s = 0.0;
  double max_speed_kmh = 0.0;
  double created_at = 0.0;
  std::int64_t sample_count = 0;
  std::int64_t event_count = 0;
};

struct SteamProfile {
  std::string steam_url;
  std::string steam_id;
  bool operator==(const SteamProfile&) const = default;
};

struct PilotChanges {
  std::optional<std::string> name = {};
  std::optional<std::string> steam = {};
  std::optional<std::string> notes = {};
};

struct SaveLapOptions {
  std::string pilot_id = {};
  std::string label = {};
  std::optional<std::string> lap_id = {};
};

// A library lap: the listing's summary of its file and the lap document it holds.
struct StoredLap {
  LapSummary summary;
  LapData lap;
};

struct LapFilter {
  std::optional<std::string> pilot_id = {};
  std::optional<std::string> track = {};
  std::optional<std::string> car = {};
};

// The local lap library and pilot registry under one root folder. Keeps nothing in memory:
// every operation reads what it needs from disk and writes whole files.
class TelemetryStore {
 public:
  explicit TelemetryStore(std::filesystem::path root);

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& pilots_path() const noexcept { return pilots_path_; }
  const std::filesystem::path& laps_dir() const noexcept { return laps_dir_; }
  // The overlay's reference laps beside the library, which import_legacy_laps() takes in.
  const std::filesystem::path& reference_dir() const noexcept { return reference_dir_; }

  std::vector<Pilot> list_pilots() const;
  std::optional<Pilot> get_pilot(std::string_view pilot_id) const;
  Pilot create_pilot(std::string_view name, std::string_view steam = {},
                     std::string_view notes = {});
  std::optional<Pilot> update_pilot(std::string_view pilot_id, const PilotChanges& changes);
  bool delete_pilot(std::string_view pilot_id);
  // The registry's pilot of that name, compared as names are sorted (trimmed, Unicode lower
  // case); created when there is none. One step under the registry's lock, so two programs
  // that ask at once get the same pilot.
  Pilot find_or_create_pilot(std::string_view name);

  LapSummary save_lap(const LapData& lap, const SaveLapOptions& options = {});
  int import_legacy_laps(std::string_view default_pilot_id = {});
  std::vector<LapSummary> list_laps(const LapFilter& filter = {}) const;
  // Absent when no lap file has that id; throws StoreError when the file is unreadable.
  std::optional<LapData> get_lap(std::string_view lap_id) const;
  std::optional<StoredLap> get_stored_lap(std::string_view lap_id) const;
  // The summary alone: the file only has to be a JSON object, not a whole lap document.
  std::optional<LapSummary> get_lap_summary(std::string_view lap_id) const;
  bool delete_lap(std::string_view lap_id);
  std::optional<LapSummary> assign_lap_pilot(std::string_view lap_id, std::string_view pilot_id);

  // Ids of the form [A-Za-z0-9_-]{1,128}; anything else names no lap and never reaches the disk.
  static bool is_valid_lap_id(std::string_view lap_id) noexcept;
  static constexpr std::size_t MAX_LAP_ID_LENGTH = 128;

 private:
  explicit TelemetryStore(const AppLayout& layout);

  std::filesystem::path root_;
  std::filesystem::path pilots_path_;
  std::filesystem::path laps_dir_;
  std::filesystem::path reference_dir_;
};

// A fresh id: the first 12 hexadecimal digits of a random version 4 UUID.
std::string new_id();

SteamProfile parse_steam_url(std::optional<std::string_view> value);
// Whether a lap's label names the pilot of that name: the label's pilot part (before its first
// "·", or the whole label) is the name, compared as the registry compares names (trimmed, Unicode
// lower case). The library's own label of a lap without a pilot names nobody.
bool label_names_pilot(const LapSummary& lap, std::string_view name);
// "m:ss.mmm"; "--:--.---" for 0 and below.
std::string _format_time(double seconds);

}  // namespace pistaro
