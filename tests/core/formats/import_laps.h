#pragma once

// Laps and files the importers' tests share.
#include <cmath>
#include <string>

#include "core/analysis/lap_data.h"

namespace pistaro::test {

// A driven lap of `count` samples over 3,000 m at speeds between 120 and 200 km/h, with values
// that have long shortest forms (thirds, tiny and negative numbers), timed from 0.
inline LapData driven_lap(int count = 300, bool positions = true) {
  LapData lap;
  lap.track = "Interlagos";
  lap.car = "Formula Vee";
  double time = 0.0;
  for (int i = 0; i < count; ++i) {
    Sample s;
    s.distance_m = i * 3000.0 / (count - 1);
    s.speed_kmh = 160.0 + 40.0 * std::sin(i / 17.0);
    // Timed as a logger's trapezoids would integrate it, so that either axis gives the other.
    if (i > 0)
      time += (3000.0 / (count - 1)) / ((lap.samples.back().speed_kmh + s.speed_kmh) / 7.2);
    s.time_s = time;
    s.throttle = std::fmod(i / 3.0, 1.0);
    s.brake = i % 40 < 6 ? 0.8 + i * 1e-7 : 0.0;
    s.steering = -0.3 + std::sin(i / 9.0) / 3.0;
    s.gear = 2 + i % 4;
    s.rpm = 6500.0 + i / 7.0;
    if (positions && i % 50 != 7) s.position = WorldPosition{100.0 + i * 0.01, -3.5 - i * 0.02};
    lap.samples.push_back(s);
  }
  lap.lap_time_s = std::round(time * 1000.0) / 1000.0;
  return lap;
}

// i2's CSV export of a lap: details, names, units, rows. `time` and `distance` choose the axes
// written; rows as i2 writes them, every cell quoted.
inline std::string motec_csv_of(const LapData& lap, bool time, bool distance,
                                const std::string& rate = "20") {
  std::string text =
      "\"Format\",\"MoTeC CSV File\",,,\"Workbook\",\"\"\n"
      "\"Venue\",\"" +
      lap.track +
      "\",,,\"Worksheet\",\"\"\n"
      "\"Vehicle\",\"" +
      lap.car +
      "\",,,\"Vehicle Desc\",\"\"\n"
      "\"Driver\",\"Piloto Convidado\",,,\"Engine ID\",\"\"\n"
      "\"Device\",\"ADL\"\n"
      "\"Comment\",\"\",,,\"Session\",\"1\"\n"
      "\"Log Date\",\"16/12/2026\",,,\"Origin Time\",\"0\",\"s\"\n"
      "\"Log Time\",\"10:00:00\",,,\"Start Time\",\"0\",\"s\"\n"
      "\"Sample Rate\",\"" +
      rate +
      "\",\"Hz\",,\"End Time\",\"90\",\"s\"\n"
      "\"Duration\",\"90\",\"s\",,\"Start Distance\",\"0\",\"m\"\n"
      "\"Range\",\"entire outing\",,,\"End Distance\",\"3000\",\"m\"\n"
      "\"Beacon Markers\",\"\"\n\n\n";
  std::string names, units;
  if (time) names += "\"Time\",", units += "\"s\",";
  if (distance) names += "\"Distance\",", units += "\"km\",";
  names +=
      "\"Ground Speed\",\"Throttle Pos\",\"Brake Pos\",\"Steering Angle\",\"Gear\",\"Engine RPM\"";
  units += "\"m/s\",\"%\",\"%\",\"%\",\"\",\"rpm\"";
  text += names + "\n" + units + "\n\n\n";
  const auto cell = [](double v) { return "\"" + std::to_string(v) + "\""; };
  for (const Sample& s : lap.samples) {
    std::string row;
    if (time) row += cell(s.time_s) + ",";
    if (distance) row += cell(s.distance_m / 1000.0) + ",";
    row += cell(s.speed_kmh / 3.6) + "," + cell(s.throttle * 100) + "," + cell(s.brake * 100) +
           "," + cell(s.steering * 100) + "," + cell(static_cast<double>(s.gear)) + "," +
           cell(s.rpm);
    text += row + "\n";
  }
  return text;
}

}  // namespace pistaro::test
