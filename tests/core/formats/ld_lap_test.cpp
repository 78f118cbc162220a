#include "core/formats/ld_lap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/formats/import_error.h"
#include "core/formats/import_laps.h"
#include "core/formats/lap_import.h"
#include "core/formats/motec_export.h"
#include "core/formats/motec_ld.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// The original lap's value at a time, linear between its samples.
double at_time(const LapData& lap, double t, double Sample::*field) {
  const auto& s = lap.samples;
  const auto next = std::lower_bound(s.begin(), s.end(), t,
                                     [](const Sample& a, double v) { return a.time_s < v; });
  if (next == s.begin()) return (*next).*field;
  if (next == s.end()) return s.back().*field;
  const Sample& a = *(next - 1);
  const Sample& b = *next;
  return a.*field + (b.*field - a.*field) * (t - a.time_s) / (b.time_s - a.time_s);
}

// Our lap written as a MoTeC log and read back: the lap between the two beacons, every channel as
// it was within what the 60 Hz grid and the log's 32-bit floats keep.
TEST(LdLap, OurLapWrittenAsALogReadsBackWithinTheResampling) {
  const LapData lap = test::driven_lap(300, true);
  const MotecFiles files = motec_files_for_lap(lap, {"Piloto", "Pistaro", "s1", ""});
  const ImportedLap imported = read_imported_lap(files.ld, {}, files.ldx);
  EXPECT_EQ(imported.format_name, "MoTeC .ld");
  EXPECT_EQ(imported.lap.track, lap.track);
  EXPECT_EQ(imported.lap.car, lap.car);
  EXPECT_EQ(imported.driver, "Piloto");
  EXPECT_EQ(imported.notes, std::vector<std::string>{"volta 2"});
  EXPECT_NEAR(imported.lap.lap_time_s, lap.lap_time_s, 0.001);
  const std::vector<Sample>& got = imported.lap.samples;
  ASSERT_GT(got.size(), 1000u);  // 60 Hz over a lap of about 70 s
  // The lap ends between two ticks of the log: its last sample holds the last tick's values.
  EXPECT_NEAR(got.back().distance_m, 3000.0, 1.0);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    const Sample& s = got[i];
    SCOPED_TRACE(s.time_s);
    EXPECT_NEAR(s.distance_m, at_time(lap, s.time_s, &Sample::distance_m), 0.01);
    EXPECT_NEAR(s.speed_kmh, at_time(lap, s.time_s, &Sample::speed_kmh), 0.01);
    EXPECT_NEAR(s.rpm, at_time(lap, s.time_s, &Sample::rpm), 0.01);
    EXPECT_NEAR(s.steering, at_time(lap, s.time_s, &Sample::steering), 1e-5);
    // Pedals move fast between samples: within what one 60 Hz step of the lap can change.
    EXPECT_NEAR(s.throttle, at_time(lap, s.time_s, &Sample::throttle), 0.02);
    ASSERT_TRUE(s.position);  // the log's positions are continuous: every sample has one
  }
  // A place on the lap where the original has a position on both sides.
  const Sample& mid = got[got.size() / 2];
  const auto near = std::min_element(
      lap.samples.begin(), lap.samples.end(), [&](const Sample& a, const Sample& b) {
        return std::abs(a.time_s - mid.time_s) < std::abs(b.time_s - mid.time_s);
      });
  ASSERT_TRUE(near->position);
  EXPECT_NEAR(mid.position->x_m, near->position->x_m, 0.05);
  EXPECT_NEAR(mid.position->z_m, near->position->z_m, 0.05);
}

MotecChannel channel(std::string name, std::string unit, int rate, std::vector<double> values) {
  return MotecChannel{std::move(name), "", std::move(unit), rate, 0, std::move(values)};
}

// A log of three laps of 30 s, 25 s and 40 s between beacons at 10 Hz, at 36 m/s with a distance
// that starts again at each beacon.
MotecSession three_laps() {
  MotecSession session;
  session.venue = "Goiânia";
  session.vehicle = "Stock Car";
  std::vector<double> speed, distance;
  const double beacons[] = {5.0, 35.0, 60.0, 100.0};
  for (int k = 0; k <= 1050; ++k) {
    const double t = k / 10.0;
    speed.push_back(129.6);
    double since = t;
    for (const double b : beacons)
      if (t >= b) since = t - b;
    distance.push_back(36.0 * since);
  }
  session.channels = {channel("Ground Speed", "km/h", 10, speed),
                      channel("Lap Distance", "m", 10, distance),
                      channel("Throttle Pos", "%", 10, std::vector<double>(speed.size(), 50.0))};
  return session;
}

