#pragma once

#include <filesystem>

namespace pistaro {

// The writable application folder that holds data/ and laps/: the source tree's root in a
// development run, the executable's folder (links resolved) in a packaged build.
std::filesystem::path app_root();
// Read-only resources; the same folder as app_root() for every build we make.
std::filesystem::path resource_root();

// The running executable's absolute path, links resolved; empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace pistaro
