/*
 * Normalises what a user types as a Steam profile into a profile URL and an identifier.
 * parse_steam_url tries rules on the trimmed text in a fixed order: a profile address found
 * anywhere, then a bare run of digits, then a bare custom name, then any address whose authority
 * contains the community host. Anything else is kept as given, with no identifier. Host and path
 * words are matched ignoring ASCII case only.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/storage.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_icase(std::string_view text, std::size_t pos, std::string_view word) {
  // Requires pos <= text.size(). The remaining length is compared first, so the loop never reads
  // past the end.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[pos + i]) != ascii_lower(word[i])) return false;
  }
  return true;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_custom_name(std::string_view text) {
  // Between 2 and 64 ASCII letters, digits, "_" or "-"; a single character or any non-ASCII letter
  // fails.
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

// Rule 2, the profile pattern searched anywhere, ignoring case: [http(s)://][www.]HOST/(id|
// profiles)/IDENTIFIER with the identifier up to "/", "?", "#" or the end. Written out rather than
// as a std::regex, whose recursion per character overflows the stack on a long identifier. The
// optional prefixes do not change the result, and the first host occurrence followed by a profile
// path is the leftmost match (occurrences of the host cannot overlap).
std::optional<SteamProfile> profile_address(std::string_view text) {
  for (std::size_t host = 0; host < text.size(); ++host) {
    if (!starts_with_icase(text, host, STEAM_COMMUNITY_HOST)) continue;
    std::size_t pos = host + STEAM_COMMUNITY_HOST.size();
    // A host not followed directly by "/" is skipped, and the search goes on at the next position.
    if (pos >= text.size() || text[pos] != '/') continue;
    ++pos;
    std::string_view kind;
    if (starts_with_icase(text, pos, "id/")) {
      kind = "id";
    } else if (starts_with_icase(text, pos, "profiles/")) {
      kind = "profiles";
    } else {
      continue;
    }
    // Skips the kind word and its slash: 3 bytes for "id/", 9 for "profiles/".
    pos += kind.size() + 1;
    const std::size_t end = std::min(text.find_first_of("/?#", pos), text.size());
    // An empty identifier, as in ".../id/" or ".../id?x", does not match, though a later
    // occurrence of the host still may.
    if (end == pos) continue;
    const std::string_view identifier = text.substr(pos, end - pos);
    // The URL is rebuilt in canonical form with a lower-case kind, while the identifier keeps its
    // letters as typed.
    return SteamProfile{community_url(kind, identifier), std::string(identifier)};
  }
  return std::nullopt;
}

// Rule 5: an address whose authority names the community host (letter case counting).
std::optional<SteamProfile> community_address(const std::string& text) {
  // Text without "://" gets an https scheme, and the returned URL keeps that added scheme.
  const std::string address = text.find("://") == std::string::npos ? "https://" + text : text;
  const auto colon = address.find("://");
  if (!is_scheme(std::string_view(address).substr(0, colon))) return std::nullopt;
  const std::size_t authority_begin = colon + 3;
  const std::size_t authority_end = address.find_first_of("/?#", authority_begin);
  const std::string_view authority = std::string_view(address).substr(
      authority_begin,
      authority_end == std::string::npos ? std::string::npos : authority_end - authority_begin);
  // The test is containment, not equality: any authority holding the host text qualifies,
  // including a subdomain or a user part.
  if (authority.find(STEAM_COMMUNITY_HOST) == std::string_view::npos) return std::nullopt;

  std::string_view path;
  if (authority_end != std::string::npos && address[authority_end] == '/') {
    path = std::string_view(address).substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
  }
  std::string_view last;
  // Walks back over trailing slashes to the last non-empty path segment, so "/groups/abc/" gives
  // "abc"; a path of slashes only gives an empty identifier.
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

  if (auto profile = profile_address(text)) return *profile;
  // Digits are tried before custom names, so "12" becomes a profiles URL, not an id one.
  if (is_ascii_digits(text)) return {community_url("profiles", text), text};
  if (is_custom_name(text)) return {community_url("id", text), text};
  if (auto profile = community_address(text)) return *profile;
  // Unrecognised text is stored as the URL unchanged, with no identifier.
  return {text, ""};
}

}  // namespace pistaro
