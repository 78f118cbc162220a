// Command-line arguments -> parse_command_line. The input is split at NUL bytes into arguments.
// Any arguments give options, help (status 0) or a usage error (status 2); never a crash.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::ostringstream out, err;
  const auto result = parse_command_line(args, out, err);
  if (const int* status = std::get_if<int>(&result)) {
    if (*status != 0 && *status != 2) std::abort();
    // An error names itself on the error stream; help goes to the output.
    if (*status == 2 && err.str().empty()) std::abort();
    if (*status == 0 && out.str().empty()) std::abort();
  }
  (void)parse_whole_number(std::string(text));
  return 0;
}
