#include "web/api_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/analysis/events.h"
#include "core/json/json_writer.h"

namespace pistaro::web {

namespace detail {

void append_number(std::string& out, double value) {
  if (std::isfinite(value)) {
    json::append_double(out, value);
  } else {
    out += "null";
  }
}

void append_key(std::string& out, std::string_view key) {
  json::append_string(out, key, true);
  out += ':';
}

}  // namespace detail

namespace {

using detail::append_key;
using detail::append_number;

void append_text(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  json::append_string(out, value, true);
}

void append_double_member(std::string& out, std::string_view key, double value) {
  append_key(out, key);
  append_number(out, value);
}

void append_int_member(std::string& out, std::string_view key, std::int64_t value) {
  append_key(out, key);
  out += std::to_string(value);
}

void append_optional_member(std::string& out, std::string_view key, std::optional<double> value) {
  append_key(out, key);
  if (value) {
    append_number(out, *value);
  } else {
    out += "null";
  }
}

// The corner's name and distances: the members every corner object starts with.
void append_corner_span(std::string& out, const Corner& c) {
  append_text(out, "name", c.name);
  out += ',';
  append_double_member(out, "start_m", c.start_m);
  out += ',';
  append_double_member(out, "apex_m", c.apex_m);
  out += ',';
  append_double_member(out, "end_m", c.end_m);
}

void append_incident_members(std::string& out, const Incident& x) {
  append_text(out, "kind", incident_kind_value(x.kind));
  out += ',';
  append_text(out, "label", incident_label(x.kind));
  out += ',';
  append_double_member(out, "start_m", x.start_m);
  out += ',';
  append_double_member(out, "end_m", x.end_m);
  out += ',';
  append_double_member(out, "speed_before_kmh", x.speed_before_kmh);
  out += ',';
  append_double_member(out, "min_speed_kmh", x.min_speed_kmh);
}

// {"reason", "text", "figure"} of a corner's verdict, or null.
void append_verdict(std::string& out, const std::optional<CornerVerdict>& verdict) {
  append_key(out, "verdict");
  if (!verdict) {
    out += "null";
    return;
  }
  out += '{';
  append_text(out, "reason", verdict_reason_value(verdict->reason));
  out += ',';
  append_text(out, "text", verdict->text);
  out += ',';
  append_double_member(out, "figure", verdict->figure);
  out += '}';
}

// An incident's label, or null.
void append_incident_mark(std::string& out, std::string_view key,
                          const std::optional<IncidentKind>& kind) {
  append_key(out, key);
  if (kind) {
    json::append_string(out, incident_label(*kind), true);
  } else {
    out += "null";
  }
}

void append_pilot(std::string& out, const Pilot& p) {
  out += '{';
  append_text(out, "id", p.id);
  out += ',';
  append_text(out, "name", p.name);
  out += ',';
  append_text(out, "steam_url", p.steam_url);
  out += ',';
  append_text(out, "steam_id", p.steam_id);
  out += ',';
  append_double_member(out, "created_at", p.created_at);
  out += ',';
  append_text(out, "notes", p.notes);
  out += '}';
}

// The summary's members without the braces, so the list can add its own.
void append_summary_members(std::string& out, const LapSummary& s) {
  append_text(out, "id", s.id);
  out += ',';
  append_text(out, "pilot_id", s.pilot_id);
  out += ',';
  append_text(out, "label", s.label);
  out += ',';
  append_text(out, "track", s.track);
  out += ',';
  append_text(out, "car", s.car);
  out += ',';
  append_double_member(out, "lap_time_s", s.lap_time_s);
  out += ',';
  append_double_member(out, "max_speed_kmh", s.max_speed_kmh);
  out += ',';
  append_double_member(out, "created_at", s.created_at);
  out += ',';
  append_int_member(out, "sample_count", s.sample_count);
  out += ',';
  append_int_member(out, "event_count", s.event_count);
}

void append_summary(std::string& out, const LapSummary& s) {
  out += '{';
  append_summary_members(out, s);
  out += '}';
}

template <typename Range, typename Get>
void append_column(std::string& out, std::string_view key, const Range& items, Get get) {
  append_key(out, key);
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_number(out, static_cast<double>(get(item)));
  }
  out += ']';
}

void append_array(std::string& out, std::string_view key, const std::vector<double>& values) {
  append_column(out, key, values, [](double v) { return v; });
}

}  // namespace

