#include "core/telemetry/shared_memory.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/telemetry/block_snapshot.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// Fields are read one by one from the mapped bytes, little-endian as the game writes them.
std::uint32_t load_u32(const std::byte* view, std::size_t offset) noexcept {
  std::uint32_t value;
  std::memcpy(&value, view + offset, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = ((value & 0xFFU) << 24) | ((value & 0xFF00U) << 8) | ((value >> 8) & 0xFF00U) |
            (value >> 24);
  }
  return value;
}

std::int32_t load_i32(const std::byte* view, std::size_t offset) noexcept {
  return static_cast<std::int32_t>(load_u32(view, offset));
}

double load_f32(const std::byte* view, std::size_t offset) noexcept {
  return static_cast<double>(std::bit_cast<float>(load_u32(view, offset)));
}

bool load_flag(const std::byte* view, std::size_t offset) noexcept {
  return view[offset] != std::byte{0};
}

std::string load_text(const std::byte* view, std::size_t offset) {
  return _decode_c_string(
      std::string_view(reinterpret_cast<const char*>(view + offset), STRING_LENGTH_MAX));
}

constexpr std::size_t participant_offset(std::size_t slot, std::size_t field) {
  return offsetof(SharedMemory, mParticipantInfo) + slot * sizeof(ParticipantInfo) + field;
}

// The decoded fields all lie in the record's first DECODED_BYTES, the per-participant invalid
// flags last; each read copies only these. A block shrunk below the full record is caught by the
// platform's existence test, one shrunk below this by the failed copy.
constexpr std::size_t DECODED_BYTES =
    offsetof(SharedMemory, mLapsInvalidated) + STORED_PARTICIPANTS_MAX;
static_assert(DECODED_BYTES <= SHARED_MEMORY_SIZE);
static_assert(offsetof(SharedMemory, mLastLapTimes) < offsetof(SharedMemory, mLapsInvalidated));
static_assert(offsetof(SharedMemory, mFastestLapTimes) < offsetof(SharedMemory, mLapsInvalidated));
static_assert(offsetof(SharedMemory, mSequenceNumber) < offsetof(SharedMemory, mLapsInvalidated));
static_assert(offsetof(SharedMemory, mCarName) < offsetof(SharedMemory, mLapsInvalidated));
static_assert(offsetof(SharedMemory, mTrackLocation) < offsetof(SharedMemory, mLapsInvalidated));

}  // namespace

std::string _decode_c_string(std::string_view field_bytes) {
  const auto nul = field_bytes.find('\0');
  if (nul != std::string_view::npos) field_bytes = field_bytes.substr(0, nul);
  return trim_unicode_whitespace(drop_invalid_utf8(field_bytes));
}

TelemetryFrame decode_shared_memory(const std::byte* view) {
  const std::uint32_t sequence = settle_sequence([view] {
    // The game rewrites the block behind the compiler's back: keep both reads of the counter.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return load_u32(view, offsetof(SharedMemory, mSequenceNumber));
  });
  return decode_shared_memory(view, sequence);
}

namespace {

// The text of the name field at `offset`, from `cache` while the field's bytes equal `bytes`.
void load_name(const std::byte* view, std::size_t offset,
               std::array<char, STRING_LENGTH_MAX>& bytes, std::string& cache, bool filled,
               std::string& out) {
  const auto* field = reinterpret_cast<const char*>(view + offset);
  if (!filled || std::memcmp(field, bytes.data(), bytes.size()) != 0) {
    std::memcpy(bytes.data(), field, bytes.size());
    cache = _decode_c_string(std::string_view(bytes.data(), bytes.size()));
  }
  out = cache;
}

}  // namespace

TelemetryFrame decode_shared_memory(const std::byte* view, std::uint32_t sequence,
                                    DecodedNames* names) {
  const std::int32_t viewed = load_i32(view, offsetof(SharedMemory, mViewedParticipantIndex));
  const std::size_t slot = viewed >= 0 && static_cast<std::size_t>(viewed) < STORED_PARTICIPANTS_MAX
                               ? static_cast<std::size_t>(viewed)
                               : 0;

  double last_lap = load_f32(view, offsetof(SharedMemory, mLastLapTimes) + 4 * slot);
  if (last_lap <= 0.0) last_lap = load_f32(view, offsetof(SharedMemory, mLastLapTime));
  double best_lap = load_f32(view, offsetof(SharedMemory, mFastestLapTimes) + 4 * slot);
  if (best_lap <= 0.0) best_lap = load_f32(view, offsetof(SharedMemory, mBestLapTime));
  double current_time = load_f32(view, offsetof(SharedMemory, mCurrentTime));
  if (current_time < 0.0) current_time = -1.0;
  const bool invalidated = load_flag(view, offsetof(SharedMemory, mLapsInvalidated) + slot) ||
                           load_flag(view, offsetof(SharedMemory, mLapInvalidated));

  TelemetryFrame frame;
  frame.connected = true;
  frame.game_state = load_u32(view, offsetof(SharedMemory, mGameState));
  frame.version = load_u32(view, offsetof(SharedMemory, mVersion));
  if (names != nullptr) {
    load_name(view, offsetof(SharedMemory, mTrackLocation), names->track_bytes, names->track,
              names->filled, frame.track);
    load_name(view, offsetof(SharedMemory, mCarName), names->car_bytes, names->car, names->filled,
              frame.car);
    names->filled = true;
  } else {
    frame.track = load_text(view, offsetof(SharedMemory, mTrackLocation));
    frame.car = load_text(view, offsetof(SharedMemory, mCarName));
  }
  frame.lap_distance_m =
      load_f32(view, participant_offset(slot, offsetof(ParticipantInfo, mCurrentLapDistance)));
  frame.track_length_m = load_f32(view, offsetof(SharedMemory, mTrackLength));
  frame.current_lap =
      load_u32(view, participant_offset(slot, offsetof(ParticipantInfo, mCurrentLap)));
  frame.current_time_s = current_time;
  frame.last_lap_time_s = last_lap;
  frame.best_lap_time_s = best_lap;
  frame.lap_invalidated = invalidated;
  frame.speed_mps = load_f32(view, offsetof(SharedMemory, mSpeed));
  frame.speed_kmh = frame.speed_mps * 3.6;
  frame.throttle = load_f32(view, offsetof(SharedMemory, mThrottle));
  frame.brake = load_f32(view, offsetof(SharedMemory, mBrake));
  frame.clutch = load_f32(view, offsetof(SharedMemory, mClutch));
  frame.steering = load_f32(view, offsetof(SharedMemory, mSteering));
  frame.gear = load_i32(view, offsetof(SharedMemory, mGear));
  frame.rpm = load_f32(view, offsetof(SharedMemory, mRpm));
  frame.max_rpm = load_f32(view, offsetof(SharedMemory, mMaxRPM));
  frame.sequence = sequence;
  const std::size_t place = participant_offset(slot, offsetof(ParticipantInfo, mWorldPosition));
  frame.position = WorldPosition{load_f32(view, place), load_f32(view, place + 2 * sizeof(float))};
  return frame;
}

