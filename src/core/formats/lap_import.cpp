/*
 * Turns a lap file's bytes, or a file on disk, into an ImportedLap, then labels it and saves it.
 * read_lap_file vets the path and size with read_checked, reads the .ldx beside a .ld, and passes
 * the bytes to read_imported_lap. That function tries Pistaro CSV, then MoTeC CSV, then .ld,
 * taking the first match, and fills track, car, driver and notes from the file. save_imported_lap
 * applies the user's track and car, builds the label and writes to the store before offering the
 * lap to the reference shelf.
 */
#include "core/formats/lap_import.h"

#include <exception>
#include <memory>
#include <system_error>

#include "core/analysis/lap_rules.h"
#include "core/formats/import_error.h"
#include "core/formats/ld_lap.h"
#include "core/formats/motec_csv.h"
#include "core/formats/pistaro_csv.h"
#include "core/util/atomic_file.h"
#include "core/util/text.h"

namespace pistaro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SEPARATOR = " \u00b7 ";
constexpr std::string_view DISTANCE_NOTE = "distância derivada da velocidade";
constexpr std::string_view TIME_NOTE = "tempo derivado da velocidade";
// A name the label shows, cut so that a long file name cannot swamp the list.
constexpr std::size_t MAX_SOURCE_NAME_BYTES = 80;

// The distance note goes first, so a lap with both derived ends its label "· distância derivada da
// velocidade · tempo derivado da velocidade".
void add_notes(ImportedLap& imported, bool distance_derived, bool time_derived) {
  if (distance_derived) imported.notes.emplace_back(DISTANCE_NOTE);
  if (time_derived) imported.notes.emplace_back(TIME_NOTE);
}

// Copies the path's UTF-8 bytes into a std::string, so messages carry the same bytes whatever the
// platform's own path encoding.
std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The checks run in this order, each with its own message: a status error or a missing path reads
// as not found, then a folder, then any non-regular file, then size. Only when all of them pass is
// the file read.
std::string read_checked(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) {
    throw ImportError("Arquivo não encontrado: " + path_text(file) + ".");
  }
  if (fs::is_directory(status)) {
    throw ImportError(path_text(file) + " é uma pasta, não um arquivo de volta.");
  }
  if (!fs::is_regular_file(status)) {
    throw ImportError(path_text(file) + " não é um arquivo comum.");
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) throw ImportError("Não foi possível ler " + path_text(file) + ".");
  if (size == 0) throw ImportError("O arquivo " + path_text(file) + " está vazio.");
  // The MB figures are whole MiB rounded down: a 300.5 MiB file reads "300 MB; o limite é 256 MB".
  if (size > MAX_IMPORT_BYTES) {
    throw ImportError("O arquivo " + path_text(file) + " é grande demais (" +
                      std::to_string(size / (1024 * 1024)) + " MB; o limite é " +
                      std::to_string(MAX_IMPORT_BYTES / (1024 * 1024)) + " MB).");
  }
  try {
    return read_whole_file(file);
  } catch (const std::system_error& e) {
    throw ImportError("Não foi possível ler " + path_text(file) + ": " + e.what());
  }
}

// The file's name as the label shows it: valid UTF-8, cut at a character boundary.
std::string shown_name(std::string_view name) {
  // A name that is not valid UTF-8 is dropped whole, which leaves it out of the label.
  if (!is_valid_utf8(name)) return {};
  std::string out;
  for (const char32_t cp : decode_utf8_lossy(name)) {
    if (cp < 0x20 || cp == 0x7f) continue;
    std::string piece = encode_utf8(std::u32string(1, cp));
    // Each code point is encoded alone and added only if all of it fits. A 79-byte name followed
    // by a 2-byte character stops at 79 bytes rather than splitting that character.
    if (out.size() + piece.size() > MAX_SOURCE_NAME_BYTES) break;
    out += piece;
  }
  return out;
}

}  // namespace

