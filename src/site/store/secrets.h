#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pistaro::site::detail {

// `count` bytes from the operating system's random source; throws StoreError when it fails.
std::string random_bytes(std::size_t count);
// A random id in 1 … 2^53-1, exact as a JavaScript number: rows get their ids here rather than
// from a sequence.
std::int64_t random_id();
// 256 random bits as URL-safe base64 without padding (43 characters).
std::string random_token();
// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);
// Equal lengths and bytes, in a time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace pistaro::site::detail
