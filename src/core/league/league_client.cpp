/*
 * Asks a league site for a leaderboard or a single lap over HTTP GET and reads the replies,
 * turning every failure into a LeagueError with a Portuguese message. Each fetch builds its
 * address and passes it to get_from_site, which checks the site and address and maps transport
 * errors and non-2xx statuses to errors. The body then goes to a reader. The leaderboard reader
 * keeps only well-formed entries, and the lap reader requires the lap to match the requested track
 * and car.
 */
#include "core/league/league_client.h"

#include <rapidjson/document.h>

#include <cmath>
#include <exception>
#include <optional>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/league/http_transport.h"
#include "core/league/http_url.h"
#include "core/settings/pilot_settings.h"

namespace pistaro {
namespace {

const rapidjson::Value* text_of(const rapidjson::Value& object, std::string_view key) {
  const rapidjson::Value* value = json::find_member(object, key);
  return value != nullptr && value->IsString() ? value : nullptr;
}

std::string as_text(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

std::optional<double> finite_number(const rapidjson::Value& object, std::string_view key) {
  const rapidjson::Value* value = json::find_member(object, key);
  if (value == nullptr || !value->IsNumber()) return std::nullopt;
  const double number = value->GetDouble();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Only an integer that fits int64 and is above zero counts. A fractional number such as 5.5, zero
// or a negative id leaves the entry out.
std::optional<std::int64_t> whole_id(const rapidjson::Value& object) {
  const rapidjson::Value* value = json::find_member(object, "id");
  if (value == nullptr) return std::nullopt;
  if (value->IsInt64() && value->GetInt64() > 0) return value->GetInt64();
  return std::nullopt;
}

// The body of a 2xx reply to a GET, or LeagueError naming what went wrong.
std::string get_from_site(std::string_view site_url, const std::string& address, double timeout_s,
                          std::size_t max_reply_bytes) {
  const std::string site = strip_trailing_slashes(site_url);
  const std::optional<HttpUrl> url = parse_http_url(address);
  // Both the site and the full address must pass before any request is made.
  if (!is_league_site(site) || !url) {
    throw LeagueError("O endere\u00e7o do site da liga n\u00e3o \u00e9 v\u00e1lido: " + site);
  }
  const HttpReply reply = http_get(*url, timeout_s, max_reply_bytes);
  if (!reply.error.empty()) {
    throw LeagueError("O site da liga n\u00e3o respondeu (" + site + "): " + reply.error);
  }
  // A 404 gets its own message pointing at the address. Other statuses outside 200–299 report
  // their code.
  if (reply.status == 404) {
    throw LeagueError("O site da liga n\u00e3o tem isto (HTTP 404). Confira o endere\u00e7o: " +
                      site);
  }
  if (reply.status < 200 || reply.status > 299) {
    throw LeagueError("O site da liga recusou o pedido (HTTP " + std::to_string(reply.status) +
                      ").");
  }
  return reply.body;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Encoding works per byte, so a UTF-8 character becomes one %XX per byte: "é" becomes "%C3%A9"
  // and a space becomes "%20".
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The high nibble comes first, then the low nibble, in upper-case hex.
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

std::string leaderboard_url(std::string_view site_url, std::string_view track,
                            std::string_view car) {
  // Trailing slashes are stripped so the path joins without a doubled slash: a site given as
  // "<site>/" still yields "<site>/api/leaderboard?…".
  return strip_trailing_slashes(site_url) + "/api/leaderboard?track=" + percent_encode(track) +
         "&car=" + percent_encode(car);
}

std::string league_lap_url(std::string_view site_url, std::int64_t lap_id) {
  return strip_trailing_slashes(site_url) + "/api/laps/" + std::to_string(lap_id) + "/reference";
}

Leaderboard read_leaderboard(std::string_view reply) {
  rapidjson::Document doc;
  try {
    doc = json::parse(reply);
  } catch (const json::ParseError&) {
    throw LeagueError(
        "O site da liga respondeu algo que n\u00e3o \u00e9 uma classifica\u00e7\u00e3o.");
  }
  // A reply that is valid JSON but not an object with a "laps" array gets the same message as
  // unreadable JSON.
  const rapidjson::Value* laps = doc.IsObject() ? json::find_member(doc, "laps") : nullptr;
  if (laps == nullptr || !laps->IsArray()) {
    throw LeagueError(
        "O site da liga respondeu algo que n\u00e3o \u00e9 uma classifica\u00e7\u00e3o.");
  }
  Leaderboard out;
  if (const rapidjson::Value* track = text_of(doc, "track")) out.track = as_text(*track);
  if (const rapidjson::Value* car = text_of(doc, "car")) out.car = as_text(*car);
  for (const rapidjson::Value& entry : laps->GetArray()) {
    // Unusable entries are skipped silently rather than failing the whole list. created_at falls
    // back to 0 and url to empty.
    if (!entry.IsObject()) continue;
    const std::optional<std::int64_t> id = whole_id(entry);
    const rapidjson::Value* pilot = text_of(entry, "pilot");
    const std::optional<double> time = finite_number(entry, "lap_time_s");
    if (!id || pilot == nullptr || !time) continue;
    LeagueLap lap;
    lap.id = *id;
    lap.pilot = as_text(*pilot);
    lap.lap_time_s = *time;
    lap.created_at = finite_number(entry, "created_at").value_or(0.0);
    if (const rapidjson::Value* url = text_of(entry, "url")) lap.url = as_text(*url);
    out.laps.push_back(std::move(lap));
  }
  return out;
}

LapData read_league_lap(std::string_view document, std::string_view track, std::string_view car) {
  LapData lap;
  try {
    // Any exception from the document reader is rewrapped, keeping its message after the
    // Portuguese prefix.
    lap = parse_lap_document(document);
  } catch (const std::exception& e) {
    throw LeagueError(std::string("O site da liga enviou uma volta ileg\u00edvel: ") + e.what());
  }
  // This is an exact byte comparison, so a lap whose track or car name differs only in case is
  // refused.
  if (lap.track != track || lap.car != car) {
    throw LeagueError("O site da liga enviou uma volta de outra pista ou carro (" + lap.track +
                      " \u00b7 " + lap.car + ").");
  }
  if (lap.samples.empty()) throw LeagueError("O site da liga enviou uma volta sem amostras.");
  return lap;
}

Leaderboard fetch_leaderboard(std::string_view site_url, std::string_view track,
                              std::string_view car, double timeout_s) {
  Leaderboard board = read_leaderboard(
      get_from_site(site_url, leaderboard_url(site_url, track, car), timeout_s, MAX_REPLY_BYTES));
  // The list is of the pair asked, whatever the site wrote beside it.
  board.track = track;
  board.car = car;
  return board;
}

LapData fetch_league_lap(std::string_view site_url, std::int64_t lap_id, std::string_view track,
                         std::string_view car, double timeout_s) {
  // The lap document is read with its own reply-size cap, separate from the leaderboard's.
  return read_league_lap(get_from_site(site_url, league_lap_url(site_url, lap_id), timeout_s,
                                       MAX_DOCUMENT_REPLY_BYTES),
                         track, car);
}

}  // namespace pistaro
