#include "core/session/live_coach.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace pistaro {
namespace {

// A step between two ticks longer than this is a jump (a reset, a tow to the pits), not driving
// past the braking points in between.
constexpr double JUMP_M = 60.0;
// The stretch of the live lap a corner is read from begins this far before coasting counts, so
// that the reading's first distance lies between two samples.
constexpr double READ_MARGIN_M = 5.0;
// A corner whose time differs by less than this lost nothing.
constexpr double SAME_TIME_S = 0.005;

// "+0.12 s", "−0.12 s", with the minus sign of the panel's figures; "±0.00 s" when it rounds
// to nothing.
void append_seconds(std::string& out, double seconds) {
  out += !(std::abs(seconds) >= 0.005) ? "\u00b1" : seconds > 0.0 ? "+" : "\u2212";
  char text[32];
  const auto r =
      std::to_chars(text, text + sizeof text, std::abs(seconds), std::chars_format::fixed, 2);
  out.append(text, r.ptr);
  out += " s";
}

std::size_t points_in(const std::vector<double>& points, double after, double upto) {
  if (!(upto > after)) return 0;
  return static_cast<std::size_t>(std::upper_bound(points.begin(), points.end(), upto) -
                                  std::upper_bound(points.begin(), points.end(), after));
}

}  // namespace

std::string corner_line_text(const CornerLine& line) {
  std::string out = line.corner;
  out += ' ';
  append_seconds(out, line.time_delta_s);
  if (!line.reason.empty()) out.append(" \u00b7 ").append(line.reason);
  return out;
}

void LiveCoach::follow(const LapPtr& reference) {
  if (reference == reference_) return;
  // Lines and the summary of another track or car say nothing about this one.
  const bool same_pair = reference && reference_ && reference->track == reference_->track &&
                         reference->car == reference_->car;
  if (!same_pair) {
    if (!lines_.empty()) ++lines_version_;
    lines_.clear();
    summary_.clear();
  }
  reference_ = reference;
  reference_trace_ = reference ? LapTrace(*reference) : LapTrace();
  corners_.clear();
  braking_points_.clear();
  // Rows against another reference would not add up with the new one's.
  lap_rows_.clear();
  countdown_m_.reset();
  mark_ = false;
  // From the next tick the lap goes on against the new reference from the corner it is in.
  next_corner_ = SIZE_MAX;
  if (!reference_trace_.ready()) return;
  corners_ = corners_of_lap(reference_trace_, track_corners({&reference_trace_}));
  for (const Corner& c : corners_) {
    if (c.brake_m) braking_points_.push_back(*c.brake_m);
  }
  std::sort(braking_points_.begin(), braking_points_.end());
}

void LiveCoach::update(const TelemetryFrame& frame, const std::vector<Sample>& live) {
  // The recorder starts the sample list afresh at each new lap (and at a new track or car).
  if (live.size() < samples_seen_) _new_lap();
  samples_seen_ = live.size();
  if (!frame.in_session() || !reference_trace_.ready()) {
    countdown_m_.reset();
    mark_ = false;
    last_distance_m_.reset();
    return;
  }
  _count_down(frame);
  if (live.empty()) return;
  const double at_m = live.back().distance_m;
  if (next_corner_ == SIZE_MAX) {
    next_corner_ =
        static_cast<std::size_t>(std::find_if(corners_.begin(), corners_.end(),
                                              [at_m](const Corner& c) { return c.end_m > at_m; }) -
                                 corners_.begin());
  }
  for (; next_corner_ < corners_.size() && at_m >= corners_[next_corner_].end_m; ++next_corner_) {
    _leave_corner(live, next_corner_);
  }
}

void LiveCoach::_count_down(const TelemetryFrame& frame) {
  countdown_m_.reset();
  mark_ = false;
  const double d = frame.lap_distance_m;
  if (!std::isfinite(d) || braking_points_.empty()) {
    last_distance_m_.reset();
    return;
  }
  const double length = std::isfinite(frame.track_length_m) && frame.track_length_m > 0.0
                            ? frame.track_length_m
                            : reference_trace_.last_m();
  const std::vector<double>& points = braking_points_;
  if (last_distance_m_) {
    const double from = *last_distance_m_;
    if (d >= from && d - from <= JUMP_M) {
      cues_ += static_cast<std::uint32_t>(points_in(points, from, d));
    } else if (d < from && from - d > length / 2.0 && length - from + d <= JUMP_M) {
      // Over the line: the points before it, then those after it.
      cues_ += static_cast<std::uint32_t>(points_in(points, from, length) +
                                          points_in(points, -JUMP_M, d));
    }
  }
  last_distance_m_ = d;
  // The last point at or behind the car, or the lap's last one before the line.
  const auto ahead = std::upper_bound(points.begin(), points.end(), d);
  const double behind_m =
      ahead != points.begin() ? d - *std::prev(ahead) : d + length - points.back();
  if (behind_m < MARK_M) {
    mark_ = true;
    return;
  }
  const double to_go_m = ahead != points.end() ? *ahead - d : points.front() + length - d;
  if (to_go_m > 0.0 && to_go_m <= COUNTDOWN_M) {
    countdown_m_ = static_cast<int>(std::ceil(to_go_m / COUNTDOWN_STEP_M)) * COUNTDOWN_STEP_M;
  }
}

void LiveCoach::_new_lap() {
  std::vector<Lost> worst = lap_rows_;
  std::sort(worst.begin(), worst.end(),
            [](const Lost& a, const Lost& b) { return a.time_delta_s > b.time_delta_s; });
  summary_.clear();
  for (std::size_t i = 0; i < worst.size() && i < 2 && worst[i].time_delta_s >= SAME_TIME_S; ++i) {
    summary_ += i == 0 ? "mais caras: " : ", ";
    summary_ += worst[i].corner;
    summary_ += ' ';
    append_seconds(summary_, worst[i].time_delta_s);
  }
  lap_rows_.clear();
  next_corner_ = 0;
}

void LiveCoach::_leave_corner(const std::vector<Sample>& live, std::size_t k) {
  const Corner& c = corners_[k];
  // A lap taken up after the corner began has not driven all of it.
  if (live.front().distance_m > c.start_m) return;
  const double lo = std::max(reference_trace_.first_m(), live.front().distance_m);
  const double from = coast_from(corners_, k, lo);
  // Only the stretch the reading needs, from where coasting counts to the car.
  std::size_t first = live.size();
  while (first > 0 && !(live[first - 1].distance_m < from - READ_MARGIN_M)) --first;
  if (first > 0) --first;
  scratch_.samples.assign(live.begin() + static_cast<std::ptrdiff_t>(first), live.end());
  const LapTrace trace(scratch_);
  if (!trace.ready()) return;
  const std::optional<double> brake = corners_of_lap(trace, {c}).front().brake_m;
  // As the panel's corners, found from both laps, the corner starts where the first of the two
  // starts braking.
  Corner at = c;
  if (brake && *brake < at.start_m && *brake >= from) at.start_m = *brake;
  const CornerComparison row =
      compare_at_corner(reference_trace_, trace, at, c.brake_m, brake, from);
  lines_.push_back(
      {c.name, row.time_delta_s, row.verdict ? row.verdict->text : std::string(), c.end_m});
  if (lines_.size() > LINES_MAX) lines_.pop_front();
  ++lines_version_;
  lap_rows_.push_back({c.name, row.time_delta_s});
}

}  // namespace pistaro
