#include <regex>
#include <string>

#include "core/library/storage.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

const std::regex& steam_profile_re() {
  // Dots of the host match only dots; the identifier runs up to "/", "?", "#" or the end.
  static const std::regex re(
      [] {
        std::string host;
        for (const char c : STEAM_COMMUNITY_HOST) {
          if (c == '.') host += '\\';
          host += c;
        }
        return "(?:https?://)?(?:www\\.)?" + host + "/(id|profiles)/([^/?#]+)";
      }(),
      std::regex::ECMAScript | std::regex::icase);
  return re;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_custom_name(std::string_view text) {
  if (text.size() < 2 || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_scheme(std::string_view text) {
  if (text.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text.front())) return false;
  for (const char c : text) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string community_url(std::string_view kind, std::string_view identifier) {
  std::string url = "https://";
  url += STEAM_COMMUNITY_HOST;
  url += '/';
  url += kind;
  url += '/';
  url += identifier;
  return url;
}

// Rule 5: an address whose authority names the community host (letter case counting).
std::optional<SteamProfile> community_address(const std::string& text) {
  const std::string address = text.find("://") == std::string::npos ? "https://" + text : text;
  const auto colon = address.find("://");
  if (!is_scheme(std::string_view(address).substr(0, colon))) return std::nullopt;
  const std::size_t authority_begin = colon + 3;
  const std::size_t authority_end = address.find_first_of("/?#", authority_begin);
  const std::string_view authority = std::string_view(address).substr(
      authority_begin,
      authority_end == std::string::npos ? std::string::npos : authority_end - authority_begin);
  if (authority.find(STEAM_COMMUNITY_HOST) == std::string_view::npos) return std::nullopt;

  std::string_view path;
  if (authority_end != std::string::npos && address[authority_end] == '/') {
    path = std::string_view(address).substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
  }
  std::string_view last;
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view segment = path.substr(slash + 1);
    if (!segment.empty()) {
      last = segment;
      break;
    }
    path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
  return SteamProfile{address, std::string(last)};
}

}  // namespace

SteamProfile parse_steam_url(std::optional<std::string_view> value) {
  const std::string text = trim_unicode_whitespace(value.value_or(std::string_view{}));
  if (text.empty()) return {};

  std::smatch match;
  if (std::regex_search(text, match, steam_profile_re())) {
    std::string kind = match[1].str();
    for (char& c : kind) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return {community_url(kind, match[2].str()), match[2].str()};
  }
  if (is_ascii_digits(text)) return {community_url("profiles", text), text};
  if (is_custom_name(text)) return {community_url("id", text), text};
  if (auto profile = community_address(text)) return *profile;
  return {text, ""};
}

}  // namespace pistaro
