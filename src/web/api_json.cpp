/*
 * Turns domain values into the web API's compact JSON text. Each public function writes into a
 * fresh string through a CompactWriter, chaining begin and end calls that must pair up. The
 * helpers in the anonymous namespace write groups of members without braces, so a single object
 * and a list of them share one layout. Sample and comparison traces are written as flat arrays of
 * numbers, one array per field, not as one object per sample.
 */
#include "web/api_json.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/analysis/events.h"
#include "core/json/json_writer.h"

namespace pistaro::web {

namespace {

using json::CompactWriter;

// The corner's name and distances: the members every corner object starts with.
void corner_span(CompactWriter& w, const Corner& c) {
  // Writes members only: the caller has opened the object and adds the corner's other fields after
  // these.
  w.fields({{"name", c.name}, {"start_m", c.start_m}, {"apex_m", c.apex_m}, {"end_m", c.end_m}});
}

// kind carries the machine value and label the text shown for it, both taken from the same enum.
void incident_members(CompactWriter& w, const Incident& x) {
  w.fields({{"kind", incident_kind_value(x.kind)},
            {"label", incident_label(x.kind)},
            {"start_m", x.start_m},
            {"end_m", x.end_m},
            {"speed_before_kmh", x.speed_before_kmh},
            {"min_speed_kmh", x.min_speed_kmh}});
}

// {"reason", "text", "figure"} of a corner's verdict, or null.
void verdict_member(CompactWriter& w, const std::optional<CornerVerdict>& verdict) {
  // The key is always written, so a corner without a verdict still has verdict: null.
  w.key("verdict");
  if (!verdict) {
    w.null();
    return;
  }
  w.object({{"reason", verdict_reason_value(verdict->reason)},
            {"text", verdict->text},
            {"figure", verdict->figure}});
}

// An incident's label, or null.
void incident_mark(CompactWriter& w, std::string_view key,
                   const std::optional<IncidentKind>& kind) {
  w.key(key);
  if (kind)
    w.string(incident_label(*kind));
  else
    w.null();
}

// Used for single and listed pilots alike, so both have the same members.
void pilot_object(CompactWriter& w, const Pilot& p) {
  w.object({{"id", p.id},
            {"name", p.name},
            {"steam_url", p.steam_url},
            {"steam_id", p.steam_id},
            {"created_at", p.created_at},
            {"notes", p.notes}});
}

// The summary's members without the braces, so the list can add its own.
void summary_members(CompactWriter& w, const LapSummary& s) {
  // Layout: id, pilot_id, label, then the shared figures, then the counts; laps_json appends
  // is_reference after these before closing the object.
  w.fields({{"id", s.id}, {"pilot_id", s.pilot_id}, {"label", s.label}});
  summary_figures(w, s);
  w.fields({{"sample_count", s.sample_count}, {"event_count", s.event_count}});
}

void summary_object(CompactWriter& w, const LapSummary& s) {
  w.begin_object();
  summary_members(w, s);
  w.end_object();
}

// Writes one key and an array holding get(item) for each item, each converted to double, so
// integer fields such as gear also come out as plain numbers.
template <typename Range, typename Get>
void column(CompactWriter& w, std::string_view key, const Range& items, Get get) {
  w.key(key).begin_array();
  for (const auto& item : items) w.number(static_cast<double>(get(item)));
  w.end_array();
}

void array(CompactWriter& w, std::string_view key, const std::vector<double>& values) {
  column(w, key, values, [](double v) { return v; });
}

}  // namespace

void summary_figures(CompactWriter& w, const LapSummary& s) {
  w.fields({{"track", s.track},
            {"car", s.car},
            {"lap_time_s", s.lap_time_s},
            {"max_speed_kmh", s.max_speed_kmh},
            {"created_at", s.created_at}});
}

// The form holds what differs between callers: the name of the pilot key and two callbacks that
// write which lap a sector and the fastest lap came from. Member order: track, car, pilot,
// lap_count, sectors, theoretical_best_s, the fastest-lap members, fastest_lap_s, gap_s.
std::string theoretical_best_text(const BestForm& form, const TheoreticalBest& best) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().fields({{"track", form.track}, {"car", form.car}});
  w.key(form.pilot_key).string_or_null(form.pilot);
  w.fields({{"lap_count", static_cast<std::int64_t>(form.lap_count)}});
  w.key("sectors").begin_array();
  for (const BestSector& s : best.sectors) {
    w.begin_object().fields({{"name", s.span.name},
                             {"start_m", s.span.start_m},
                             {"end_m", s.span.end_m},
                             {"best_s", s.best_s}});
    form.sector_lap(w, s.lap_index);
    w.end_object();
  }
  w.end_array().fields({{"theoretical_best_s", best.theoretical_best_s}});
  form.fastest_lap(w, best.fastest_index);
  w.fields({{"fastest_lap_s", best.fastest_lap_s}, {"gap_s", best.gap_s}}).end_object();
  return out;
}

