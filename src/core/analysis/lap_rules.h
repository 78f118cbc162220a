#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// The rules that turn a finished lap's samples into a stored lap, without state. The recorder
// applies them in this order: sanitize, coverage, time, bounds, alignment, rounding, promotion.

// The name under which a track and car pair is followed and stored: each part keeps letters,
// digits, "-" and "_" (others become "_"), is cut to 48 code points, and an empty track or car
// becomes "unknown" or "car"; the parts are joined by "__".
std::string lap_key(std::string_view track, std::string_view car);

// Negative sample times carry the time before them (0.0 at the start).
std::vector<Sample> sanitize_samples(const std::vector<Sample>& samples);

// The lap time the samples show: the last timer value when the timer started near 0, else the
// span from the first to the last non-negative time; 0.0 with fewer than two such samples.
double estimate_lap_time(const std::vector<Sample>& samples);

// How far the game's official time may lie from our estimate and still be believed.
double lap_time_tolerance(double estimated);

// The game's official time when it is positive and agrees with the estimate, else the estimate.
double resolve_lap_time(double official, const std::vector<Sample>& samples);

// The lap started near the line and covered enough of the track (a short track: a span of
// 800 m) to be a lap.
bool covers_enough_track(const std::vector<Sample>& samples, double track_length);

// A lap time that a driven lap can have (20 s to 600 s).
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
