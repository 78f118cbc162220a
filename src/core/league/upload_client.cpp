/*
 * Builds the upload request for one lap and turns the site's answer into an UploadResult.
 * upload_lap resolves the address and rejects anything that is not a usable http(s) URL by
 * throwing UploadError, before any connection. It then posts an ASCII JSON body through http_post
 * and passes the status and body to interpret_reply. A transport failure becomes a status-0
 * failure instead. For any reply that arrived, the Retry-After header is parsed against the wall
 * clock and attached to the result.
 */
#include "core/league/upload_client.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/league/http_transport.h"
#include "core/league/http_url.h"
#include "core/league/retry_after.h"
#include "core/settings/pilot_settings.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// Counted in code points after lossy decoding, not in bytes, so the cut never splits a UTF-8
// sequence.
constexpr std::size_t ERROR_DETAIL_CHARS = 200;

// Loose truthiness for "ok": 1 and "yes" count as true; 0, "", [], {} and null count as false.
bool truthy(const rapidjson::Value& value) {
  if (value.IsBool()) return value.GetBool();
  if (value.IsDouble()) return value.GetDouble() != 0.0;  // NaN counts as true
  if (value.IsUint64()) return value.GetUint64() != 0;
  if (value.IsInt64()) return value.GetInt64() != 0;
  if (value.IsString()) return value.GetStringLength() > 0;
  if (value.IsArray()) return !value.Empty();
  if (value.IsObject()) return value.MemberCount() > 0;
  return false;  // null
}

// The caller must pass an object. Returns null when the key is absent. For {"ok":false,"ok":true}
// it returns the second value.
const rapidjson::Value* member(const rapidjson::Value& object, std::string_view key) {
  // The last of repeated keys, as a parsed dict would keep it.
  const rapidjson::Value* found = nullptr;
  for (const auto& m : object.GetObject()) {
    if (std::string_view(m.name.GetString(), m.name.GetStringLength()) == key) found = &m.value;
  }
  return found;
}

// Non-string values become compact JSON text, so {"error": 42} gives "42". The NaN/Inf flag lets
// the writer emit non-finite numbers instead of failing.
std::string value_text(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                    rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The members of a parsed reply that the result needs.
UploadResult from_reply(long status, const rapidjson::Value& reply) {
  UploadResult result;
  result.status = status;
  if (!reply.IsObject()) {
    result.error = "a resposta do site n\u00e3o \u00e9 um objeto JSON";
    return result;
  }
  const rapidjson::Value* ok = member(reply, "ok");
  // A missing "ok" leaves the result not ok.
  result.ok = ok && truthy(*ok);
  if (!result.ok) {
    // "erro" stands in only for a missing (or null) "error"; an empty text is kept as it is.
    const rapidjson::Value* error = member(reply, "error");
    result.error = error && !error->IsNull() ? value_text(*error) : "erro";
  }
  return result;
}

UploadResult reply_failure(long status, std::string error) {
  UploadResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

}  // namespace

// Status 0 means no HTTP reply exists; upload_verdict treats it as worth retrying unless lasting
// is set.
UploadResult upload_failure(std::string_view error) { return reply_failure(0, std::string(error)); }

std::string upload_url(std::string_view site_url) {
  return resolve_site_url(site_url) + std::string(UPLOAD_PATH);
}

std::string upload_body(std::string_view pilot_name, const LapData& lap) {
  std::string body = "{\"pilot_name\": ";
  // Normalised and escaped to ASCII, so the whole body stays ASCII.
  json::append_string(body, normalize_pilot_name(pilot_name), /*ascii_only=*/true);
  body += ", \"lap\": ";
  append_lap_document(body, lap);
  body += '}';
  return body;
}

UploadResult interpret_reply(long status, std::string_view body) {
  // On a 2xx, a body that is not valid UTF-8 or JSON is an error. The 2xx status is kept, so
  // upload_verdict still sees a 2xx.
  if (status >= 200 && status <= 299) {
    if (!is_valid_utf8(body)) return reply_failure(status, "reply is not valid UTF-8");
    try {
      return from_reply(status, json::parse(body));
    } catch (const json::ParseError& e) {
      return reply_failure(status, e.what());
    }
  }
  // An error reply: the site's own JSON error when it sent one, else the start of the page.
  const std::string text = drop_invalid_utf8(body);
  try {
    // A 429 with {"ok":false,"error":"slow down"} gives error "slow down". Valid JSON that is not
    // an object gives the not-an-object message.
    return from_reply(status, json::parse(text));
  } catch (const json::ParseError&) {
  }
  // A 5000-character 502 page gives "HTTP 502: " followed by its first 200 characters.
  std::u32string detail = decode_utf8_lossy(text);
  if (detail.size() > ERROR_DETAIL_CHARS) detail.resize(ERROR_DETAIL_CHARS);
  return reply_failure(status, "HTTP " + std::to_string(status) + ": " + encode_utf8(detail));
}

namespace {

// Only http and https addresses are sent; anything else (file://, no scheme) fails here, before
// a connection is made.
HttpUrl check_address(const std::string& url) {
  std::optional<HttpUrl> parsed = parse_http_url(url);
  if (parsed) return *parsed;
  const std::string scheme = url_scheme(url);
  // A URL that parse_http_url rejects despite an http(s) or missing scheme is reported as an
  // invalid address, not as an unsupported scheme.
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    throw UploadError("invalid site address " + url);
  }
  throw UploadError("unsupported scheme in site address " + url + ": " + scheme);
}

}  // namespace

UploadResult upload_lap(std::string_view site_url, std::string_view pilot_name, const LapData& lap,
                        double timeout_s, HttpCancel* cancel) {
  const std::string url = upload_url(site_url);
  const HttpUrl address = check_address(url);
  const std::string body = upload_body(pilot_name, lap);
  const HttpReply reply = http_post(address, "application/json", body, timeout_s, cancel);
  // With a transport error there is no status or body to read. Lasting follows redirect_refused,
  // so a refused redirect is given up rather than retried.
  if (!reply.error.empty()) {
    UploadResult failure = upload_failure(reply.error);
    failure.lasting = reply.redirect_refused;
    return failure;
  }
  UploadResult result = interpret_reply(reply.status, reply.body);
  result.retry_after = parse_retry_after(reply.retry_after, std::chrono::system_clock::now());
  return result;
}

}  // namespace pistaro