ImportedLap read_imported_lap(std::string_view bytes, const ImportOptions& options,
                              std::optional<std::string_view> ldx) {
  if (bytes.empty()) throw ImportError("O arquivo está vazio.");
  ImportedLap imported;
  if (looks_like_pistaro_csv(bytes)) {
    imported.format_name = "CSV do Pistaro";
    imported.lap = read_pistaro_csv(bytes);
    return imported;
  }
  if (looks_like_motec_csv(bytes)) {
    imported.format_name = "CSV do MoTeC";
    const MotecCsv file = read_motec_csv(bytes);
    ChannelLap built = lap_from_channels(file.channels);
    imported.lap = std::move(built.lap);
    imported.lap.track = motec_detail(file, "Venue");
    imported.lap.car = motec_detail(file, "Vehicle");
    imported.driver = motec_detail(file, "Driver");
    add_notes(imported, built.distance_derived, built.time_derived);
    return imported;
  }
  if (looks_like_ld(bytes)) {
    imported.format_name = "MoTeC .ld";
    LdLap ld = read_ld_lap(bytes, ldx, options.lap_number);
    imported.lap = std::move(ld.lap.lap);
    imported.lap.track = std::move(ld.venue);
    imported.lap.car = std::move(ld.vehicle);
    imported.driver = std::move(ld.driver);
    // lap_number is 0 for a log without beacons, so only a lap chosen among beacons gets the
    // "volta N" note, and it comes before the derived notes.
    if (ld.lap_number > 0) imported.notes.push_back("volta " + std::to_string(ld.lap_number));
    add_notes(imported, ld.lap.distance_derived, ld.lap.time_derived);
    return imported;
  }
  throw ImportError(
      "Formato não reconhecido: o arquivo não é um CSV do Pistaro, um CSV exportado do MoTeC nem "
      "um .ld do MoTeC.");
}

ImportedLap read_lap_file(const fs::path& file, const ImportOptions& options) {
  const std::string bytes = read_checked(file);
  std::optional<std::string> ldx;
  // Only a file that looks like a .ld gets a companion: "x.ld" looks for "x.ldx". An error while
  // testing existence counts as no .ldx. A .ldx that exists but fails read_checked stops the
  // import.
  if (looks_like_ld(bytes)) {
    fs::path beside = file;
    beside.replace_extension(".ldx");
    std::error_code ec;
    if (fs::exists(beside, ec)) ldx = read_checked(beside);
  }
  return read_imported_lap(bytes, options,
                           ldx ? std::optional<std::string_view>(*ldx) : std::nullopt);
}

std::string imported_lap_label(const ImportedLap& imported, std::string_view source_name) {
  std::string label;
  // Empty parts are skipped and the separator goes only between parts. A lap with no driver and no
  // notes reads "Importada de MoTeC .ld · x.ld".
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!label.empty()) label += SEPARATOR;
    label += part;
  };
  add(shown_name(imported.driver));
  add("Importada de " + imported.format_name);
  add(shown_name(source_name));
  for (const std::string& note : imported.notes) add(note);
  return label;
}

ImportResult save_imported_lap(TelemetryStore& store, ReferenceShelf* shelf, ImportedLap imported,
                               const ImportTarget& target) {
  LapData& lap = imported.lap;
  if (!target.track.empty()) lap.track = target.track;
  if (!target.car.empty()) lap.car = target.car;
  if (lap.track.empty() || lap.car.empty()) {
    throw ImportError("O arquivo não diz a pista e o carro da volta: informe-os.");
  }
  lap.created_at = wall_clock_now();
  SaveLapOptions options;
  options.label = imported_lap_label(imported, target.source_name);
  ImportResult result;
  result.summary = store.save_lap(lap, options);
  // As a recorded lap: the shelf keeps it only when it beats the pair's reference, and only a lap
  // that begins at the line gives a delta worth following.
  if (shelf && reference_begins_at_line(lap)) {
    try {
      // The lap is moved into the shared pointer, so save_lap must run before this line. A failing
      // offer is recorded in reference_error instead of being thrown, because the lap is already
      // saved; reference then stays absent.
      result.reference = shelf->offer(std::make_shared<const LapData>(std::move(lap)));
    } catch (const std::exception& e) {
      result.reference_error = e.what();
    }
  }
  return result;
}

}  // namespace pistaro
