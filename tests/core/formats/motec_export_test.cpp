#include "core/formats/motec_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/analysis/demo_reference.h"
#include "core/analysis/lap_document.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

const MotecChannel& channel_named(const MotecSession& s, const std::string& name) {
  for (const MotecChannel& c : s.channels)
    if (c.name == name) return c;
  throw std::runtime_error("no channel " + name);
}

MotecExportInfo info() { return {"Ana Piloto", "Pistaro", "volta 7", "comentário"}; }

// A lap as the recorder keeps one: a sample per 33⅓ ms tick (each on a point of the 60 Hz grid,
// where the exported value must be the recorded one), with a position on every sample.
LapData recorder_lap() {
  LapData lap;
  lap.track = "Interlagos";
  lap.car = "Formula Vee";
  lap.lap_time_s = 10.0;
  lap.created_at = 1765771200.5;  // 2025-12-15 04:00:00 UTC
  for (int i = 0; i <= 300; ++i) {
    const double t = i / 30.0;
    lap.samples.push_back(Sample{t * 40.0 + 0.01 * i * i, t, 100.0 + 50.0 * std::sin(t),
                                 i % 60 < 30 ? 1.0 : 0.25, i % 90 < 10 ? 0.8 : 0.0,
                                 std::sin(3.0 * t), 1 + (i / 70), 4000.0 + 300.0 * t,
                                 WorldPosition{100.0 * std::cos(t / 2), -50.0 * std::sin(t / 2)}});
  }
  return lap;
}

struct Mapping {
  const char* name;
  const char* unit;
  double (*value)(const Sample&);
};
const std::vector<Mapping>& mappings() {
  static const std::vector<Mapping> m = {
      {"Lap Distance", "m", [](const Sample& s) { return s.distance_m; }},
      {"Lap Time", "s", [](const Sample& s) { return s.time_s; }},
      {"Ground Speed", "km/h", [](const Sample& s) { return s.speed_kmh; }},
      {"Throttle Pos", "%", [](const Sample& s) { return 100.0 * s.throttle; }},
      {"Brake Pos", "%", [](const Sample& s) { return 100.0 * s.brake; }},
      {"Steering Angle", "%", [](const Sample& s) { return 100.0 * s.steering; }},
      {"Gear", "", [](const Sample& s) { return static_cast<double>(s.gear); }},
      {"Engine RPM", "rpm", [](const Sample& s) { return s.rpm; }},
      {"Car Pos X", "m", [](const Sample& s) { return s.position->x_m; }},
      {"Car Pos Z", "m", [](const Sample& s) { return s.position->z_m; }},
  };
  return m;
}

// Float storage keeps about seven significant digits of value·10^decimals.
double float_tolerance(double v) { return 1e-6 * std::max(1.0, std::abs(v)) + 1e-9; }

TEST(MotecExport, RecorderLapRoundTripsThroughTheLogAtItsSamples) {
  const LapData lap = recorder_lap();
  const MotecFiles files = motec_files_for_lap(lap, info());
  const MotecSession back = read_ld(files.ld);

  EXPECT_EQ(back.driver, "Ana Piloto");
  EXPECT_EQ(back.venue, "Interlagos");
  EXPECT_EQ(back.vehicle, "Formula Vee");
  EXPECT_EQ(back.event, "Pistaro");
  EXPECT_EQ(back.session, "volta 7");
  EXPECT_EQ(back.date, "15/12/2025");
  EXPECT_EQ(back.time, "04:00:00");
  ASSERT_EQ(back.channels.size(), mappings().size());

  const std::size_t count = 601;  // 10 s at 60 Hz, both ends included
  for (const Mapping& m : mappings()) {
    SCOPED_TRACE(m.name);
    const MotecChannel& c = channel_named(back, m.name);
    EXPECT_EQ(c.unit, m.unit);
    EXPECT_EQ(c.rate_hz, MOTEC_EXPORT_RATE_HZ);
    ASSERT_EQ(c.values.size(), count);
    for (std::size_t i = 0; i < lap.samples.size(); ++i) {
      const double expected = m.value(lap.samples[i]);
      ASSERT_NEAR(c.values[2 * i], expected, float_tolerance(expected)) << "sample " << i;
      // Between two samples: on the segment between them (gears: the earlier one's).
      if (i + 1 < lap.samples.size()) {
        const double next = m.value(lap.samples[i + 1]);
        const double mid = c.values[2 * i + 1];
        if (std::string(m.name) == "Gear") {
          EXPECT_EQ(mid, expected);
        } else {
          EXPECT_NEAR(mid, (expected + next) / 2, float_tolerance(expected) + float_tolerance(next))
              << "between " << i << " and " << i + 1;
        }
      }
    }
  }
}