// Entries follow the map's key order; any state other than the three named ones is left out of the
// object.
std::string uploads_json(const std::map<std::string, OutboxEntryState>& states) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().key("uploads").begin_object();
  for (const auto& [id, entry] : states) {
    const char* state = entry.state == OutboxState::SENT     ? "enviado"
                        : entry.state == OutboxState::FAILED ? "falhou"
                        : entry.state == OutboxState::QUEUED ? "na fila"
                                                             : nullptr;
    if (!state) continue;
    w.key(id).object({{"state", state}, {"reason", entry.reason}});
  }
  w.end_object().end_object();
  return out;
}

std::string error_json(std::string_view message) {
  std::string out;
  CompactWriter(out).object({{"error", message}});
  return out;
}

std::string pilot_json(const Pilot& pilot) {
  std::string out;
  CompactWriter w(out);
  pilot_object(w, pilot);
  return out;
}

std::string pilots_json(const std::vector<Pilot>& pilots) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().key("pilots").begin_array();
  for (const Pilot& p : pilots) pilot_object(w, p);
  w.end_array().end_object();
  return out;
}

std::string summary_json(const LapSummary& summary) {
  std::string out;
  CompactWriter w(out);
  summary_object(w, summary);
  return out;
}

std::string laps_json(const std::vector<LapSummary>& laps, const std::vector<bool>& is_reference) {
  std::string out;
  // A capacity guess of about 320 bytes per lap; a longer output simply grows the string.
  out.reserve(64 + laps.size() * 320);
  CompactWriter w(out);
  w.begin_object().key("laps").begin_array();
  for (std::size_t i = 0; i < laps.size(); ++i) {
    w.begin_object();
    summary_members(w, laps[i]);
    // A lap past the end of is_reference counts as not a reference.
    w.fields({{"is_reference", i < is_reference.size() && is_reference[i]}}).end_object();
  }
  w.end_array().end_object();
  return out;
}

