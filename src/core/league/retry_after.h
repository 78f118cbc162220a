#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pistaro {

// The wait a Retry-After header asks for: whole seconds ("120") or an HTTP date ("Wed, 21 Oct
// 2015 07:28:00 GMT", and the two older forms a server may still send), counted from `now`.
// Absent for any other text; a date already past asks for no wait.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view text,
                                                      std::chrono::system_clock::time_point now);

}  // namespace pistaro