// The demo lap's samples are spread evenly in distance, not in time (about 10 Hz): every exported
// point must lie on the segment between the two recorded samples around its time.
TEST(MotecExport, IrregularLapStaysBetweenItsSamples) {
  const LapData lap = build_demo_reference();
  const MotecSession back = read_ld(motec_files_for_lap(lap, info()).ld);
  const std::size_t count = static_cast<std::size_t>(std::floor(lap.lap_time_s * 60)) + 1;
  for (const Mapping& m : mappings()) {
    SCOPED_TRACE(m.name);
    const MotecChannel& c = channel_named(back, m.name);
    ASSERT_EQ(c.values.size(), count);
    std::size_t j = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const double t = static_cast<double>(k) / 60.0;
      while (j + 1 < lap.samples.size() && lap.samples[j + 1].time_s <= t) ++j;
      const Sample& a = lap.samples[j];
      const Sample& b = lap.samples[std::min(j + 1, lap.samples.size() - 1)];
      const double f =
          b.time_s > a.time_s ? std::clamp((t - a.time_s) / (b.time_s - a.time_s), 0.0, 1.0) : 0.0;
      const double expected = std::string(m.name) == "Gear" || std::string(m.name) == "Lap Time"
                                  ? (std::string(m.name) == "Gear" ? m.value(a) : t)
                                  : m.value(a) + f * (m.value(b) - m.value(a));
      ASSERT_NEAR(c.values[k], expected, 10 * float_tolerance(expected)) << "point " << k;
    }
  }
}

TEST(MotecExport, MarkersBracketTheLap) {
  const LapData lap = recorder_lap();
  const MotecLapMarkers m = read_ldx(motec_files_for_lap(lap, info()).ldx);
  EXPECT_EQ(m.beacon_times_s, (std::vector<double>{0.0, 10.0}));
  EXPECT_EQ(m.total_laps, 3);
  EXPECT_EQ(m.fastest_lap, 2);
  ASSERT_TRUE(m.fastest_time_s.has_value());
  EXPECT_DOUBLE_EQ(*m.fastest_time_s, 10.0);
}

TEST(MotecExport, OddLapsExportWithoutFault) {
  // Too short to be a series in time.
  LapData lap = recorder_lap();
  lap.samples.resize(1);
  EXPECT_THROW(motec_session_for_lap(lap, info()), MotecFormatError);
  lap.samples = {Sample{0, 1.0}, Sample{5, 1.0}};  // two samples at one time
  EXPECT_THROW(motec_session_for_lap(lap, info()), MotecFormatError);

  // No positions: no position channels. Positions on some samples: taken from those.
  lap = recorder_lap();
  for (Sample& s : lap.samples) s.position.reset();
  MotecSession s = motec_session_for_lap(lap, info());
  EXPECT_EQ(s.channels.size(), mappings().size() - 2);
  lap.samples[10].position = WorldPosition{1, 2};
  lap.samples[20].position = WorldPosition{3, 4};
  s = motec_session_for_lap(lap, info());
  EXPECT_EQ(channel_named(s, "Car Pos X").values.front(), 1.0);
  EXPECT_EQ(channel_named(s, "Car Pos Z").values.back(), 4.0);

  // The shared fixture: sample times far beyond the lap time, NaN and infinities among values.
  const LapData odd = parse_lap_document(
      read_whole_file(std::string(PISTARO_TEST_FIXTURES) + "/formats/lap-document.json"));
  const MotecSession back = read_ld(motec_files_for_lap(odd, info()).ld);
  ASSERT_FALSE(back.channels.empty());
  for (const MotecChannel& c : back.channels) {
    EXPECT_EQ(c.values.size(), static_cast<std::size_t>(std::floor(odd.lap_time_s * 60)) + 1);
    for (const double v : c.values) EXPECT_TRUE(std::isfinite(v)) << c.name;
  }

  // A lap without a time runs to its last sample; one lasting longer than a day is refused.
  lap = recorder_lap();
  lap.lap_time_s = 0;
  EXPECT_EQ(channel_named(motec_session_for_lap(lap, info()), "Lap Time").values.size(), 601u);
  lap.lap_time_s = 1e9;
  EXPECT_THROW(motec_session_for_lap(lap, info()), MotecFormatError);
}

}  // namespace
}  // namespace pistaro