std::string lap_detail_json(const LapSummary& summary, const LapData& lap,
                            const LapCorners& lap_corners, const std::vector<Incident>& incidents) {
  const std::vector<Corner>& corners = lap_corners.corners;
  std::string out;
  // Sized for eight columns of about 20 bytes per sample and about 160 bytes per event.
  out.reserve(256 + lap.samples.size() * 8 * 20 + lap.events.size() * 160);
  CompactWriter w(out);
  w.begin_object().key("summary");
  summary_object(w, summary);
  w.key("samples").begin_object();
  const auto& s = lap.samples;
  column(w, "distance_m", s, [](const Sample& x) { return x.distance_m; });
  column(w, "time_s", s, [](const Sample& x) { return x.time_s; });
  column(w, "speed_kmh", s, [](const Sample& x) { return x.speed_kmh; });
  column(w, "throttle", s, [](const Sample& x) { return x.throttle; });
  column(w, "brake", s, [](const Sample& x) { return x.brake; });
  column(w, "steering", s, [](const Sample& x) { return x.steering; });
  column(w, "gear", s, [](const Sample& x) { return x.gear; });
  column(w, "rpm", s, [](const Sample& x) { return x.rpm; });
  // The line of the track map, only for a lap that has one (null where a sample has none).
  if (std::any_of(s.begin(), s.end(), [](const Sample& x) { return x.position.has_value(); })) {
    // Both columns are written for every sample, with NaN where a sample has no position, so they
    // stay aligned with distance_m.
    constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
    column(w, "x_m", s, [](const Sample& x) { return x.position ? x.position->x_m : NONE; });
    column(w, "z_m", s, [](const Sample& x) { return x.position ? x.position->z_m : NONE; });
  }
  w.end_object().key("events").begin_array();
  for (const PilotEvent& e : lap.events) {
    w.object({{"kind", event_kind_value(e.kind)},
              {"label", event_label(e.kind)},
              {"distance_m", e.distance_m},
              {"time_s", e.time_s},
              {"speed_kmh", e.speed_kmh},
              {"throttle", e.throttle},
              {"brake", e.brake}});
  }
  w.end_array().key("corners").begin_array();
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Corner& c = corners[i];
    w.begin_object();
    corner_span(w, c);
    w.fields({{"entry_speed_kmh", c.entry_speed_kmh},
              {"min_speed_kmh", c.min_speed_kmh},
              {"exit_speed_kmh", c.exit_speed_kmh}});
    // Against the reference: the time the lap lost at the corner, and why.
    if (i < lap_corners.against_reference.size()) {
      const CornerComparison& row = lap_corners.against_reference[i];
      w.fields({{"time_delta_s", row.time_delta_s}});
      verdict_member(w, row.verdict);
    }
    w.end_object();
  }
  w.end_array().key("incidents").begin_array();
  for (const Incident& x : incidents) {
    w.begin_object();
    incident_members(w, x);
    w.end_object();
  }
  w.end_array().end_object();
  return out;
}

std::string comparison_json(const LapSummary& a, const LapSummary& b, const LapComparison& cmp,
                            const CornerTable& table) {
  const std::vector<CornerComparison>& corners = table.corners;
  std::string out;
  out.reserve(256 + cmp.distance_m.size() * 8 * 20);
  CompactWriter w(out);
  w.begin_object().key("a");
  summary_object(w, a);
  w.key("b");
  summary_object(w, b);
  w.fields({{"final_gap_s", cmp.final_gap_s}});
  // The keys are written in this order; the pointers avoid copying each vector.
  const std::pair<const char*, const std::vector<double>*> traces[] = {
      {"distance_m", &cmp.distance_m},
      {"a_speed_kmh", &cmp.a_speed_kmh},
      {"a_throttle", &cmp.a_throttle},
      {"a_brake", &cmp.a_brake},
      {"b_speed_kmh", &cmp.b_speed_kmh},
      {"b_throttle", &cmp.b_throttle},
      {"b_brake", &cmp.b_brake},
      {"a_gear", &cmp.a_gear},
      {"a_rpm", &cmp.a_rpm},
      {"a_steering", &cmp.a_steering},
      {"b_gear", &cmp.b_gear},
      {"b_rpm", &cmp.b_rpm},
      {"b_steering", &cmp.b_steering},
      {"delta_s", &cmp.delta_s}};
  for (const auto& [key, values] : traces) array(w, key, *values);
  // The track map's line, only when the laps have one.
  if (!cmp.x_m.empty()) {
    array(w, "x_m", cmp.x_m);
    array(w, "z_m", cmp.z_m);
  }
  w.key("corners").begin_array();
  for (const CornerComparison& row : corners) {
    w.begin_object();
    corner_span(w, row.corner);
    w.fields({{"time_delta_s", row.time_delta_s},
              {"brake_point_diff_m", row.brake_point_diff_m},
              {"min_speed_diff_kmh", row.min_speed_diff_kmh},
              {"throttle_on_diff_m", row.throttle_on_diff_m},
              {"exit_speed_diff_kmh", row.exit_speed_diff_kmh},
              {"coast_diff_s", row.coast_diff_s}});
    verdict_member(w, row.verdict);
    w.end_object();
  }
  // The table's rows: they cover the compared distance and add up to final_gap_s.
  w.end_array().key("segments").begin_array();
  for (const Segment& s : table.segments) {
    // s.corner is an index into table.corners; a segment outside any corner gets null.
    const std::optional<double> corner_delta =
        s.corner ? std::optional<double>(corners[*s.corner].time_delta_s) : std::nullopt;
    w.begin_object().fields({{"name", s.name},
                             {"start_m", s.start_m},
                             {"end_m", s.end_m},
                             {"time_delta_s", s.time_delta_s},
                             {"corner_time_delta_s", corner_delta}});
    incident_mark(w, "incident_a", s.incident_a);
    incident_mark(w, "incident_b", s.incident_b);
    w.end_object();
  }
  w.end_array().key("incidents").begin_array();
  // Lap a's incidents come first, then lap b's, each tagged with its lap.
  for (const auto& [lap, list] :
       {std::pair{"a", &table.incidents_a}, std::pair{"b", &table.incidents_b}}) {
    for (const Incident& x : *list) {
      w.begin_object().fields({{"lap", lap}});
      incident_members(w, x);
      w.end_object();
    }
  }
  w.end_array().end_object();
  return out;
}

