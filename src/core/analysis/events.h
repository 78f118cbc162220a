#pragma once

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pistaro {

enum class EventKind { LIFT_OFF, THROTTLE_ON, BRAKE_ON, BRAKE_OFF };

inline constexpr std::array<EventKind, 4> ALL_EVENT_KINDS = {
    EventKind::LIFT_OFF, EventKind::THROTTLE_ON, EventKind::BRAKE_ON, EventKind::BRAKE_OFF};

// The kind's identity in the lap document: "lift_off", "throttle_on", "brake_on", "brake_off".
std::string_view event_kind_value(EventKind kind) noexcept;
// Exactly one of the four values, letter case included; anything else is absent.
std::optional<EventKind> parse_event_kind(std::string_view value) noexcept;

// Display labels, one for every kind.
inline constexpr std::array<std::pair<EventKind, std::string_view>, 4> EVENT_LABELS = {{
    {EventKind::LIFT_OFF, "Lift-off"},
    {EventKind::THROTTLE_ON, "Aceleração"},
    {EventKind::BRAKE_ON, "Freada"},
    {EventKind::BRAKE_OFF, "Soltou freio"},
}};
std::string_view event_label(EventKind kind) noexcept;

struct PilotEvent {
  EventKind kind = EventKind::LIFT_OFF;
  double distance_m = 0.0;
  double time_s = 0.0;
  double speed_kmh = 0.0;
  double throttle = 0.0;
  double brake = 0.0;

  bool operator==(const PilotEvent&) const = default;
};

// Turns pedal readings along a lap into lift-off, throttle-on, brake-on and brake-off events.
class EventDetector {
 public:
  explicit EventDetector(double throttle_on_threshold = 0.15, double throttle_off_threshold = 0.08,
                         double brake_on_threshold = 0.12, double brake_off_threshold = 0.05,
                         double min_gap_m = 8.0);

  std::vector<PilotEvent> update(double distance_m, double time_s, double speed_kmh,
                                 double throttle, double brake);
  void reset();
  std::optional<PilotEvent> latest(std::optional<EventKind> kind = std::nullopt) const;

  const std::vector<PilotEvent>& events() const noexcept { return events_; }

  double throttle_on_threshold;
  double throttle_off_threshold;
  double brake_on_threshold;
  double brake_off_threshold;
  double min_gap_m;

 private:
  void emit(EventKind kind, double distance_m, double time_s, double speed_kmh, double throttle,
            double brake, std::vector<PilotEvent>& out);

  double prev_throttle_ = 0.0;
  double prev_brake_ = 0.0;
  std::map<EventKind, double> last_event_distance_;
  std::vector<PilotEvent> events_;
};

}  // namespace pistaro
