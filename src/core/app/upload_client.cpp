/*
 * Builds and sends one lap upload and turns every outcome into a JSON document the caller reads
 * the same way. upload_lap resolves the post address from the site address and rejects any address
 * that is not http or https by throwing UploadError. It then builds an ASCII JSON body, posts it
 * through http_post and hands the status and body to interpret_reply. A transport error or an
 * unreadable reply becomes {"ok": false, "error": …} through upload_failure, so only a bad address
 * escapes as an exception.
 */
#include "core/app/upload_client.h"

#include <string>

#include "core/analysis/lap_document.h"
#include "core/app/http_transport.h"
#include "core/app/http_url.h"
#include "core/app/pilot_settings.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// The error page text kept in a failure message is cut to this many characters (code points, not
// bytes), so a long page does not fill the message.
constexpr std::size_t ERROR_DETAIL_CHARS = 200;

}  // namespace

rapidjson::Document upload_failure(std::string_view error) {
  rapidjson::Document result(rapidjson::kObjectType);
  auto& alloc = result.GetAllocator();
  result.AddMember("ok", false, alloc);
  result.AddMember(
      "error",
      rapidjson::Value(error.data(), static_cast<rapidjson::SizeType>(error.size()), alloc), alloc);
  return result;
}

std::string upload_url(std::string_view site_url) {
  return resolve_site_url(site_url) + std::string(UPLOAD_PATH);
}

std::string upload_body(std::string_view pilot_name, const LapData& lap) {
  std::string body = "{\"pilot_name\": ";
  json::append_string(body, normalize_pilot_name(pilot_name), /*ascii_only=*/true);
  body += ", \"lap\": ";
  append_lap_document(body, lap);
  body += '}';
  return body;
}

// A 2xx reply must be valid UTF-8 JSON; whatever it parses to is returned as it stands, so the
// site's own fields, "ok" included, reach the caller unchanged.
rapidjson::Document interpret_reply(long status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    if (!is_valid_utf8(body)) return upload_failure("reply is not valid UTF-8");
    try {
      return json::parse(body);
    } catch (const json::ParseError& e) {
      return upload_failure(e.what());
    }
  }
  // An error reply: the site's own JSON error when it sent one, else the start of the page.
  const std::string text = drop_invalid_utf8(body);
  try {
    return json::parse(text);
  } catch (const json::ParseError&) {
  }
  // Cutting decoded code points keeps multi-byte characters whole: a 300-character page keeps its
  // first 200 characters, however many bytes they take.
  std::u32string detail = decode_utf8_lossy(text);
  if (detail.size() > ERROR_DETAIL_CHARS) detail.resize(ERROR_DETAIL_CHARS);
  return upload_failure("HTTP " + std::to_string(status) + ": " + encode_utf8(detail));
}

namespace {

// Only http and https addresses are sent; anything else (file://, no scheme) fails here, before
// a connection is made.
HttpUrl check_address(const std::string& url) {
  std::optional<HttpUrl> parsed = parse_http_url(url);
  if (parsed) return *parsed;
  const std::string scheme = url_scheme(url);
  // parse_http_url refused the address; an empty, http or https scheme means the address itself is
  // malformed, while any other scheme gets its own message naming it.
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    throw UploadError("invalid site address " + url);
  }
  throw UploadError("unsupported scheme in site address " + url + ": " + scheme);
}

}  // namespace

rapidjson::Document upload_lap(std::string_view site_url, std::string_view pilot_name,
                               const LapData& lap, double timeout_s) {
  const std::string url = upload_url(site_url);
  // The check comes before the body is built, so an address that cannot be sent to throws without
  // serialising the lap.
  const HttpUrl address = check_address(url);
  const std::string body = upload_body(pilot_name, lap);
  const HttpReply reply = http_post(address, "application/json", body, timeout_s);
  // A non-empty error means the exchange itself failed, so there is no status to interpret.
  if (!reply.error.empty()) return upload_failure(reply.error);
  return interpret_reply(reply.status, reply.body);
}

}  // namespace pistaro