std::string theoretical_best_json(std::string_view track, std::string_view car,
                                  const std::optional<std::string>& pilot_id,
                                  const std::vector<LapSummary>& laps,
                                  const TheoreticalBest& best) {
  // A lap without a label is named by its time, as the library names it.
  const auto label_of = [&](std::size_t i) {
    return laps[i].label.empty() ? _format_time(laps[i].lap_time_s) : laps[i].label;
  };
  // Each sector names its lap by id and label; the fastest lap is named by id alone.
  const auto sector_lap = [&](CompactWriter& w, std::size_t i) {
    w.fields({{"lap_id", laps[i].id}, {"lap_label", label_of(i)}});
  };
  const auto fastest_lap = [&](CompactWriter& w, std::size_t i) {
    w.fields({{"fastest_lap_id", laps[i].id}});
  };
  // In this layout the pilot member is named pilot_id.
  return theoretical_best_text(
      {track, car, "pilot_id", pilot_id, laps.size(), sector_lap, fastest_lap}, best);
}

std::string reference_written_json(std::string_view track, std::string_view car,
                                   std::string_view file_name) {
  std::string out;
  CompactWriter(out).object({{"ok", true}, {"track", track}, {"car", car}, {"file", file_name}});
  return out;
}

std::string import_preview_json(const ImportedLap& imported) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().fields(
      {{"format", imported.format_name},
       {"track", imported.lap.track},
       {"car", imported.lap.car},
       {"driver", imported.driver},
       {"lap_time_s", imported.lap.lap_time_s},
       {"sample_count", static_cast<std::int64_t>(imported.lap.samples.size())}});
  w.key("notes").begin_array();
  for (const std::string& note : imported.notes) w.string(note);
  w.end_array().end_object();
  return out;
}

std::string imported_lap_json(const ImportResult& result) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().key("lap");
  summary_object(w, result.summary);
  w.key("reference");
  // An empty value writes null; otherwise one of three fixed strings, one per ShelfWrite case.
  if (!result.reference) {
    w.null();
  } else {
    switch (*result.reference) {
      case ShelfWrite::written:
        w.string("written");
        break;
      case ShelfWrite::kept_faster:
        w.string("kept_faster");
        break;
      case ShelfWrite::held_by_other_pair:
        w.string("held_by_other_pair");
        break;
    }
  }
  w.end_object();
  return out;
}

// The site's address heads the object, and each lap also carries its own url.
std::string league_leaderboard_json(std::string_view site_url, const Leaderboard& board) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().fields({{"site", site_url}, {"track", board.track}, {"car", board.car}});
  w.key("laps").begin_array();
  for (const LeagueLap& lap : board.laps) {
    w.object({{"id", lap.id},
              {"pilot", lap.pilot},
              {"lap_time_s", lap.lap_time_s},
              {"created_at", lap.created_at},
              {"url", lap.url}});
  }
  w.end_array().end_object();
  return out;
}

}  // namespace pistaro::web
