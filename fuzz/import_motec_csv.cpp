// i2's CSV export -> a lap. Any bytes either give a lap that the library can keep (enough finite
// samples, along a distance and a time that never run back, of a driven lap's time) or fail with
// ImportError.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/formats/import_error.h"
#include "core/formats/lap_import.h"
#include "fuzz_support.h"
#include "import_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  const std::string_view text = fuzz::as_text(data, size);
  ImportedLap imported;
  try {
    imported = read_imported_lap(text);
  } catch (const ImportError&) {
    return 0;
  }
  fuzz::check_imported_lap(imported.lap);
  return 0;
}
