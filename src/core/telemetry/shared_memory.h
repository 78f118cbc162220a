#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry/block_snapshot.h"
#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/shared_memory_platform.h"
#include "core/telemetry/telemetry_frame.h"
#include "core/telemetry/telemetry_source.h"

namespace pistaro {

// The existence test: true when a block of this name can be opened for reading. Creates nothing.
bool shared_memory_exists(const std::string& name = SHARED_MEMORY_NAME);

// Text of a fixed char field: the bytes before the first NUL (all of them when there is none),
// invalid UTF-8 dropped, Unicode white space trimmed at both ends.
std::string _decode_c_string(std::string_view field_bytes);

// An update in progress shows as an odd counter; it is read once more and the second value kept,
// odd or even. `load` reads the counter from the live block.
template <class Load>
std::uint32_t settle_sequence(Load&& load) {
  const std::uint32_t first = load();
  return (first & 1U) != 0 ? load() : first;
}

// The frame of a connected reader, decoded from a read-only view of SHARED_MEMORY_SIZE bytes that
// the game may be rewriting while we read.
TelemetryFrame decode_shared_memory(const std::byte* view);

// The names last decoded and the field bytes they came from. The game rewrites the names,
// unchanged, on every update: decoding them again (UTF-8 checks, trimming) only when the bytes
// differ keeps that work off the tick.
struct DecodedNames {
  std::array<char, STRING_LENGTH_MAX> track_bytes{};
  std::array<char, STRING_LENGTH_MAX> car_bytes{};
  std::string track;
  std::string car;
  bool filled = false;
};

// The same from a copy of the record, with the sequence counter already settled. With `names`,
// the track and car come from there while their bytes have not changed.
TelemetryFrame decode_shared_memory(const std::byte* record, std::uint32_t sequence,
                                    DecodedNames* names = nullptr);

// Seconds on a monotonic clock; the reader takes one so that tests can move time on.
using MonotonicSeconds = std::function<double()>;
double steady_seconds();

// The live source: attaches to the game's block once it exists and is filled (version not 0),
// copies the record into its own buffer and decodes it on each read, and lets go of it on close.
// Never waits and never throws. Only whole updates are decoded (the counter even before the copy
// and unchanged after it); when COPY_ATTEMPTS copies in a row are torn, the last whole frame
// stands. A block whose counter has not moved to a new whole update for STALE_AFTER_S (the game
// or its bridge is gone and left its last frame behind, or stopped mid-update) reads as not
// connected until the counter moves again.
class AMS2SharedMemoryReader final : public TelemetrySource {
 public:
  static constexpr double STALE_AFTER_S = 2.0;
  // While the counter moves, the block's name is looked up again at this interval only.
  static constexpr double NAME_CHECK_EVERY_S = 0.25;
  // Copies tried on one read before a torn block gives way to the last whole frame; the game's
  // updates take microseconds, so a few immediate retries find one between them.
  static constexpr int COPY_ATTEMPTS = 4;

  explicit AMS2SharedMemoryReader(std::string name = SHARED_MEMORY_NAME,
                                  SharedMemoryPlatform& platform = native_shared_memory_platform(),
                                  MonotonicSeconds clock = steady_seconds);
  ~AMS2SharedMemoryReader() override;
  AMS2SharedMemoryReader(const AMS2SharedMemoryReader&) = delete;
  AMS2SharedMemoryReader& operator=(const AMS2SharedMemoryReader&) = delete;

  bool connected() const noexcept { return mapping_.has_value() && record_ != nullptr; }
  bool connect();
  TelemetryFrame read() override;
  void close() override;
  // The first four bytes of the block (mVersion, unsigned little-endian); absent when detached.
  std::optional<std::uint32_t> peek_version();

 private:
  std::optional<std::uint32_t> load_counter(std::size_t offset);
  // Copies the decoded part of the record into buffer_ and sets `sequence` when it is one whole
  // update; torn when every attempt met an update under way; gone when the block no longer
  // holds the bytes.
  SnapshotCopy copy_record(std::uint32_t& sequence);

  std::string name_;
  SharedMemoryPlatform& platform_;
  MonotonicSeconds clock_;
  std::optional<SharedMemoryMapping> mapping_;
  const std::byte* record_ = nullptr;
  // The copy of the record that each read decodes; sized once, reused on every tick.
  std::vector<std::byte> buffer_;
  DecodedNames names_;
  // The frame of the last whole update, kept for reads that find only torn copies.
  std::optional<TelemetryFrame> last_whole_;
  // The last sequence value seen since attaching, and when it last changed.
  std::optional<std::uint32_t> last_sequence_;
  double last_change_s_ = 0.0;
  double last_name_check_s_ = 0.0;
};

}  // namespace pistaro
