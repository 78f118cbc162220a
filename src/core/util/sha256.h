#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pistaro {

// SHA-256 of a byte string (FIPS 180-4). Used where a name must stand for other text without two
// texts meeting, not for secrets.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The first `digits` lower-case hexadecimal digits of sha256(bytes) (at most 64).
std::string sha256_hex(std::string_view bytes, std::size_t digits = 64);

}  // namespace pistaro
