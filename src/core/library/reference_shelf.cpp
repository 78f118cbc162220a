#include "core/library/reference_shelf.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_rules.h"
#include "core/util/atomic_file.h"
#include "core/util/file_lock.h"
#include "core/util/sha256.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t KEY_PART_MAX = 48;
// Bytes of UTF-8 a part of the old name may take, so that both parts, "__" and ".json" fit the
// 255 bytes a file name may have: 48 letters of a script written with three or four bytes each
// would not.
constexpr std::size_t LEGACY_PART_BYTES_MAX = 124;
// The same for the new name, which also carries "." and the digest.
constexpr std::size_t KEY_PART_BYTES_MAX = 100;
constexpr std::size_t DIGEST_DIGITS = 16;

std::string key_part(std::string_view text, std::string_view empty_name, std::size_t bytes_max) {
  std::u32string cps = decode_utf8_lossy(text);
  if (cps.empty()) return std::string(empty_name);
  if (cps.size() > KEY_PART_MAX) cps.resize(KEY_PART_MAX);
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    const std::size_t before = out.size();
    if (cp == U'-' || cp == U'_' || is_unicode_alnum(cp)) {
      append_utf8(out, cp);
    } else {
      out.push_back('_');
    }
    if (out.size() > bytes_max) {
      out.resize(before);  // whole characters only
      break;
    }
  }
  return out;
}

// Names are UTF-8; the path is built from UTF-8 so that Windows does not read them in its code
// page.
fs::path utf8_path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// "laps/" and "laps" name the same folder, and its lock lies beside it either way.
fs::path without_trailing_separator(fs::path dir) {
  while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  return dir;
}

std::optional<ReferenceStamp> stamp_of(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return ReferenceStamp{static_cast<std::int64_t>(written.time_since_epoch().count()), size};
}

// The lap a file holds; null when it cannot be read or is no lap document.
LapPtr read_lap(const fs::path& file) {
  try {
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      return std::make_shared<const LapData>(parse_lap_document(read_whole_file(file)));
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

bool of_pair(const LapPtr& lap, std::string_view track, std::string_view car) {
  return lap && lap->track == track && lap->car == car;
}

}  // namespace

std::string legacy_reference_key(std::string_view track, std::string_view car) {
  return key_part(track, "unknown", LEGACY_PART_BYTES_MAX) + "__" +
         key_part(car, "car", LEGACY_PART_BYTES_MAX);
}

std::string reference_key(std::string_view track, std::string_view car) {
  // The track's length first, so that no two pairs give the digest the same text.
  std::string exact = std::to_string(track.size());
  exact += ':';
  exact += track;
  exact += car;
  return key_part(track, "unknown", KEY_PART_BYTES_MAX) + "__" +
         key_part(car, "car", KEY_PART_BYTES_MAX) + "." + sha256_hex(exact, DIGEST_DIGITS);
}

ReferenceShelf::ReferenceShelf(fs::path dir) : dir_(without_trailing_separator(std::move(dir))) {
  fs::create_directories(dir_);
}

std::string ReferenceShelf::file_name(std::string_view track, std::string_view car) {
  return reference_key(track, car) + ".json";
}

fs::path ReferenceShelf::path_for(std::string_view track, std::string_view car) const {
  return dir_ / utf8_path(file_name(track, car));
}

fs::path ReferenceShelf::_file_of(std::string_view track, std::string_view car) const {
  fs::path file = path_for(track, car);
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  return dir_ / utf8_path(legacy_reference_key(track, car) + ".json");
}

std::optional<ReferenceStamp> ReferenceShelf::stamp(std::string_view track, std::string_view car) {
  return stamp_of(_file_of(track, car));
}

StoredReference ReferenceShelf::load(std::string_view track, std::string_view car) {
  const fs::path file = _file_of(track, car);
  StoredReference out;
  out.stamp = stamp_of(file);
  if (!out.stamp) return out;
  LapPtr lap = _read(file, *out.stamp);
  if (of_pair(lap, track, car)) out.lap = std::move(lap);
  return out;
}

LapPtr ReferenceShelf::_read(const fs::path& file, const ReferenceStamp& stamp) {
  {
    std::lock_guard lock(mutex_);
    const auto it = written_.find(file);
    if (it != written_.end() && it->second.stamp == stamp) return it->second.lap;
  }
  return read_lap(file);
}

ShelfWrite ReferenceShelf::offer(const LapPtr& lap) { return _write(lap, true); }

ShelfWrite ReferenceShelf::keep(const LapPtr& lap) { return _write(lap, false); }

ShelfWrite ReferenceShelf::_write(const LapPtr& lap, bool only_when_faster) {
  if (!lap) throw std::invalid_argument("no lap to keep as a reference");
  const fs::path file = path_for(lap->track, lap->car);
  const fs::path legacy = dir_ / utf8_path(legacy_reference_key(lap->track, lap->car) + ".json");
  fs::create_directories(dir_);
  // The lock lies beside the folder, which keeps only reference files.
  const FileLock lock(dir_);
  std::error_code ec;
  const bool named = fs::exists(file, ec);
  const fs::path& current = named ? file : legacy;
  const std::optional<ReferenceStamp> current_stamp = stamp_of(current);
  LapPtr kept = current_stamp ? _read(current, *current_stamp) : nullptr;
  // Two pairs meet in one name only when their digests do: the other pair's file stays.
  if (named && kept && !of_pair(kept, lap->track, lap->car)) return ShelfWrite::held_by_other_pair;
  if (!of_pair(kept, lap->track, lap->car)) kept = nullptr;
  if (only_when_faster) {
    // A reference recorded from mid-lap (an older file) is no bar: the next valid lap replaces it.
    const std::optional<double> bar = kept && reference_begins_at_line(*kept)
                                          ? std::optional<double>(kept->lap_time_s)
                                          : std::nullopt;
    if (!beats_reference(lap->lap_time_s, bar)) return ShelfWrite::kept_faster;
  }
  write_file_atomic(file, lap_document_text(*lap));
  if (const std::optional<ReferenceStamp> now = stamp_of(file)) {
    std::lock_guard memo(mutex_);
    written_.insert_or_assign(file, Written{*now, lap});
  }
  // The pair's file under the old name is replaced by the new one; another pair's stays.
  if (!named && kept && legacy != file) fs::remove(legacy, ec);
  return ShelfWrite::written;
}

}  // namespace pistaro
