#pragma once

// The command line shared by the bridge and its probe: a block name that can be mirrored, and
// options that take one value.
#include <cstdio>
#include <optional>
#include <string>

namespace pistaro::bridge {

// The name becomes a file name under /dev/shm and part of Windows object names.
inline bool is_valid_block_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos;
}

// The value after the option at argv[i], moving i onto it; absent when the line ends first.
inline std::optional<std::string> option_value(int argc, char** argv, int& i) {
  if (i + 1 >= argc) return std::nullopt;
  return std::string(argv[++i]);
}

// Prints the usage and what was wrong with the line; the exit code of a bad command line.
inline int refuse_command_line(const char* usage, const char* program, const char* problem,
                               const std::string& what) {
  std::fprintf(stderr, "%s%s: %s: %s\n", usage, program, problem, what.c_str());
  return 2;
}

}  // namespace pistaro::bridge
