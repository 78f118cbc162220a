#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pistaro {

// The writable application folder that holds data/ and laps/: the source tree's root in a
// development run, the executable's folder (links resolved) in a packaged build, and the user's
// data folder (user_data_root) in an installed build, which cannot write beside /usr/bin.
std::filesystem::path app_root();
// Read-only resources; the same folder as app_root() for every build we make.
std::filesystem::path resource_root();

// An installed build's application folder, from the environment's XDG_DATA_HOME and HOME:
// <XDG_DATA_HOME>/pistaro, or <HOME>/.local/share/pistaro when XDG_DATA_HOME is unset, empty or
// relative (the base directory rules ignore relative paths). Absent when neither gives a folder.
std::optional<std::filesystem::path> user_data_root(std::string_view xdg_data_home,
                                                    std::string_view home);

// The running executable's absolute path, links resolved; empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace pistaro
