/*
 * Reads the program's own CSV export back into a lap. The header row sets the width at 8 or 10
 * columns. Each later row becomes a sample whose cells must be finite numbers, with the gear a
 * whole integer. The lap time is then estimated from the samples, checked against its bounds and
 * rounded before the lap is completed. Every failure throws ImportError, and row errors name the
 * line and the column.
 */
#include "core/formats/pistaro_csv.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis/lap_rules.h"
#include "core/formats/channel_lap.h"
#include "core/formats/csv_rows.h"
#include "core/formats/import_error.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

constexpr std::string_view HEADER = "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm";
constexpr std::string_view POSITIONS = ",x_m,z_m";
constexpr std::string_view COLUMN_NAMES[] = {"distance_m", "time_s",   "speed_kmh", "throttle",
                                             "brake",      "steering", "gear",      "rpm",
                                             "x_m",        "z_m"};

// column indexes COLUMN_NAMES, so it must stay below 10, and line is the row's line as CsvRows
// counts it.
[[noreturn]] void bad_cell(std::size_t line, std::size_t column) {
  throw ImportError("Valor inválido na linha " + std::to_string(line) + ", coluna " +
                    std::string(COLUMN_NAMES[column]) + ": não é um número finito.");
}

double number_at(const std::vector<std::string>& row, std::size_t column, std::size_t line) {
  const std::optional<double> value = csv_number(row[column]);
  if (!value || !std::isfinite(*value)) bad_cell(line, column);
  return *value;
}

}  // namespace

bool looks_like_pistaro_csv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, HEADER.size()) == HEADER;
}

LapData read_pistaro_csv(std::string_view text) {
  if (!looks_like_pistaro_csv(text)) {
    throw ImportError("Não é um CSV do Pistaro: a primeira linha não é o cabeçalho da exportação.");
  }
  // The export ends every row with a line end: a file without one at the end was cut.
  if (text.back() != '\n') {
    throw ImportError("Arquivo cortado: a última linha do CSV do Pistaro não termina.");
  }
  CsvRows rows(text);
  std::vector<std::string> row;
  rows.next(row);
  // The header decides the width: 8 cells for the base header, and 10 only when the last two are
  // exactly x_m and z_m. A header that adds only ",x_m" has 9 cells and is refused.
  std::size_t columns = 8;
  if (row.size() == 10 && "," + row[8] + "," + row[9] == POSITIONS) {
    columns = 10;
  } else if (row.size() != 8) {
    throw ImportError("Cabeçalho do CSV do Pistaro com colunas desconhecidas.");
  }

  LapData lap;
  while (rows.next(row)) {
    // The export ends with a line end: the empty row after it is no sample.
    if (row.size() == 1 && row[0].empty()) continue;
    const std::size_t line = rows.line();
    if (row.size() != columns) {
      throw ImportError("A linha " + std::to_string(line) + " tem " + std::to_string(row.size()) +
                        " valores; o cabeçalho tem " + std::to_string(columns) +
                        " (arquivo cortado ou canais de comprimentos diferentes).");
    }
    Sample s;
    s.distance_m = number_at(row, 0, line);
    s.time_s = number_at(row, 1, line);
    s.speed_kmh = number_at(row, 2, line);
    s.throttle = number_at(row, 3, line);
    s.brake = number_at(row, 4, line);
    s.steering = number_at(row, 5, line);
    const std::string& gear = row[6];
    const auto [end, ec] = std::from_chars(gear.data(), gear.data() + gear.size(), s.gear);
    // from_chars must consume the whole cell, so "3.0" or "3x" stops early and is refused. An
    // empty cell is refused explicitly.
    if (ec != std::errc() || end != gear.data() + gear.size() || gear.empty()) bad_cell(line, 6);
    s.rpm = number_at(row, 7, line);
    // Positions are optional per row: both cells empty leaves position unset, while a single empty
    // cell still goes through number_at.
    if (columns == 10 && !(row[8].empty() && row[9].empty())) {
      s.position = WorldPosition{number_at(row, 8, line), number_at(row, 9, line)};
    }
    lap.samples.push_back(s);
  }
  // Checked before the lap time is estimated, so estimate_lap_time always gets at least
  // MIN_IMPORT_SAMPLES samples.
  if (lap.samples.size() < MIN_IMPORT_SAMPLES) {
    throw ImportError("Amostras de menos para uma volta: " + std::to_string(lap.samples.size()) +
                      " (o mínimo é " + std::to_string(MIN_IMPORT_SAMPLES) + ").");
  }
  const double lap_time = estimate_lap_time(lap.samples);
  if (!lap_time_in_bounds(lap_time)) {
    // A negative estimate is shown as zero in the message.
    throw ImportError("A volta do arquivo dura " + format_minutes_seconds(std::max(lap_time, 0.0)) +
                      ": uma volta tem de 20 s a 10 min.");
  }
  lap.lap_time_s = round_lap_time(lap_time);
  complete_imported_lap(lap);
  return lap;
}

}  // namespace pistaro
