// data/pilot.json bytes -> load_saved_pilot. Whatever the file holds, the reader gives a valid
// pilot name or nothing, and a name it gives survives being saved and read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings/pilot_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  const auto path = fuzz::scratch().path() / "pilot.json";
  fuzz::put_file(path, fuzz::as_text(data, size));
  const auto name = load_saved_pilot(path);
  if (!name) return 0;
  if (!is_valid_pilot_name(*name)) std::abort();
  save_pilot(path, *name, "https://pistaro.example/");
  if (load_saved_pilot(path) != name) std::abort();
  return 0;
}
