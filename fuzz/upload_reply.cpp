// The site's reply (status, body) -> interpret_reply. Any reply becomes a result without an
// exception, and an error text made from the body is valid UTF-8: the overlay shows it.
#include <cstdint>
#include <cstdlib>

#include "core/league/upload_client.h"
#include "core/util/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  if (size < 2) return 0;
  // The first two bytes choose the status: 0..999 covers every code a server sends and more.
  const long status = static_cast<long>((data[0] << 8 | data[1]) % 1000);
  const UploadResult reply = interpret_reply(status, fuzz::as_text(data + 2, size - 2));
  if (!is_valid_utf8(reply.error) || reply.status != status) std::abort();
  return 0;
}
