// A MoTeC .ld log (and, after the first NUL-NUL-NUL-NUL-"LDX" separator, its .ldx markers) -> one
// lap. Any bytes either give a lap that the library can keep or fail with ImportError.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/formats/import_error.h"
#include "core/formats/ld_lap.h"
#include "fuzz_support.h"
#include "import_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  std::string_view ld = fuzz::as_text(data, size);
  std::optional<std::string_view> ldx;
  constexpr std::string_view SEPARATOR("\0\0\0\0LDX", 7);
  if (const std::size_t at = ld.find(SEPARATOR); at != std::string_view::npos) {
    ldx = ld.substr(at + SEPARATOR.size());
    ld = ld.substr(0, at);
  }
  try {
    fuzz::check_imported_lap(read_ld_lap(ld, ldx).lap.lap);
  } catch (const ImportError&) {
  }
  return 0;
}