TEST(LdLap, ChoosesTheFastestWholeLapOrTheOneNamed) {
  const std::string ld = write_ld(three_laps());
  const std::string ldx = write_ldx(MotecLapMarkers{{5.0, 35.0, 60.0, 100.0}, 5, 3, 25.0});
  struct Case {
    std::optional<int> number;
    double lap_time_s;
    int shown;
  };
  for (const Case& c : {Case{std::nullopt, 25.0, 3}, Case{2, 30.0, 2}, Case{4, 40.0, 4}}) {
    const LdLap lap = read_ld_lap(ld, ldx, c.number);
    EXPECT_EQ(lap.lap_number, c.shown);
    EXPECT_DOUBLE_EQ(lap.lap.lap.lap_time_s, c.lap_time_s);
    EXPECT_NEAR(lap.lap.lap.samples.back().distance_m, 36.0 * c.lap_time_s, 1e-3);
    EXPECT_DOUBLE_EQ(lap.lap.lap.samples[3].throttle, 0.5);
    EXPECT_FALSE(lap.lap.distance_derived);
  }
  // Without its beacons the log is one lap, of 105 s: its distance starts again, so it is refused.
  EXPECT_THROW(read_ld_lap(ld, std::nullopt), ImportError);
  EXPECT_THROW(read_ld_lap(ld, ldx, 6), ImportError);
}

TEST(LdLap, WithoutBeaconsOrDistanceTheWholeLogIsOneLapAlongItsSpeed) {
  MotecSession session = three_laps();
  session.channels.erase(session.channels.begin() + 1);
  const ImportedLap imported = read_imported_lap(write_ld(session));
  EXPECT_DOUBLE_EQ(imported.lap.lap_time_s, 105.0);
  EXPECT_NEAR(imported.lap.samples.back().distance_m, 36.0 * 105.0, 1e-3);  // 32-bit speeds
  EXPECT_EQ(imported.notes, std::vector<std::string>{"distância derivada da velocidade"});
}

// The bytes of the log with the 16-bit rate of the named channel set (its header holds the rate
// ten bytes before the name).
std::string with_rate(std::string ld, const std::string& name, std::uint16_t rate) {
  const std::size_t at = ld.find(name) - 10;
  ld[at] = static_cast<char>(rate & 0xff);
  ld[at + 1] = static_cast<char>(rate >> 8);
  return ld;
}

std::string with_float(std::string ld, float from, float to) {
  char a[4], b[4];
  std::memcpy(a, &from, 4);
  std::memcpy(b, &to, 4);
  const std::size_t at = ld.find(std::string(a, 4));
  if (at != std::string::npos) std::memcpy(ld.data() + at, b, 4);
  return ld;
}

TEST(LdLap, BadLogsAreRefusedWithAReasonAndChangeNothing) {
  MotecSession session = three_laps();
  session.channels[2].values[7] = 1234.5;  // a throttle value to find in the bytes
  const std::string ld = write_ld(session);
  MotecSession short_throttle = three_laps();
  short_throttle.channels[2].values.resize(500);
  MotecSession few = three_laps();
  for (MotecChannel& c : few.channels) c.values.resize(60);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"truncated", ld.substr(0, ld.size() / 2), "truncado"},
      {"header only", ld.substr(0, 40), "truncado"},
      {"wrong magic", "\x41" + ld.substr(1), "Formato não reconhecido"},
      {"channels of different lengths", write_ld(short_throttle), "comprimentos diferentes"},
      {"absurd rate", with_rate(ld, "Throttle Pos", 60000), "frequência absurda"},
      {"no rate", with_rate(ld, "Ground Speed", 0), "frequência absurda"},
      {"NaN", with_float(ld, 1234.5f, std::nanf("")), "não é um número finito"},
      {"infinity", with_float(ld, 1234.5f, INFINITY), "não é um número finito"},
      {"few samples", write_ld(few), "Amostras de menos"},
  };
  TempDir dir;
  TelemetryStore store(dir.path() / "data");
  ReferenceShelf shelf(dir.path() / "laps");
  const fs::path file = dir.path() / "in.ld";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_atomic(file, c.bytes);
    try {
      save_imported_lap(store, &shelf, read_lap_file(file), {"T", "C"});
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_TRUE(store.list_laps().empty());
    EXPECT_TRUE(fs::is_empty(shelf.dir()));
  }
}

// The .ldx beside a .ld on disk is read with it; a broken one is a broken file.
TEST(LdLap, TheMarkersBesideTheLogAreTakenWithIt) {
  TempDir dir;
  write_file_atomic(dir.path() / "sessao.ld", write_ld(three_laps()));
  write_file_atomic(dir.path() / "sessao.ldx",
                    write_ldx(MotecLapMarkers{{5.0, 35.0, 60.0, 100.0}, 5, 3, 25.0}));
  EXPECT_DOUBLE_EQ(read_lap_file(dir.path() / "sessao.ld").lap.lap_time_s, 25.0);
  write_file_atomic(dir.path() / "sessao.ldx", "<LDXFile><Layers");
  EXPECT_THROW(read_lap_file(dir.path() / "sessao.ld"), ImportError);
}

}  // namespace
}  // namespace pistaro
