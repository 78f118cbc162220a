#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pistaro {

// Base address of the reporting site; a build setting.
inline constexpr std::string_view DEFAULT_SITE_URL = PISTARO_DEFAULT_SITE_URL;
inline constexpr std::string_view PILOT_NAME_RE = "^[A-Za-z0-9_-]{3,32}$";

std::string normalize_pilot_name(std::optional<std::string_view> name);
bool is_valid_pilot_name(std::optional<std::string_view> name);

// The address without its trailing "/" characters.
std::string strip_trailing_slashes(std::string_view address);
// An empty address means DEFAULT_SITE_URL; trailing "/" removed either way.
std::string resolve_site_url(std::string_view site_url);
// Host name of an address ("pistaro.example" for "https://pistaro.example").
std::string url_host(std::string_view address);

std::string pilot_profile_url(std::string_view site_url, std::string_view pilot_name);

// Whether laps can go to this address: an http(s) address with a host that is not a name kept
// for examples (".example", ".invalid", example.com/.net/.org), where no league site can answer.
bool is_league_site(std::string_view site_url);
// The address without its trailing "/" when it is a league site; else the empty text, no site.
std::string league_site_or_none(std::string_view site_url);
// The site of a run: `site_option` (--site) when given, else the saved one, else the build's
// default; the empty text when the one taken is no league site.
std::string choose_site_url(std::string_view site_option, std::string_view saved_site);

std::optional<std::string> load_saved_pilot(const std::filesystem::path& path);
// The saved site_url when it is a league site, without its trailing "/"; absent otherwise, and
// for every file that load_saved_pilot cannot use either.
std::optional<std::string> load_saved_site(const std::filesystem::path& path);
// Whether the pilot switched on the sound at the reference's braking points: only a saved
// "brake_cue_sound": true says so; files without it (all of those written before it) say no.
bool load_saved_brake_cue(const std::filesystem::path& path);
// Throws std::system_error / std::filesystem::filesystem_error when the file cannot be written.
// The sound's switch is written only when on, so that the file of a pilot who never turned it on
// stays as it always was.
void save_pilot(const std::filesystem::path& path, std::string_view pilot_name,
                std::string_view site_url = DEFAULT_SITE_URL, bool brake_cue = false);

}  // namespace pistaro
