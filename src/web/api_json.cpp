#include "web/api_json.h"

#include <cmath>
#include <cstdint>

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

void append_summary(std::string& out, const LapSummary& s) {
  out += '{';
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

std::string laps_json(const std::vector<LapSummary>& laps) {
  std::string out;
  out.reserve(64 + laps.size() * 300);
  out += "{\"laps\":[";
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (i) out += ',';
    append_summary(out, laps[i]);
  }
  out += "]}";
  return out;
}

std::string lap_detail_json(const LapSummary& summary, const LapData& lap) {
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
  out += "]}";
  return out;
}

std::string comparison_json(const LapSummary& a, const LapSummary& b, const LapComparison& cmp) {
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
  append_array(out, "delta_s", cmp.delta_s);
  out += '}';
  return out;
}

}  // namespace pistaro::web
