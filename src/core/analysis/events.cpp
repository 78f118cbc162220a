/*
 * Maps event kinds to their document strings and display labels, and turns successive pedal
 * readings into events. EventDetector compares each reading with the previous one against separate
 * on and off thresholds. emit drops a repeat of a kind within min_gap_m of its last one and
 * records each kept event in both the running list and the per-call result.
 */
#include "core/analysis/events.h"

#include <cmath>

namespace pistaro {

std::string_view event_kind_value(EventKind kind) noexcept {
  switch (kind) {
    case EventKind::LIFT_OFF:
      return "lift_off";
    case EventKind::THROTTLE_ON:
      return "throttle_on";
    case EventKind::BRAKE_ON:
      return "brake_on";
    case EventKind::BRAKE_OFF:
      return "brake_off";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::optional<EventKind> parse_event_kind(std::string_view value) noexcept {
  for (EventKind kind : ALL_EVENT_KINDS) {
    if (event_kind_value(kind) == value) return kind;
  }
  return std::nullopt;
}

std::string_view event_label(EventKind kind) noexcept {
  for (const auto& [k, label] : EVENT_LABELS) {
    if (k == kind) return label;
  }
  return "";
}

EventDetector::EventDetector(double throttle_on, double throttle_off, double brake_on,
                             double brake_off, double gap)
    : throttle_on_threshold(throttle_on),
      throttle_off_threshold(throttle_off),
      brake_on_threshold(brake_on),
      brake_off_threshold(brake_off),
      min_gap_m(gap) {}

std::vector<PilotEvent> EventDetector::update(double distance_m, double time_s, double speed_kmh,
                                              double throttle, double brake) {
  std::vector<PilotEvent> out;
  // A lift needs the previous throttle at or above the on threshold and this one at or below the
  // off threshold. With 0.15 and 0.08, going from 0.20 to 0.10 fires nothing.
  if (prev_throttle_ >= throttle_on_threshold && throttle <= throttle_off_threshold)
    emit(EventKind::LIFT_OFF, distance_m, time_s, speed_kmh, throttle, brake, out);
  if (prev_throttle_ <= throttle_off_threshold && throttle >= throttle_on_threshold)
    emit(EventKind::THROTTLE_ON, distance_m, time_s, speed_kmh, throttle, brake, out);
  if (prev_brake_ <= brake_off_threshold && brake >= brake_on_threshold)
    emit(EventKind::BRAKE_ON, distance_m, time_s, speed_kmh, throttle, brake, out);
  if (prev_brake_ >= brake_on_threshold && brake <= brake_off_threshold)
    emit(EventKind::BRAKE_OFF, distance_m, time_s, speed_kmh, throttle, brake, out);
  prev_throttle_ = throttle;
  prev_brake_ = brake;
  return out;
}

void EventDetector::emit(EventKind kind, double distance_m, double time_s, double speed_kmh,
                         double throttle, double brake, std::vector<PilotEvent>& out) {
  auto last = last_event_distance_.find(kind);
  // The distance counts in either direction, so a reading close behind the last event is dropped
  // as well. Once a kind has fired, a NaN distance for it is always dropped.
  if (last != last_event_distance_.end() && !(std::fabs(distance_m - last->second) >= min_gap_m))
    return;
  last_event_distance_[kind] = distance_m;
  PilotEvent event{kind, distance_m, time_s, speed_kmh, throttle, brake};
  events_.push_back(event);
  out.push_back(event);
}

void EventDetector::reset() {
  prev_throttle_ = 0.0;
  prev_brake_ = 0.0;
  last_event_distance_.clear();
  events_.clear();
}

// Scans from the newest event back; with no kind given, it returns the newest event of any kind.
std::optional<PilotEvent> EventDetector::latest(std::optional<EventKind> kind) const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (!kind || it->kind == *kind) return *it;
  }
  return std::nullopt;
}

}  // namespace pistaro
