// .ld bytes -> MotecSession. Any bytes either read as a log or fail with MotecFormatError; a log
// that was read writes again, and that file reads back with the same channels, rates and counts.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/formats/motec_ld.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  MotecSession session;
  try {
    session = read_ld(fuzz::as_text(data, size));
  } catch (const MotecFormatError&) {
    return 0;
  }
  for (const MotecChannel& channel : session.channels)
    for (const double v : channel.values)
      if (!std::isfinite(v)) std::abort();
  const MotecSession again = read_ld(write_ld(session));
  if (again.channels.size() != session.channels.size()) std::abort();
  for (std::size_t i = 0; i < again.channels.size(); ++i) {
    const MotecChannel& a = session.channels[i];
    const MotecChannel& b = again.channels[i];
    if (a.rate_hz != b.rate_hz || a.decimal_places != b.decimal_places ||
        a.values.size() != b.values.size())
      std::abort();
  }
  return 0;
}
