#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"
#include "core/analysis/lap_data.h"
#include "core/analysis/theoretical_best.h"
#include "core/formats/lap_import.h"
#include "core/json/json_writer.h"
#include "core/league/league_client.h"
#include "core/league/upload_outbox.h"
#include "core/library/storage.h"

namespace pistaro::web {

// JSON bodies of the panel's API, written through the program's JSON writer: compact, every
// character outside printable ASCII escaped, numbers that are not finite as null (browsers'
// JSON.parse knows no NaN).
std::string error_json(std::string_view message);
std::string pilot_json(const Pilot& pilot);
std::string pilots_json(const std::vector<Pilot>& pilots);
std::string summary_json(const LapSummary& summary);
// The lap list; `is_reference[i]` tells whether laps[i] is its track and car's reference lap.
std::string laps_json(const std::vector<LapSummary>& laps, const std::vector<bool>& is_reference);
// One lap: its summary, its samples as columns (one array per channel; "x_m" and "z_m" too when
// the lap has positions, null where a sample has none), its events, its corners (with the time
// lost to the reference and the verdict when there is a reference) and its incidents (spins and
// offs).
std::string lap_detail_json(const LapSummary& summary, const LapData& lap,
                            const LapCorners& corners, const std::vector<Incident>& incidents = {});
// The upload state of each lap the outbox knows: {"uploads": {id: {"state", "reason"}}}, the
// state one of "enviado", "na fila", "falhou".
std::string uploads_json(const std::map<std::string, OutboxEntryState>& states);
// Two laps compared: the traces, the track's corners with b's differences, the segments whose
// times add up to final_gap_s, and each lap's incidents.
std::string comparison_json(const LapSummary& a, const LapSummary& b, const LapComparison& cmp,
                            const CornerTable& table);
// The theoretical best of a track and car; `laps` are the summaries of the laps it was built
// from, in the order given to theoretical_best().
std::string theoretical_best_json(std::string_view track, std::string_view car,
                                  const std::optional<std::string>& pilot_id,
                                  const std::vector<LapSummary>& laps, const TheoreticalBest& best);
// The answer to choosing a lap as the reference: the file's name only, never its folder.
std::string reference_written_json(std::string_view track, std::string_view car,
                                   std::string_view file_name);

// What a file to import holds, before the user confirms it: the format, the track, car and driver
// the file names ("" when it names none), the lap's time and samples and the label's notes.
std::string import_preview_json(const ImportedLap& imported);
// An imported lap: its summary under "lap", and "reference" with what the offer to the shelf did
// ("written", "kept_faster", "held_by_other_pair", or null when it was not offered).
std::string imported_lap_json(const ImportResult& result);

// A league's leaderboard of a track and car, as the site listed it, with the site's address:
// {"site", "track", "car", "laps": [{"id", "pilot", "lap_time_s", "created_at", "url"}]}.
std::string league_leaderboard_json(std::string_view site_url, const Leaderboard& board);

// A lap's track, car, time, top speed and creation time: the members the panel's summaries and
// the league site's laps share, in the order both give them.
void summary_figures(json::CompactWriter& w, const LapSummary& s);

// The theoretical best's form, which the panel and the league site share: track, car, the pilot
// chosen under `pilot_key` (null for all), lap_count, the sectors with what `sector_lap` writes
// of the lap each came from, theoretical_best_s, what `fastest_lap` writes, fastest_lap_s, gap_s.
// The two differ only in how they name a lap (by its index in the list the best was built from).
struct BestForm {
  using LapMembers = std::function<void(json::CompactWriter&, std::size_t lap_index)>;
  std::string_view track;
  std::string_view car;
  std::string_view pilot_key;
  std::optional<std::string> pilot;
  std::size_t lap_count = 0;
  LapMembers sector_lap;
  LapMembers fastest_lap;
};
std::string theoretical_best_text(const BestForm& form, const TheoreticalBest& best);

}  // namespace pistaro::web
