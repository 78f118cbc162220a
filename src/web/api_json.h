#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_compare.h"
#include "core/analysis/lap_data.h"
#include "core/library/storage.h"
#include "core/session/upload_outbox.h"

namespace pistaro::web {

// JSON bodies of the panel's API, written through the program's JSON writer: compact, every
// character outside printable ASCII escaped, numbers that are not finite as null (browsers'
// JSON.parse knows no NaN).
std::string error_json(std::string_view message);
std::string pilot_json(const Pilot& pilot);
std::string pilots_json(const std::vector<Pilot>& pilots);
std::string summary_json(const LapSummary& summary);
std::string laps_json(const std::vector<LapSummary>& laps);
// One lap: its summary, its samples as columns (one array per channel) and its events.
std::string lap_detail_json(const LapSummary& summary, const LapData& lap);
// The upload state of each lap the outbox knows: {"uploads": {id: {"state", "reason"}}}, the
// state one of "enviado", "na fila", "falhou".
std::string uploads_json(const std::map<std::string, OutboxEntryState>& states);
std::string comparison_json(const LapSummary& a, const LapSummary& b, const LapComparison& cmp);

namespace detail {
void append_number(std::string& out, double value);
void append_key(std::string& out, std::string_view key);
}  // namespace detail

}  // namespace pistaro::web
