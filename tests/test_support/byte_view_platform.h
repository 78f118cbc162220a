#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/shared_memory_platform.h"

namespace pistaro {

// A shared-memory platform that serves one in-memory block, whatever the name. Tests write the
// record's fields into `bytes` (little-endian) and flip `present` to make the block come and go.
class ByteViewPlatform final : public SharedMemoryPlatform {
 public:
  std::vector<std::byte> bytes = std::vector<std::byte>(SHARED_MEMORY_SIZE);
  bool present = true;
  int attaches = 0;
  int detaches = 0;

  bool exists(const std::string&, const SharedMemoryMapping*) noexcept override { return present; }

  std::optional<SharedMemoryMapping> attach(const std::string&) noexcept override {
    if (!present || bytes.size() < SHARED_MEMORY_SIZE) return std::nullopt;
    ++attaches;
    return SharedMemoryMapping{bytes.data(), attaches};
  }

  void detach(const SharedMemoryMapping&) noexcept override { ++detaches; }

  int held() const { return attaches - detaches; }

  void put_u32(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = std::byte((value >> (8 * i)) & 0xFFU);
  }
  void put_i32(std::size_t offset, std::int32_t value) {
    put_u32(offset, static_cast<std::uint32_t>(value));
  }
  void put_f32(std::size_t offset, float value) {
    put_u32(offset, std::bit_cast<std::uint32_t>(value));
  }
  void put_byte(std::size_t offset, std::uint8_t value) { bytes[offset] = std::byte{value}; }
  // Writes raw bytes into a fixed text field, clearing the rest of it.
  void put_text(std::size_t offset, std::string_view raw) {
    std::memset(bytes.data() + offset, 0, STRING_LENGTH_MAX);
    std::memcpy(bytes.data() + offset, raw.data(), raw.size());
  }
};

}  // namespace pistaro
