/*
 * Reads, checks and writes the pilot file, a JSON object holding the pilot name, the league site
 * and the brake cue switch. Each loader rereads the file through read_pilot_file and turns a
 * missing, non-UTF-8 or non-object file, or anything thrown, into absence or false. Names are
 * trimmed, then must be 3 to 32 ASCII letters, digits, '_' or '-'. A site counts only when it
 * parses as http(s) with a host outside the reserved example names.
 */
#include "core/settings/pilot_settings.h"

#include <rapidjson/document.h>

#include <exception>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/league/http_url.h"
#include "core/util/atomic_file.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// ASCII only: each byte of a multibyte UTF-8 character fails here, so a name with accents is
// rejected, not stripped.
bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The text of a saved pilot_name that is not a string: numbers and booleans as their JSON text
// (a name such as 12345 stays usable), null as the empty text, anything else as its JSON text,
// which is never a valid name.
std::string value_text(const rapidjson::Value& value) {
  if (value.IsString()) return {value.GetString(), value.GetStringLength()};
  if (value.IsNull()) return {};
  return json::write(value, json::Layout::OneLineAscii);
}

// Names kept for examples and documentation: nothing there is ever a league site.
bool is_example_host(std::string_view host) {
  for (std::string_view reserved :
       {"example", "invalid", "example.com", "example.net", "example.org"}) {
    if (host == reserved) return true;
    // A reserved name or any subdomain of it: "a.example.com" has a dot before "example.com" and
    // matches, while "myexample.com" does not.
    if (host.size() > reserved.size() && host.ends_with(reserved) &&
        host[host.size() - reserved.size() - 1] == '.')
      return true;
  }
  return false;
}

// The parsed saved file, or nothing when it is not a UTF-8 JSON object.
std::optional<rapidjson::Document> read_pilot_file(const std::filesystem::path& path) {
  // A missing file is absence, not an error; anything thrown while reading or parsing reaches the
  // calling loader's catch.
  if (!std::filesystem::exists(path)) return std::nullopt;
  const std::string bytes = read_whole_file(path);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  rapidjson::Document doc = json::parse(bytes);
  if (!doc.IsObject()) return std::nullopt;
  return doc;
}

}  // namespace

std::string normalize_pilot_name(std::optional<std::string_view> name) {
  // No name at all becomes the empty text, which is_valid_pilot_name then rejects by its length.
  if (!name) return {};
  return trim_unicode_whitespace(*name);
}

bool is_valid_pilot_name(std::optional<std::string_view> name) {
  // Bytes that are not UTF-8 make the name invalid; they are never dropped to make it fit.
  if (name && !is_valid_utf8(*name)) return false;
  const std::string normalized = normalize_pilot_name(name);
  // Length in bytes after trimming: "  ab  " trims to "ab", 2 bytes, and fails; with the loop
  // below this matches PILOT_NAME_RE.
  if (normalized.size() < 3 || normalized.size() > 32) return false;
  for (char c : normalized)
    if (!is_name_char(c)) return false;
  return true;
}

std::string strip_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

std::string resolve_site_url(std::string_view site_url) {
  return strip_trailing_slashes(site_url.empty() ? DEFAULT_SITE_URL : site_url);
}

std::string url_host(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (const auto at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  if (!address.empty() && address.front() == '[') {
    // The brackets are dropped, so "[::1]:80" gives "::1" and its colons are never read as a port.
    address = address.substr(1, address.find(']') - 1);  // an IPv6 literal
  } else {
    address = address.substr(0, address.find(':'));
  }
  std::string host(address);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

std::string pilot_profile_url(std::string_view site_url, std::string_view pilot_name) {
  return resolve_site_url(site_url) + "/" + normalize_pilot_name(pilot_name);
}

bool is_league_site(std::string_view site_url) {
  const std::optional<HttpUrl> url = parse_http_url(site_url);
  if (!url) return false;
  std::string_view host = url->host;
  // One trailing dot is removed, so "example.com." is caught as reserved just like "example.com".
  if (host.ends_with('.')) host.remove_suffix(1);  // "site.example." names the same host
  return !host.empty() && !is_example_host(host);
}

std::string league_site_or_none(std::string_view site_url) {
  return is_league_site(site_url) ? strip_trailing_slashes(site_url) : std::string();
}

std::string choose_site_url(std::string_view site_option, std::string_view saved_site) {
  // An option that is no league site gives the empty text; it does not fall back to the saved or
  // default site.
  if (!site_option.empty()) return league_site_or_none(site_option);
  if (!saved_site.empty()) return league_site_or_none(saved_site);
  return league_site_or_none(DEFAULT_SITE_URL);
}

std::optional<std::string> load_saved_pilot(const std::filesystem::path& path) {
  try {
    const std::optional<rapidjson::Document> doc = read_pilot_file(path);
    if (!doc) return std::nullopt;
    const rapidjson::Value* name = json::find_member(*doc, "pilot_name");
    // A missing pilot_name reads as the empty text and so as no saved pilot; a number such as
    // 12345 becomes "12345" and can pass.
    std::string normalized = normalize_pilot_name(name ? value_text(*name) : std::string());
    if (!is_valid_pilot_name(normalized)) return std::nullopt;
    return normalized;
  } catch (const std::exception&) {
    // Whatever makes the file unusable means there is no saved pilot.
    return std::nullopt;
  }
}

std::optional<std::string> load_saved_site(const std::filesystem::path& path) {
  try {
    const std::optional<rapidjson::Document> doc = read_pilot_file(path);
    if (!doc) return std::nullopt;
    const rapidjson::Value* site = json::find_member(*doc, "site_url");
    if (site == nullptr || !site->IsString()) return std::nullopt;
    std::string chosen =
        league_site_or_none(std::string_view(site->GetString(), site->GetStringLength()));
    if (chosen.empty()) return std::nullopt;
    return chosen;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool load_saved_brake_cue(const std::filesystem::path& path) {
  try {
    const std::optional<rapidjson::Document> doc = read_pilot_file(path);
    if (!doc) return false;
    const rapidjson::Value* on = json::find_member(*doc, "brake_cue_sound");
    // Any value other than JSON true, including the string "true" or the number 1, leaves the cue
    // off.
    return on != nullptr && on->IsTrue();
  } catch (const std::exception&) {
    return false;
  }
}

void save_pilot(const std::filesystem::path& path, std::string_view pilot_name,
                std::string_view site_url, bool brake_cue) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The name is stored trimmed and the site without trailing slashes, neither checked here; the
  // loaders apply their checks when reading back.
  const std::string name = normalize_pilot_name(pilot_name);
  const std::string site = strip_trailing_slashes(site_url);
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  doc.AddMember("pilot_name",
                rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc),
                alloc);
  doc.AddMember("site_url",
                rapidjson::Value(site.data(), static_cast<rapidjson::SizeType>(site.size()), alloc),
                alloc);
  if (brake_cue) doc.AddMember("brake_cue_sound", true, alloc);
  write_file_atomic(path, json::write(doc, json::Layout::IndentedAscii));
}

}  // namespace pistaro
