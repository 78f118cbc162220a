// The game's shared-memory block -> TelemetryFrame. The block is written by another program and
// may be torn or garbage: decoding any bytes must give a frame without undefined behaviour.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/telemetry/shared_memory.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  // A block-sized heap buffer, so that ASan sees any read past the record's end.
  auto block = std::make_unique<std::byte[]>(SHARED_MEMORY_SIZE);
  std::memset(block.get(), 0, SHARED_MEMORY_SIZE);
  std::memcpy(block.get(), data, size < SHARED_MEMORY_SIZE ? size : SHARED_MEMORY_SIZE);
  const TelemetryFrame frame = decode_shared_memory(block.get());
  // Touch the decoded texts so that their contents are checked too.
  volatile std::size_t sink = frame.track.size() + frame.car.size();
  (void)sink;
  // A fixed char field on its own, straight from the input bytes.
  (void)_decode_c_string(fuzz::as_text(data, size));
  return 0;
}
