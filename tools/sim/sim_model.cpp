#include "sim_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro::sim {
namespace {

struct Corner {
  double at;          // fraction of the lap at the apex
  double depth;       // share of the top speed lost at the apex
  double half_width;  // fraction of the lap on each side of the apex
  double steer;       // steering at the apex
};

constexpr Corner CORNERS[] = {{0.12, 0.62, 0.035, -0.45},
                              {0.33, 0.35, 0.025, 0.30},
                              {0.52, 0.55, 0.035, 0.40},
                              {0.74, 0.30, 0.020, -0.25},
                              {0.90, 0.45, 0.030, 0.35}};
constexpr double TOP_SPEED_RPM = 8000.0;
constexpr int GEARS = 6;

double bump(double x) {
  return std::abs(x) >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * x));
}

struct Near {
  const Corner* corner = nullptr;
  double offset = 0.0;      // from the apex, in half widths of its side
  double half_width = 0.0;  // of the side the point is on
};

// The corner whose influence is largest at this point of the lap, with `entry` the share of the
// lap each corner's braking takes before its apex.
Near corner_at(double fraction, const std::array<double, SIM_CORNERS>& entry) {
  Near best;
  double strongest = 0.0;
  for (std::size_t k = 0; k < SIM_CORNERS; ++k) {
    const Corner& c = CORNERS[k];
    const double half_width = fraction < c.at ? entry[k] : c.half_width;
    const double x = (fraction - c.at) / half_width;
    const double weight = c.depth * bump(x);
    if (weight > strongest) {
      strongest = weight;
      best = {&c, x, half_width};
    }
  }
  return best;
}

template <class T>
void put(std::byte* block, std::size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

void put_text(std::byte* block, std::size_t offset, const std::string& text) {
  std::memset(block + offset, 0, STRING_LENGTH_MAX);
  std::memcpy(block + offset, text.data(), std::min(text.size(), STRING_LENGTH_MAX - 1));
}

// The track's line: every corner turns the same way, the slower ones (deeper) further, the
// turns adding up to one loop.
TrackShape sim_track_shape(double length_m) {
  double depth = 0.0;
  for (const Corner& c : CORNERS) depth += c.depth;
  std::vector<TrackBend> bends;
  for (const Corner& c : CORNERS) bends.push_back({c.at, c.half_width, 360.0 * c.depth / depth});
  return TrackShape(length_m, bends);
}

}  // namespace

SimCar::SimCar(const SimOptions& options)
    : options_(options), shape_(sim_track_shape(options.length_m)) {
  // The profile is scaled by the laps that brake as usual.
  for (std::size_t k = 0; k < SIM_CORNERS; ++k) entry_widths_[k] = CORNERS[k].half_width;
  // Scale the profile so that one lap at it takes the requested time.
  constexpr int STEPS = 4000;
  double inverse_sum = 0.0;
  for (int i = 0; i < STEPS; ++i) inverse_sum += 1.0 / speed_shape((i + 0.5) / STEPS);
  top_speed_mps_ = options_.length_m / options_.lap_time_s * (inverse_sum / STEPS);
  _shape_lap();
}

void SimCar::_shape_lap() {
  for (std::size_t k = 0; k < SIM_CORNERS; ++k) entry_widths_[k] = CORNERS[k].half_width;
  for (const BrakeShift& shift : options_.brake_shifts) {
    if (shift.lap != static_cast<int>(lap_) || shift.corner < 1 ||
        shift.corner > static_cast<int>(SIM_CORNERS)) {
      continue;
    }
    double& width = entry_widths_[static_cast<std::size_t>(shift.corner - 1)];
    width = std::max(width - shift.metres / options_.length_m, 0.002);
  }
}

double SimCar::speed_shape(double fraction) const {
  const Near near = corner_at(fraction, entry_widths_);
  return near.corner == nullptr ? 1.0 : 1.0 - near.corner->depth * bump(near.offset);
}

double SimCar::speed_mps() const {
  return top_speed_mps_ * speed_shape(distance_m_ / options_.length_m);
}

void SimCar::advance(double dt_s) {
  clock_s_ += dt_s;
  if (clock_s_ <= options_.menu_seconds) return;
  if (options_.laps > 0 && laps_done_ >= options_.laps) done_for_s_ += dt_s;
  lap_clock_s_ += dt_s;
  // A step at the speed of its midpoint: at the speed of its start, every lap came out short of
  // the time asked for (a lap of 20 s took 19.9998 s, and a lap under 20 s is never stored).
  const double midpoint_m = distance_m_ + speed_mps() * dt_s / 2.0;
  distance_m_ += top_speed_mps_ * speed_shape(midpoint_m / options_.length_m) * dt_s;
  if (distance_m_ < options_.length_m) return;
  // Crossed the line during this step: the official time is the moment of the crossing, to the
  // millisecond as the game's timing gives it.
  const double over_m = distance_m_ - options_.length_m;
  const double over_s = over_m / std::max(speed_mps(), 1.0);
  last_lap_s_ = static_cast<float>(std::round((lap_clock_s_ - over_s) * 1000.0) / 1000.0);
  if (static_cast<int>(lap_) != options_.invalid_lap &&
      (best_lap_s_ <= 0.0f || last_lap_s_ < best_lap_s_)) {
    best_lap_s_ = last_lap_s_;
  }
  distance_m_ = over_m;
  lap_clock_s_ = over_s;
  ++lap_;
  ++laps_done_;
  _shape_lap();
}

