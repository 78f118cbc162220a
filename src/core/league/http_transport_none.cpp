// Builds without an HTTP client (Linux without libcurl): every upload ends as a failure that the
// status line shows, and the lap stays in the library.
#include "core/league/http_transport.h"

namespace pistaro {

HttpExchange http_exchange(const HttpUrl& /*url*/, bool /*post*/, std::string_view /*content_type*/,
                           std::string_view /*body*/, double /*timeout_s*/,
                           std::size_t /*max_reply_bytes*/, HttpCancel* /*cancel*/) {
  // Nothing is ever under way, so there is nothing to cancel.
  HttpExchange out;
  out.error = "envio indisponível nesta versão (sem libcurl)";
  return out;
}

}  // namespace pistaro
