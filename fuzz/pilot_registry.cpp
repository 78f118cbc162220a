// data/pilots.json bytes -> TelemetryStore::list_pilots over a scratch store. A registry that
// cannot be read fails with the store's documented errors; one that reads survives a rewrite
// (an update of its first pilot) with every pilot kept.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/json/json_reader.h"
#include "core/library/storage.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  static TelemetryStore store(fuzz::scratch().path() / "data");
  fuzz::put_file(store.pilots_path(), fuzz::as_text(data, size));
  std::vector<Pilot> pilots;
  try {
    pilots = store.list_pilots();
  } catch (const StoreError&) {
    return 0;
  } catch (const json::ParseError&) {
    return 0;
  }
  if (pilots.empty()) return 0;
  PilotChanges changes;
  changes.notes = "fuzz";
  const auto updated = store.update_pilot(pilots.front().id, changes);
  if (!updated || updated->notes != "fuzz") std::abort();
  if (store.list_pilots().size() != pilots.size()) std::abort();
  return 0;
}
