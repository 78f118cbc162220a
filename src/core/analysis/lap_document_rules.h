#pragma once

// The reading rules of the lap document, written once over a small node interface so that the
// RapidJSON tree and the simdjson tree are read by the very same code.
//
// A Node offers: kind(), number(double&) (a JSON number as a double, false for anything else),
// as_bool(), as_int64(), as_uint64(), as_double() (for the kind it has),
// as_string(), size() (of an array), each_member(f(std::string_view key, Node)) and
// each_element(f(Node)).

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/util/clock.h"

namespace pistaro::lap_document_detail {

enum class NodeKind { Null, Bool, Int64, Uint64, Double, String, Array, Object };

// Throws with the message "unreadable lap document: " and the parts.
[[noreturn]] inline void unreadable(std::string_view a, std::string_view b = {},
                                    std::string_view c = {}) {
  std::string message = "unreadable lap document: ";
  message.append(a).append(b).append(c);
  throw LapDocumentError(message);
}

// A JSON number as a double; nothing else.
template <class Node>
std::optional<double> plain_number(const Node& n) {
  double value;
  if (!n.number(value)) return std::nullopt;
  return value;
}

// Key comparison, inline: member names are short and compared once per member.
inline bool same_key(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The document's number conversion: numbers, true/false and strings holding a number.
template <class Node>
double converted_number(const Node& n, std::string_view where) {
  std::optional<double> value = plain_number(n);
  if (!value) {
    if (n.kind() == NodeKind::Bool)
      value = n.as_bool() ? 1.0 : 0.0;
    else if (n.kind() == NodeKind::String)
      value = json::string_to_number(n.as_string());
  }
  if (!value) unreadable(where, " is not a number");
  return *value;
}

// Sample members are taken without conversion: they must be JSON numbers, and the gear a whole
// number that fits in 64 bits.
template <class Node>
double sample_number(const Node& n, std::string_view where) {
  const auto value = plain_number(n);
  if (!value) unreadable(where, " is not a number");
  return *value;
}

template <class Node>
std::int64_t sample_gear(const Node& n) {
  switch (n.kind()) {
    case NodeKind::Int64:
      return n.as_int64();
    case NodeKind::Double: {
      const double d = n.as_double();
      // 2^63 is the first double beyond the range of int64.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<std::int64_t>(d);
      break;
    }
    default:
      break;
  }
  unreadable("sample gear is not a whole number");
}

// The eight members every sample has, then the two of its position, which a sample has both of
// or neither.
inline constexpr int SAMPLE_MEMBERS = 8;
inline constexpr int SAMPLE_KEY_COUNT = 10;
inline constexpr std::string_view SAMPLE_KEYS[SAMPLE_KEY_COUNT] = {
    "distance_m", "time_s", "speed_kmh", "throttle", "brake",
    "steering",   "gear",   "rpm",       "x_m",      "z_m"};
inline constexpr std::string_view EVENT_NUMBER_KEYS[5] = {"distance_m", "time_s", "speed_kmh",
                                                          "throttle", "brake"};
inline constexpr std::string_view EVENT_NUMBER_NAMES[5] = {
    "event distance_m", "event time_s", "event speed_kmh", "event throttle", "event brake"};

template <class Node>
Sample read_sample(const Node& n) {
  if (n.kind() != NodeKind::Object) unreadable("a sample is not an object");
  std::optional<Node> values[SAMPLE_KEY_COUNT];
  int position = 0;
  n.each_member([&](std::string_view key, const Node& value) {
    // Members usually come in the written order: try the expected key first.
    const int expected = position++;
    if (expected < SAMPLE_KEY_COUNT && same_key(key, SAMPLE_KEYS[expected])) {
      values[expected] = value;
      return;
    }
    for (int i = 0; i < SAMPLE_KEY_COUNT; ++i) {
      if (same_key(key, SAMPLE_KEYS[i])) {
        values[i] = value;  // a repeated key: the last one counts
        return;
      }
    }
    unreadable("a sample has the unknown member \"", key, "\"");
  });
  for (int i = 0; i < SAMPLE_MEMBERS; ++i)
    if (!values[i]) unreadable("a sample lacks \"", SAMPLE_KEYS[i], "\"");
  if (values[8].has_value() != values[9].has_value()) unreadable("a sample has half a position");
  Sample s;
  s.distance_m = sample_number(*values[0], "sample distance_m");
  s.time_s = sample_number(*values[1], "sample time_s");
  s.speed_kmh = sample_number(*values[2], "sample speed_kmh");
  s.throttle = sample_number(*values[3], "sample throttle");
  s.brake = sample_number(*values[4], "sample brake");
  s.steering = sample_number(*values[5], "sample steering");
  s.gear = sample_gear(*values[6]);
  s.rpm = sample_number(*values[7], "sample rpm");
  if (values[8]) {
    s.position = WorldPosition{sample_number(*values[8], "sample x_m"),
                               sample_number(*values[9], "sample z_m")};
  }
  return s;
}

template <class Node>
PilotEvent read_event(const Node& n) {
  if (n.kind() != NodeKind::Object) unreadable("an event is not an object");
  std::optional<Node> kind;
  std::optional<Node> values[5];
  n.each_member([&](std::string_view key, const Node& value) {
    if (key == "kind") {
      kind = value;
      return;
    }
    for (int i = 0; i < 5; ++i) {
      if (key == EVENT_NUMBER_KEYS[i]) {
        values[i] = value;
        return;
      }
    }
  });
  if (!kind) unreadable("an event lacks \"kind\"");
  std::optional<EventKind> parsed;
  if (kind->kind() == NodeKind::String) parsed = parse_event_kind(kind->as_string());
  if (!parsed) unreadable("an event has an unknown kind");
  PilotEvent e;
  e.kind = *parsed;
  double* fields[5] = {&e.distance_m, &e.time_s, &e.speed_kmh, &e.throttle, &e.brake};
  for (int i = 0; i < 5; ++i) {
    if (!values[i]) unreadable(EVENT_NUMBER_NAMES[i], " is missing");
    *fields[i] = converted_number(*values[i], EVENT_NUMBER_NAMES[i]);
  }
  return e;
}

// Track and car must be strings when present (the program only ever writes strings there).
template <class Node>
std::string read_name(const std::optional<Node>& n, std::string_view key) {
  if (!n) return {};
  if (n->kind() != NodeKind::String) unreadable("\"", key, "\" is not a string");
  return std::string(n->as_string());
}

template <class Node>
LapData read_lap(const Node& root) {
  if (root.kind() != NodeKind::Object) unreadable("not a JSON object");
  std::optional<Node> track, car, lap_time, max_speed, created_at, samples, events;
  root.each_member([&](std::string_view key, const Node& value) {
    if (key == "track")
      track = value;
    else if (key == "car")
      car = value;
    else if (key == "lap_time_s")
      lap_time = value;
    else if (key == "max_speed_kmh")
      max_speed = value;
    else if (key == "created_at")
      created_at = value;
    else if (key == "samples")
      samples = value;
    else if (key == "events")
      events = value;
  });

  LapData lap;
  if (events) {
    if (events->kind() != NodeKind::Array) unreadable("\"events\" is not an array");
    lap.events.reserve(events->size());
    events->each_element([&](const Node& e) { lap.events.push_back(read_event(e)); });
  }
  if (samples) {
    if (samples->kind() != NodeKind::Array) unreadable("\"samples\" is not an array");
    lap.samples.reserve(samples->size());
    samples->each_element([&](const Node& s) { lap.samples.push_back(read_sample(s)); });
  }
  lap.track = read_name(track, "track");
  lap.car = read_name(car, "car");
  lap.lap_time_s = lap_time ? converted_number(*lap_time, "lap_time_s") : 0.0;
  lap.max_speed_kmh = max_speed ? converted_number(*max_speed, "max_speed_kmh") : 0.0;
  lap.created_at = created_at ? converted_number(*created_at, "created_at") : wall_clock_now();
  return lap;
}

}  // namespace pistaro::lap_document_detail
