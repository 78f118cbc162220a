/*
 * Checks the free helpers from the store header: parse_steam_url turns pasted text into a
 * canonical profile address and identifier, _format_time renders seconds as a clock reading,
 * new_id makes fresh ids, and TelemetryStore::is_valid_lap_id screens lap ids. Each test calls one
 * helper on fixed inputs and compares the result with the expected text. The Steam rules run as a
 * parameterized table, so each row passes or fails on its own.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

#include "core/library/storage.h"

namespace pistaro {
namespace {

// One table row: the pasted text, then the address and identifier parse_steam_url must give; the
// input echoed back with an empty identifier means no rule took it.
struct SteamCase {
  std::string input;
  std::string steam_url;
  std::string steam_id;
};

class ParseSteamUrl : public testing::TestWithParam<SteamCase> {};

// The input goes into every failure message so the failing row can be found in the long table.
TEST_P(ParseSteamUrl, GivesAddressAndIdentifier) {
  const SteamCase& c = GetParam();
  const SteamProfile profile = parse_steam_url(c.input);
  EXPECT_EQ(profile.steam_url, c.steam_url) << c.input;
  EXPECT_EQ(profile.steam_id, c.steam_id) << c.input;
}

// Canonical addresses start with this base, so rows differ only in the path and identifier they
// expect.
const std::string COMMUNITY = "https://steamcommunity.com";

// Edges worth keeping: two characters already make a custom id while one is echoed back, 64
// characters are accepted and 65 echoed, and a 200,000-character id must come through whole. For
// groups, the bare form is rebuilt on the base while a full address with query and fragment is
// kept as typed.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseSteamUrl,
    testing::Values(
        SteamCase{"", "", ""}, SteamCase{" \t ", "", ""},
        // Profile addresses, found anywhere in the text; kind word lowered, id as written.
        SteamCase{"https://steamcommunity.com/id/TurboKoala", COMMUNITY + "/id/TurboKoala",
                  "TurboKoala"},
        SteamCase{"http://www.steamcommunity.com/PROFILES/7656119/",
                  COMMUNITY + "/profiles/7656119", "7656119"},
        SteamCase{"steamcommunity.com/ID/Turbo?l=en#top", COMMUNITY + "/id/Turbo", "Turbo"},
        SteamCase{"steamcommunity.com/id/Turbo#x", COMMUNITY + "/id/Turbo", "Turbo"},
        SteamCase{"see STEAMCOMMUNITY.COM/id/Koala/friends please", COMMUNITY + "/id/Koala",
                  "Koala"},
        SteamCase{"steamcommunity.com/id/?steamcommunity.com/Profiles/9", COMMUNITY + "/profiles/9",
                  "9"},
        SteamCase{"steamcommunity.com/id/" + std::string(200000, 'k'),
                  COMMUNITY + "/id/" + std::string(200000, 'k'), std::string(200000, 'k')},
        // Digits only, then short custom names.
        SteamCase{"76561198000000000", COMMUNITY + "/profiles/76561198000000000",
                  "76561198000000000"},
        SteamCase{"  TurboKoala  ", COMMUNITY + "/id/TurboKoala", "TurboKoala"},
        SteamCase{"ab", COMMUNITY + "/id/ab", "ab"}, SteamCase{"x", "x", ""},
        SteamCase{std::string(64, 'k'), COMMUNITY + "/id/" + std::string(64, 'k'),
                  std::string(64, 'k')},
        SteamCase{std::string(65, 'k'), std::string(65, 'k'), ""},
        // Other pages of the community host: whole address, last path segment.
        SteamCase{"steamcommunity.com/groups/racing", COMMUNITY + "/groups/racing", "racing"},
        SteamCase{"https://steamcommunity.com/groups/racing/?x=1#y",
                  "https://steamcommunity.com/groups/racing/?x=1#y", "racing"},
        SteamCase{"https://user@steamcommunity.com:443", "https://user@steamcommunity.com:443", ""},
        // The host compares with its case here, and its dots are dots.
        SteamCase{"https://STEAMCOMMUNITY.COM/groups/racing",
                  "https://STEAMCOMMUNITY.COM/groups/racing", ""},
        SteamCase{"steamcommunityXcom/id/abc", "steamcommunityXcom/id/abc", ""},
        // Anything else comes back unchanged.
        SteamCase{"https://example.com/id/abc", "https://example.com/id/abc", ""},
        SteamCase{"https://example.com/?u=steamcommunity.com",
                  "https://example.com/?u=steamcommunity.com", ""},
        SteamCase{"Jo\xc3\xa3o Koala", "Jo\xc3\xa3o Koala", ""}));

// An absent input must equal a value-initialized SteamProfile, the same result that empty text
// gives.
TEST(ParseSteamUrlAbsent, GivesTwoEmptyTexts) {
  EXPECT_EQ(parse_steam_url(std::nullopt), SteamProfile{});
}

// Zero and negative times both show the dashed placeholder instead of a clock reading.
TEST(FormatTime, MinutesAndZeroFilledSeconds) {
  EXPECT_EQ(_format_time(91.4), "1:31.400");
  EXPECT_EQ(_format_time(5.25), "0:05.250");
  EXPECT_EQ(_format_time(600.0), "10:00.000");
  EXPECT_EQ(_format_time(0.0), "--:--.---");
  EXPECT_EQ(_format_time(-3.0), "--:--.---");
  // Rounded to the millisecond before minutes and seconds are split.
  for (const auto& [seconds, text] :
       {std::pair{59.9996, "1:00.000"}, std::pair{119.9999, "2:00.000"},
        std::pair{0.0004, "0:00.000"}, std::pair{0.0006, "0:00.001"},
        std::pair{659.99951, "11:00.000"}}) {
    // 59.9996 rounds to 60.000 s and so must read 1:00.000, never 0:60.000; 659.99951 becomes
    // 660.000 s, which is exactly 11 minutes.
    EXPECT_EQ(_format_time(seconds), text) << seconds;
  }
}

// Two draws in a row must differ as well as match the form.
TEST(Ids, TwelveRandomLowerCaseHexDigits) {
  const std::regex form("[0-9a-f]{12}");
  const std::string a = new_id();
  const std::string b = new_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

// Each rejected id is empty or holds a dot, a slash, a backslash, a space or a non-ASCII byte;
// letters of either case, digits, '-' and '_' pass.
TEST(Ids, LapIdForm) {
  for (const char* good : {"0a1b2c3d4e5f", "A-b_9", "x"}) {
    EXPECT_TRUE(TelemetryStore::is_valid_lap_id(good)) << good;
  }
  for (const char* bad : {"", "..", "../x", "a/b", "a\\b", "a.json", "a b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(TelemetryStore::is_valid_lap_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace pistaro
