#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"

namespace pistaro {

// Files beyond this size are refused before a byte is read: a lap is a few megabytes, and a long
// session's .ld stays well under it.
inline constexpr std::uintmax_t MAX_IMPORT_BYTES = 256ull * 1024 * 1024;

// What the user chooses of a file that holds several laps (a .ld with beacons): the lap's number
// as the analysis counts it; absent: the fastest.
struct ImportOptions {
  std::optional<int> lap_number = std::nullopt;
};

// A file read into a lap, not yet in the library. The lap's track and car are the file's own when
// it names them (empty otherwise); the user confirms or replaces them.
struct ImportedLap {
  LapData lap;
  std::string format_name;  // "CSV do Pistaro", "CSV do MoTeC", "MoTeC .ld"
  std::string driver;       // the file's driver, when it names one
  // What the lap's label must say about it ("distância derivada da velocidade").
  std::vector<std::string> notes;
};

// Reads the bytes of a file of any of the formats, told apart by their first bytes; `ldx` is the
// text of a .ld's companion file, when there is one. Throws ImportError (in Portuguese).
ImportedLap read_imported_lap(std::string_view bytes, const ImportOptions& options = {},
                              std::optional<std::string_view> ldx = std::nullopt);

// Reads a file from disk: refuses folders, special files, empty files and files over
// MAX_IMPORT_BYTES before reading them, and takes the .ldx beside a .ld. Throws ImportError.
ImportedLap read_lap_file(const std::filesystem::path& file, const ImportOptions& options = {});

// The track and car the user confirmed (empty: the file's own), and the name the file had, which
// the label shows.
struct ImportTarget {
  std::string track = {};
  std::string car = {};
  std::string source_name = {};
};

struct ImportResult {
  LapSummary summary;
  // What the offer to the reference shelf did; absent when no shelf was given.
  std::optional<ShelfWrite> reference;
  // Why the offer failed, when it did: the lap is in the library all the same.
  std::string reference_error;
};

// The lap's label: the file's driver (so the panel links the lap to that pilot), the format, the
// file's name and the notes, joined by " · ".
std::string imported_lap_label(const ImportedLap& imported, std::string_view source_name);

// Puts the lap in the library under a new id, for the target's track and car, and offers it to the
// reference shelf as a recorded lap is offered (kept there only when it is the pair's fastest).
// Throws ImportError when neither the target nor the file names the track or the car; the library
// is then left as it was.
ImportResult save_imported_lap(TelemetryStore& store, ReferenceShelf* shelf, ImportedLap imported,
                               const ImportTarget& target);

}  // namespace pistaro
