#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// The rules that turn a finished lap's samples into a stored lap, without state. The recorder
// applies them in this order: sanitize, coverage, time, bounds, alignment, rounding, promotion.

// Negative sample times carry the time before them (0.0 at the start).
std::vector<Sample> sanitize_samples(const std::vector<Sample>& samples);

// The lap time the samples show: the last timer value when the timer started near 0, else the
// span from the first to the last non-negative time; 0.0 with fewer than two such samples.
double estimate_lap_time(const std::vector<Sample>& samples);

// How far the game's official time may lie from our estimate and still be believed.
double lap_time_tolerance(double estimated);

// The game's official time when it is positive and agrees with the estimate, else the estimate.
double resolve_lap_time(double official, const std::vector<Sample>& samples);

// How close to the line a lap's first sample must lie for the lap to be one the recorder saw
// begin. Samples come at most one a frame, 30 frames a second; at 350 km/h (97 m/s) a frame is
// 3.2 m, so the first frame after the line is within 3.2 m of it. 10 m leaves room for two ticks
// that came late, and stays far below any start a mid-lap attach could give.
inline constexpr double LINE_BOUND_M = 10.0;

// Whether a roll-over the recorder saw is the car crossing the line: the game counted a new lap,
// or the distance fell to within LINE_BOUND_M of the line. A fall that lands further on is the car
// put back on the track (a reset to the pits, a rejoin), which ends no lap.
bool crosses_line(bool lap_number_rose, double distance_after_m);

// Whether the game shows a new official lap time: a positive time that differs from the one it
// showed before by more than half a millisecond.
bool fresh_lap_time(double shown_s, double before_s);

// A lap counts only when the recorder saw it begin: it was recording at the line crossing that
// opened it, or its first sample lies within LINE_BOUND_M of the line.
bool seen_from_the_line(bool opened_at_crossing, double first_distance_m);

// The lap clock never ran backwards once the car was past the line: a clock that fell back
// (beyond the game's own jitter) mid-lap restarted, and the lap's time would be too short.
bool lap_clock_runs_on(const std::vector<Sample>& samples);

// A stored reference that begins further than LINE_BOUND_M from the line was recorded from
// mid-lap: it gives a wrong delta and must not block a real lap. No samples: nothing to judge.
bool reference_begins_at_line(const LapData& reference);

// Every value of the sample is a finite number (no NaN or infinity).
bool finite_sample(const Sample& sample);

// Positions that stay within POSITION_SPREAD_M of one another over the whole lap draw no track
// (a source or an older recording that leaves them at zero): they are all dropped.
inline constexpr double POSITION_SPREAD_M = 20.0;
void drop_standing_positions(std::vector<Sample>& samples);

// The lap started near the line and covered enough of the track to be a lap: 88 % of its length
// (a track of 500 m or less: a span of 88 % of it; no length reported: a span of 800 m).
bool covers_enough_track(const std::vector<Sample>& samples, double track_length);

// A lap time that a driven lap can have (20 s to 600 s; never NaN).
bool lap_time_in_bounds(double lap_time);

// The samples with their times rescaled from the first sample so that the span is `lap_time`.
std::vector<Sample> align_sample_times(const std::vector<Sample>& samples, double lap_time);

// The value nearest to the multiple of 0.001 nearest to the exact value of `seconds` (ties to
// the even last digit).
double round_lap_time(double seconds);

// A committed lap of `lap_time` replaces the reference (of `reference_time`, absent when there is
// none) when it is strictly faster. A reference time that is no finite number above 0 is beaten
// by any positive time: a NaN would otherwise never be replaced.
bool beats_reference(double lap_time, std::optional<double> reference_time);

}  // namespace pistaro
