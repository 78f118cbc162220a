#pragma once

#include <cstddef>
#include <optional>

namespace pistaro::testing {

// The threads of this process as the system lists them, or nothing where it cannot tell.
std::optional<std::size_t> thread_count();

}  // namespace pistaro::testing
