/*
 * Detects and reads MoTeC i2's CSV export. looks_like_motec_csv parses only the first line, after
 * any byte-order mark, using a guessed separator. read_motec_csv then walks the rows in a fixed
 * order: detail pairs up to the row starting with Time or Distance, that row as channel names, the
 * next non-blank row as units, and the remaining rows as values. Only columns that name a lap
 * channel are parsed, and lap_channels_from picks and converts them.
 */
#include "core/formats/motec_csv.h"

#include <cmath>
#include <vector>

#include "core/formats/csv_rows.h"
#include "core/formats/import_error.h"
#include "core/formats/motec_channels.h"

namespace pistaro {
namespace {

constexpr std::string_view FORMAT_VALUE = "MoTeC CSV File";
// Loggers write at most a few kHz; beyond this a rate is a broken header, not a logger.
constexpr double MAX_RATE_HZ = 10000.0;

bool blank(const std::vector<std::string>& row) {
  for (const std::string& cell : row) {
    if (cell.find_first_not_of(" \t") != std::string::npos) return false;
  }
  return true;
}

bool starts_channels(const std::vector<std::string>& row) {
  // An exact, case-sensitive match on the first cell, unlike the case-blind alias lookup.
  return !row.empty() && (row[0] == "Time" || row[0] == "Distance");
}

std::string_view first_line(std::string_view text) {
  // Drops a UTF-8 byte-order mark. With no newline, the whole text counts as the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, text.find('\n'));
}

}  // namespace

bool looks_like_motec_csv(std::string_view text) {
  const std::string_view line = first_line(text);
  std::vector<std::string> row;
  CsvRows rows(line, guess_csv_separator(line));
  try {
    if (!rows.next(row)) return false;
  } catch (const ImportError&) {
    return false;
  }
  return row.size() >= 2 && row[0] == "Format" && row[1] == FORMAT_VALUE;
}

std::string motec_detail(const MotecCsv& file, const std::string& key) {
  const auto it = file.details.find(key);
  return it == file.details.end() ? std::string() : it->second;
}

MotecCsv read_motec_csv(std::string_view text) {
  if (!looks_like_motec_csv(text)) {
    throw ImportError("Não é um CSV do MoTeC: falta a linha \"Format\",\"MoTeC CSV File\".");
  }
  const char separator = guess_csv_separator(first_line(text));
  // With a semicolon separator, the rate and every value are read with decimal_comma set.
  const bool decimal_comma = separator == ';';
  CsvRows rows(text, separator);
  std::vector<std::string> row;
  MotecCsv file;

  // The details, up to the row of channel names.
  bool found = false;
  while (rows.next(row)) {
    if (starts_channels(row)) {
      found = true;
      break;
    }
    // Pairs sit four columns apart: a key at 0 with its value at 1, and the next key at 4 with its
    // value at 5. Empty keys are skipped, and a repeated key keeps its last value.
    for (std::size_t k = 0; k + 1 < row.size(); k += 4) {
      if (!row[k].empty()) file.details[row[k]] = row[k + 1];
    }
  }
  if (!found) throw ImportError("Arquivo cortado: o CSV do MoTeC não chega à linha dos canais.");
  std::vector<SourceChannel> channels(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) channels[i].name = row[i];

  if (const auto rate = file.details.find("Sample Rate"); rate != file.details.end()) {
    const std::optional<double> hz = csv_number(rate->second, decimal_comma);
    // A given rate must parse and lie in (0, 10000] Hz. A file without the key passes this check.
    if (!hz || !std::isfinite(*hz) || *hz <= 0.0 || *hz > MAX_RATE_HZ) {
      throw ImportError("Taxa de amostragem absurda: \"" + rate->second +
                        "\" Hz (aceita-se de 0 a 10000 Hz).");
    }
  }

  // The units, on the next row that is not blank.
  bool units = false;
  while (rows.next(row)) {
    if (blank(row)) continue;
    units = true;
    break;
  }
  if (!units) throw ImportError("Arquivo cortado: o CSV do MoTeC não tem a linha das unidades.");
  // Fewer units than names is allowed: the remaining channels keep an empty unit, which convert
  // reads as the target unit.
  if (row.size() > channels.size()) {
    throw ImportError("A linha das unidades tem mais colunas que a dos canais.");
  }
  for (std::size_t i = 0; i < row.size(); ++i) channels[i].unit = row[i];

  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (is_lap_channel(channels[i].name)) used.push_back(i);
  }
  while (rows.next(row)) {
    if (blank(row)) continue;
    // Every non-blank value row needs exactly one cell per name, but only the lap channels' cells
    // are parsed, so other columns may hold any text.
    if (row.size() != channels.size()) {
      throw ImportError("A linha " + std::to_string(rows.line()) + " tem " +
                        std::to_string(row.size()) + " valores para " +
                        std::to_string(channels.size()) +
                        " canais (arquivo cortado ou canais de comprimentos diferentes).");
    }
    for (const std::size_t i : used) {
      const std::optional<double> value = csv_number(row[i], decimal_comma);
      if (!value) {
        throw ImportError("Valor inválido na linha " + std::to_string(rows.line()) + ", canal \"" +
                          channels[i].name + "\": \"" + row[i] + "\".");
      }
      channels[i].values.push_back(*value);
    }
  }
  file.channels = lap_channels_from(std::move(channels));
  return file;
}

}  // namespace pistaro
