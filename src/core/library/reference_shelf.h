#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/lap_data.h"
#include "core/analysis/reference_source.h"

namespace pistaro {

// The name a pair's reference file had before: each part keeps letters, digits, "-" and "_"
// (others become "_"), is cut to 48 code points and 124 bytes, an empty track or car becomes
// "unknown" or "car", and the parts are joined by "__". Distinct pairs can share it; it is only
// read, to find the files written under it.
std::string legacy_reference_key(std::string_view track, std::string_view car);

// The name of a pair's reference file: the old name's readable form (each part cut to 100 bytes),
// ".", and 16 hexadecimal digits of the SHA-256 of the exact names. Two pairs share it only if
// their digests meet; in lower case it is as distinct on a system that folds case.
std::string reference_key(std::string_view track, std::string_view car);

// What a write to the shelf did.
enum class ShelfWrite {
  written,
  kept_faster,         // the lap kept there beats the one offered: left in place
  held_by_other_pair,  // the file of that name holds another track and car: left in place
};

// The reference laps, one file per track and car in one folder: the one place that names a
// reference file, reads it into a lap, writes it and tells whether it changed. The overlay's
// recorder reads through it, its outlet and the web panel write through it; the two programs
// may run at once, so every write is one step under a lock shared between processes.
class ReferenceShelf final : public ReferenceSource {
 public:
  // Creates the folder with missing parents; throws when it cannot.
  explicit ReferenceShelf(std::filesystem::path dir);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  // "<key>.json", the name the pair's reference is written under.
  static std::string file_name(std::string_view track, std::string_view car);
  std::filesystem::path path_for(std::string_view track, std::string_view car) const;

  // The pair's reference: its file, or the file of the old name when there is none under the new
  // one. A file that cannot be read, is no lap document or holds another pair is no reference.
  StoredReference load(std::string_view track, std::string_view car) override;
  std::optional<ReferenceStamp> stamp(std::string_view track, std::string_view car) override;

  // Keeps the lap as its pair's reference unless the lap kept there is at least as fast: the
  // look and the write are one step against the file. Throws on a failed write.
  ShelfWrite offer(const LapPtr& lap);
  // Keeps the lap as its pair's reference whatever is kept there (the user's choice), under the
  // same lock. Throws on a failed write.
  ShelfWrite keep(const LapPtr& lap);

 private:
  ShelfWrite _write(const LapPtr& lap, bool only_when_faster);
  // The lap a file of that stamp holds: the one this shelf wrote there, else read from it.
  LapPtr _read(const std::filesystem::path& file, const ReferenceStamp& stamp);
  // The file that holds the pair now: the new name's when it exists, else the old name's.
  std::filesystem::path _file_of(std::string_view track, std::string_view car) const;

  std::filesystem::path dir_;
  // The lap this shelf last wrote to each file, with the file's stamp right after: read back
  // while the stamp holds, without parsing the file again.
  struct Written {
    ReferenceStamp stamp;
    LapPtr lap;
  };
  std::mutex mutex_;
  std::map<std::filesystem::path, Written> written_;
};

}  // namespace pistaro