bool SharedMemoryPlatform::copy(const SharedMemoryMapping& mapping, std::size_t offset,
                                std::byte* out, std::size_t length) noexcept {
  if (mapping.view == nullptr) return false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, mapping.view + offset, length);
  return true;
}

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool shared_memory_exists(const std::string& name) {
  return native_shared_memory_platform().exists(name, nullptr);
}

AMS2SharedMemoryReader::AMS2SharedMemoryReader(std::string name, SharedMemoryPlatform& platform,
                                               MonotonicSeconds clock)
    : name_(std::move(name)),
      platform_(platform),
      clock_(std::move(clock)),
      buffer_(SHARED_MEMORY_SIZE) {}

std::optional<std::uint32_t> AMS2SharedMemoryReader::load_counter(std::size_t offset) {
  std::byte bytes[4];
  if (!mapping_ || !platform_.copy(*mapping_, offset, bytes, sizeof bytes)) return std::nullopt;
  return load_u32(bytes, 0);
}

AMS2SharedMemoryReader::~AMS2SharedMemoryReader() { close(); }

bool AMS2SharedMemoryReader::connect() {
  if (connected()) return true;
  if (!platform_.exists(name_, nullptr)) return false;
  mapping_ = platform_.attach(name_);
  if (!mapping_) return false;
  // The game creates the block before it fills it; version 0 means not filled yet.
  const std::optional<std::uint32_t> version = load_counter(offsetof(SharedMemory, mVersion));
  if (!version || *version == 0) {
    close();
    return false;
  }
  record_ = buffer_.data();
  return true;
}

void AMS2SharedMemoryReader::close() {
  record_ = nullptr;
  last_sequence_.reset();
  last_whole_.reset();
  if (mapping_) {
    platform_.detach(*mapping_);
    mapping_.reset();
  }
}

SnapshotCopy AMS2SharedMemoryReader::copy_record(std::uint32_t& sequence) {
  for (int attempt = 0; attempt < COPY_ATTEMPTS; ++attempt) {
    const SnapshotCopy copied =
        copy_snapshot(platform_, *mapping_, buffer_.data(), DECODED_BYTES, sequence);
    if (copied != SnapshotCopy::torn) return copied;
  }
  return SnapshotCopy::torn;
}

TelemetryFrame AMS2SharedMemoryReader::read() {
  // At most two rounds: the held block may turn out to have lost its name, and a new one under
  // that name is attached at once.
  for (int round = 0; round < 2; ++round) {
    if (!connect() || record_ == nullptr) return not_connected_frame();
    std::uint32_t sequence = 0;
    const SnapshotCopy copied = copy_record(sequence);
    if (copied == SnapshotCopy::gone) {
      close();
      return not_connected_frame();
    }
    const bool whole = copied == SnapshotCopy::whole;
    const double now = clock_();
    // A counter that moved since the last read is the game's own block, still being written;
    // the existence test (a system call where the block can be replaced under its name) is
    // needed when it stands still or is stuck mid-update, and at least every NAME_CHECK_EVERY_S.
    const bool moved = whole && last_sequence_ && *last_sequence_ != sequence;
    if (!moved || now - last_name_check_s_ >= NAME_CHECK_EVERY_S) {
      last_name_check_s_ = now;
      if (!platform_.exists(name_, &*mapping_)) {
        close();
        continue;
      }
    }
    if (!whole) {
      // No update finished between our attempts: the last whole frame stands while it is fresh;
      // a counter that stays odd is a writer stopped mid-update and goes stale like any other.
      if (last_whole_ && now - last_change_s_ < STALE_AFTER_S) return *last_whole_;
      return not_connected_frame();
    }
    if (!last_sequence_ || *last_sequence_ != sequence) {
      last_sequence_ = sequence;
      last_change_s_ = now;
    } else if (now - last_change_s_ >= STALE_AFTER_S) {
      // Still attached, but nobody writes the block any more: no live frame to show.
      return not_connected_frame();
    }
    last_whole_ = decode_shared_memory(buffer_.data(), sequence, &names_);
    return *last_whole_;
  }
  return not_connected_frame();
}

std::optional<std::uint32_t> AMS2SharedMemoryReader::peek_version() {
  if (!connect() || !mapping_) return std::nullopt;
  return load_counter(offsetof(SharedMemory, mVersion));
}

}  // namespace pistaro