std::string uploads_json(const std::map<std::string, OutboxEntryState>& states) {
  std::string out = "{\"uploads\":{";
  bool first = true;
  for (const auto& [id, entry] : states) {
    const char* state = entry.state == OutboxState::SENT     ? "enviado"
                        : entry.state == OutboxState::FAILED ? "falhou"
                        : entry.state == OutboxState::QUEUED ? "na fila"
                                                             : nullptr;
    if (!state) continue;
    if (!first) out += ',';
    first = false;
    append_key(out, id);
    out += '{';
    append_text(out, "state", state);
    out += ',';
    append_text(out, "reason", entry.reason);
    out += '}';
  }
  out += "}}";
  return out;
}

std::string error_json(std::string_view message) {
  std::string out = "{";
  append_text(out, "error", message);
  out += '}';
  return out;
}

std::string pilot_json(const Pilot& pilot) {
  std::string out;
  append_pilot(out, pilot);
  return out;
}

std::string pilots_json(const std::vector<Pilot>& pilots) {
  std::string out = "{\"pilots\":[";
  for (std::size_t i = 0; i < pilots.size(); ++i) {
    if (i) out += ',';
    append_pilot(out, pilots[i]);
  }
  out += "]}";
  return out;
}

std::string summary_json(const LapSummary& summary) {
  std::string out;
  append_summary(out, summary);
  return out;
}

std::string laps_json(const std::vector<LapSummary>& laps, const std::vector<bool>& is_reference) {
  std::string out;
  out.reserve(64 + laps.size() * 320);
  out += "{\"laps\":[";
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (i) out += ',';
    out += '{';
    append_summary_members(out, laps[i]);
    out += ",\"is_reference\":";
    out += i < is_reference.size() && is_reference[i] ? "true" : "false";
    out += '}';
  }
  out += "]}";
  return out;
}