bool SimCar::finished() const {
  return options_.laps > 0 && laps_done_ >= options_.laps && done_for_s_ >= 1.0;
}

void SimCar::publish(std::byte* block) {
  const bool in_session = clock_s_ > options_.menu_seconds;
  const double fraction = distance_m_ / options_.length_m;
  const Near near = corner_at(fraction, entry_widths_);
  const Corner* corner = near.corner;
  const double offset = near.offset;
  const double speed = in_session ? speed_mps() : 0.0;

  // Pedals follow the speed profile: brake while it falls towards an apex, throttle while it
  // rises again, full throttle on the straights.
  double throttle = 1.0;
  double brake = 0.0;
  double steering = 0.0;
  if (corner != nullptr) {
    const double slope = corner->depth * std::sin(std::numbers::pi * offset) * 0.5 *
                         std::numbers::pi / near.half_width;  // d(shape)/d(fraction)
    if (offset < 0.0) {
      throttle = 0.0;
      brake = std::clamp(-slope * 0.06, 0.0, 1.0);
    } else {
      throttle = std::clamp(0.25 + 0.75 * offset, 0.0, 1.0);
    }
    steering = corner->steer * bump(offset);
  }
  if (!in_session) throttle = brake = steering = 0.0;
  const double top_kmh = top_speed_mps_ * 3.6;
  const double kmh = speed * 3.6;
  const int gear =
      in_session ? std::clamp(1 + static_cast<int>(kmh / (top_kmh / GEARS)), 1, GEARS) : 0;
  const double band = top_kmh / GEARS;
  const double rpm = in_session ? 3500.0 + 4500.0 * std::fmod(kmh, band) / band : 900.0;
  const bool invalid = in_session && static_cast<int>(lap_) == options_.invalid_lap;

  ++sequence_;  // odd: an update is under way
  put(block, offsetof(SharedMemory, mSequenceNumber), sequence_);
  std::atomic_thread_fence(std::memory_order_seq_cst);

  put(block, offsetof(SharedMemory, mVersion), options_.version);
  put(block, offsetof(SharedMemory, mGameState),
      static_cast<std::uint32_t>(in_session ? GAME_INGAME_PLAYING : GAME_FRONT_END));
  put(block, offsetof(SharedMemory, mViewedParticipantIndex), std::int32_t{0});
  put(block, offsetof(SharedMemory, mNumParticipants), std::int32_t{in_session ? 1 : 0});
  const std::size_t me = offsetof(SharedMemory, mParticipantInfo);
  put(block, me + offsetof(ParticipantInfo, mIsActive), std::uint8_t{in_session});
  put_text(block, me + offsetof(ParticipantInfo, mName), in_session ? "Pistaro Sim" : "");
  put(block, me + offsetof(ParticipantInfo, mCurrentLapDistance), static_cast<float>(distance_m_));
  // The game's world frame has y up: the track's plane is x and z.
  const WorldPosition place = shape_.at(distance_m_);
  const float world[VEC_MAX] = {static_cast<float>(place.x_m), 0.0f, static_cast<float>(place.z_m)};
  std::memcpy(block + me + offsetof(ParticipantInfo, mWorldPosition), world, sizeof world);
  put(block, me + offsetof(ParticipantInfo, mCurrentLap), in_session ? lap_ : 0U);
  put_text(block, offsetof(SharedMemory, mTrackLocation), in_session ? options_.track : "");
  put_text(block, offsetof(SharedMemory, mCarName), in_session ? options_.car : "");
  put(block, offsetof(SharedMemory, mTrackLength), static_cast<float>(options_.length_m));
  put(block, offsetof(SharedMemory, mLapInvalidated), std::uint8_t{invalid});
  put(block, offsetof(SharedMemory, mLapsInvalidated), std::uint8_t{invalid});
  put(block, offsetof(SharedMemory, mCurrentTime),
      in_session ? static_cast<float>(lap_clock_s_) : -1.0f);
  put(block, offsetof(SharedMemory, mLastLapTime), last_lap_s_);
  put(block, offsetof(SharedMemory, mLastLapTimes), last_lap_s_);
  put(block, offsetof(SharedMemory, mBestLapTime), best_lap_s_);
  put(block, offsetof(SharedMemory, mFastestLapTimes), best_lap_s_);
  put(block, offsetof(SharedMemory, mSpeed), static_cast<float>(speed));
  put(block, offsetof(SharedMemory, mRpm), static_cast<float>(rpm));
  put(block, offsetof(SharedMemory, mMaxRPM), static_cast<float>(TOP_SPEED_RPM));
  put(block, offsetof(SharedMemory, mThrottle), static_cast<float>(throttle));
  put(block, offsetof(SharedMemory, mBrake), static_cast<float>(brake));
  put(block, offsetof(SharedMemory, mClutch), 0.0f);
  put(block, offsetof(SharedMemory, mSteering), static_cast<float>(steering));
  put(block, offsetof(SharedMemory, mGear), std::int32_t{gear});

  std::atomic_thread_fence(std::memory_order_seq_cst);
  ++sequence_;  // even: the record is whole again
  put(block, offsetof(SharedMemory, mSequenceNumber), sequence_);
}

}  // namespace pistaro::sim
