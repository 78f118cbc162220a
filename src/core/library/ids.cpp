#include <array>
#include <cstdint>
#include <random>

#include "core/library/storage.h"

namespace pistaro {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

// 16 random bytes with the version (4) and variant (10xx) bits set.
std::array<std::uint8_t, 16> random_uuid4() {
  std::array<std::uint8_t, 16> bytes{};
  auto& engine = generator();
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = engine();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace

std::string new_id() {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto uuid = random_uuid4();
  std::string id;
  id.reserve(12);
  // The first six bytes hold no version or variant bits: all 12 digits are random.
  for (std::size_t i = 0; i < 6; ++i) {
    id.push_back(HEX[uuid[i] >> 4]);
    id.push_back(HEX[uuid[i] & 0x0F]);
  }
  return id;
}

bool TelemetryStore::is_valid_lap_id(std::string_view lap_id) noexcept {
  // Ids the store makes have 12 characters; the bound keeps "<id>.json" far below any file-name
  // limit, so a long id is refused here and never meets the file system.
  if (lap_id.empty() || lap_id.size() > MAX_LAP_ID_LENGTH) return false;
  for (const char c : lap_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace pistaro