std::string lap_detail_json(const LapSummary& summary, const LapData& lap,
                            const LapCorners& lap_corners, const std::vector<Incident>& incidents) {
  const std::vector<Corner>& corners = lap_corners.corners;
  std::string out;
  out.reserve(256 + lap.samples.size() * 8 * 20 + lap.events.size() * 160);
  out += '{';
  append_key(out, "summary");
  append_summary(out, summary);
  out += ",\"samples\":{";
  const auto& s = lap.samples;
  append_column(out, "distance_m", s, [](const Sample& x) { return x.distance_m; });
  out += ',';
  append_column(out, "time_s", s, [](const Sample& x) { return x.time_s; });
  out += ',';
  append_column(out, "speed_kmh", s, [](const Sample& x) { return x.speed_kmh; });
  out += ',';
  append_column(out, "throttle", s, [](const Sample& x) { return x.throttle; });
  out += ',';
  append_column(out, "brake", s, [](const Sample& x) { return x.brake; });
  out += ',';
  append_column(out, "steering", s, [](const Sample& x) { return x.steering; });
  out += ',';
  append_column(out, "gear", s, [](const Sample& x) { return x.gear; });
  out += ',';
  append_column(out, "rpm", s, [](const Sample& x) { return x.rpm; });
  // The line of the track map, only for a lap that has one.
  if (std::any_of(s.begin(), s.end(), [](const Sample& x) { return x.position.has_value(); })) {
    constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
    out += ',';
    append_column(out, "x_m", s,
                  [](const Sample& x) { return x.position ? x.position->x_m : NONE; });
    out += ',';
    append_column(out, "z_m", s,
                  [](const Sample& x) { return x.position ? x.position->z_m : NONE; });
  }
  out += "},\"events\":[";
  for (std::size_t i = 0; i < lap.events.size(); ++i) {
    const PilotEvent& e = lap.events[i];
    if (i) out += ',';
    out += '{';
    append_text(out, "kind", event_kind_value(e.kind));
    out += ',';
    append_text(out, "label", event_label(e.kind));
    out += ',';
    append_double_member(out, "distance_m", e.distance_m);
    out += ',';
    append_double_member(out, "time_s", e.time_s);
    out += ',';
    append_double_member(out, "speed_kmh", e.speed_kmh);
    out += ',';
    append_double_member(out, "throttle", e.throttle);
    out += ',';
    append_double_member(out, "brake", e.brake);
    out += '}';
  }
  out += "],\"corners\":[";
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Corner& c = corners[i];
    if (i) out += ',';
    out += '{';
    append_corner_span(out, c);
    out += ',';
    append_double_member(out, "entry_speed_kmh", c.entry_speed_kmh);
    out += ',';
    append_double_member(out, "min_speed_kmh", c.min_speed_kmh);
    out += ',';
    append_double_member(out, "exit_speed_kmh", c.exit_speed_kmh);
    if (i < lap_corners.against_reference.size()) {
      const CornerComparison& row = lap_corners.against_reference[i];
      out += ',';
      append_double_member(out, "time_delta_s", row.time_delta_s);
      out += ',';
      append_verdict(out, row.verdict);
    }
    out += '}';
  }
  out += "],\"incidents\":[";
  for (std::size_t i = 0; i < incidents.size(); ++i) {
    if (i) out += ',';
    out += '{';
    append_incident_members(out, incidents[i]);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string comparison_json(const LapSummary& a, const LapSummary& b, const LapComparison& cmp,
                            const CornerTable& table) {
  const std::vector<CornerComparison>& corners = table.corners;
  std::string out;
  out.reserve(256 + cmp.distance_m.size() * 8 * 20);
  out += '{';
  append_key(out, "a");
  append_summary(out, a);
  out += ',';
  append_key(out, "b");
  append_summary(out, b);
  out += ',';
  append_double_member(out, "final_gap_s", cmp.final_gap_s);
  out += ',';
  append_array(out, "distance_m", cmp.distance_m);
  out += ',';
  append_array(out, "a_speed_kmh", cmp.a_speed_kmh);
  out += ',';
  append_array(out, "a_throttle", cmp.a_throttle);
  out += ',';
  append_array(out, "a_brake", cmp.a_brake);
  out += ',';
  append_array(out, "b_speed_kmh", cmp.b_speed_kmh);
  out += ',';
  append_array(out, "b_throttle", cmp.b_throttle);
  out += ',';
  append_array(out, "b_brake", cmp.b_brake);
  out += ',';
  append_array(out, "a_gear", cmp.a_gear);
  out += ',';
  append_array(out, "a_rpm", cmp.a_rpm);
  out += ',';
  append_array(out, "a_steering", cmp.a_steering);
  out += ',';
  append_array(out, "b_gear", cmp.b_gear);
  out += ',';
  append_array(out, "b_rpm", cmp.b_rpm);
  out += ',';
  append_array(out, "b_steering", cmp.b_steering);
  out += ',';
  append_array(out, "delta_s", cmp.delta_s);
  // The track map's line, only when the laps have one.
  if (!cmp.x_m.empty()) {
    out += ',';
    append_array(out, "x_m", cmp.x_m);
    out += ',';
    append_array(out, "z_m", cmp.z_m);
  }
  out += ",\"corners\":[";
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const CornerComparison& row = corners[i];
    if (i) out += ',';
    out += '{';
    append_corner_span(out, row.corner);
    out += ',';
    append_double_member(out, "time_delta_s", row.time_delta_s);
    out += ',';
    append_optional_member(out, "brake_point_diff_m", row.brake_point_diff_m);
    out += ',';
    append_double_member(out, "min_speed_diff_kmh", row.min_speed_diff_kmh);
    out += ',';
    append_optional_member(out, "throttle_on_diff_m", row.throttle_on_diff_m);
    out += ',';
    append_double_member(out, "exit_speed_diff_kmh", row.exit_speed_diff_kmh);
    out += ',';
    append_double_member(out, "coast_diff_s", row.coast_diff_s);
    out += ',';
    append_verdict(out, row.verdict);
    out += '}';
  }
  // The table's rows: they cover the compared distance and add up to final_gap_s.
  out += "],\"segments\":[";
  for (std::size_t i = 0; i < table.segments.size(); ++i) {
    const Segment& s = table.segments[i];
    if (i) out += ',';
    out += '{';
    append_text(out, "name", s.name);
    out += ',';
    append_double_member(out, "start_m", s.start_m);
    out += ',';
    append_double_member(out, "end_m", s.end_m);
    out += ',';
    append_double_member(out, "time_delta_s", s.time_delta_s);
    out += ',';
    append_optional_member(
        out, "corner_time_delta_s",
        s.corner ? std::optional<double>(corners[*s.corner].time_delta_s) : std::nullopt);
    out += ',';
    append_incident_mark(out, "incident_a", s.incident_a);
    out += ',';
    append_incident_mark(out, "incident_b", s.incident_b);
    out += '}';
  }
  out += "],\"incidents\":[";
  bool first = true;
  for (const auto& [lap, list] :
       {std::pair{"a", &table.incidents_a}, std::pair{"b", &table.incidents_b}}) {
    for (const Incident& x : *list) {
      if (!first) out += ',';
      first = false;
      out += '{';
      append_text(out, "lap", lap);
      out += ',';
      append_incident_members(out, x);
      out += '}';
    }
  }
  out += "]}";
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
  std::string out = "{";
  append_text(out, "track", track);
  out += ',';
  append_text(out, "car", car);
  out += ',';
  append_key(out, "pilot_id");
  if (pilot_id) {
    json::append_string(out, *pilot_id, true);
  } else {
    out += "null";
  }
  out += ',';
  append_int_member(out, "lap_count", static_cast<std::int64_t>(laps.size()));
  out += ",\"sectors\":[";
  for (std::size_t i = 0; i < best.sectors.size(); ++i) {
    const BestSector& s = best.sectors[i];
    if (i) out += ',';
    out += '{';
    append_text(out, "name", s.span.name);
    out += ',';
    append_double_member(out, "start_m", s.span.start_m);
    out += ',';
    append_double_member(out, "end_m", s.span.end_m);
    out += ',';
    append_double_member(out, "best_s", s.best_s);
    out += ',';
    append_text(out, "lap_id", laps[s.lap_index].id);
    out += ',';
    append_text(out, "lap_label", label_of(s.lap_index));
    out += '}';
  }
  out += "],";
  append_double_member(out, "theoretical_best_s", best.theoretical_best_s);
  out += ',';
  append_text(out, "fastest_lap_id", laps[best.fastest_index].id);
  out += ',';
  append_double_member(out, "fastest_lap_s", best.fastest_lap_s);
  out += ',';
  append_double_member(out, "gap_s", best.gap_s);
  out += '}';
  return out;
}

std::string reference_written_json(std::string_view track, std::string_view car,
                                   std::string_view file_name) {
  std::string out = "{\"ok\":true,";
  append_text(out, "track", track);
  out += ',';
  append_text(out, "car", car);
  out += ',';
  append_text(out, "file", file_name);
  out += '}';
  return out;
}

std::string league_leaderboard_json(std::string_view site_url, const Leaderboard& board) {
  std::string out = "{";
  append_text(out, "site", site_url);
  out += ',';
  append_text(out, "track", board.track);
  out += ',';
  append_text(out, "car", board.car);
  out += ",\"laps\":[";
  for (std::size_t i = 0; i < board.laps.size(); ++i) {
    const LeagueLap& lap = board.laps[i];
    if (i > 0) out += ',';
    out += '{';
    append_int_member(out, "id", lap.id);
    out += ',';
    append_text(out, "pilot", lap.pilot);
    out += ',';
    append_double_member(out, "lap_time_s", lap.lap_time_s);
    out += ',';
    append_double_member(out, "created_at", lap.created_at);
    out += ',';
    append_text(out, "url", lap.url);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace pistaro::web
