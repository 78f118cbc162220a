/*
 * Tests the pilot settings: trimming and checking names, site address helpers, which addresses
 * count as league sites, and choosing the run's site. It also tests the pilot.json file, read by
 * load_saved_pilot, load_saved_site and load_saved_brake_cue and written by save_pilot. Saved
 * files are compared byte for byte with a fixture. Each reader is fed malformed or wrongly typed
 * JSON and must yield an empty result.
 */
#include "core/settings/pilot_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

TEST(PilotSettings, NameRules) {
  struct Case {
    std::optional<std::string> name;
    std::string normalized;
    bool valid;
  };
  // Trimming removes Unicode spaces such as U+3000, the no-break space and the em space, and a
  // valid name has 3 to 32 characters. The cases accept underscore and hyphen but refuse a space,
  // a dot, a slash or ã, and normalizing leaves such refused names as they are apart from the
  // trim.
  const std::vector<Case> cases = {
      {std::nullopt, "", false},
      {"", "", false},
      {" \t\u3000 ", "", false},
      {"ab", "ab", false},
      {"abc", "abc", true},
      {std::string(32, 'x'), std::string(32, 'x'), true},
      {std::string(33, 'x'), std::string(33, 'x'), false},
      {"  Turbo_Koala-9 \n", "Turbo_Koala-9", true},
      {"\u00a0abc\u2003", "abc", true},
      {"Turbo Koala", "Turbo Koala", false},
      {"Turbo.Koala", "Turbo.Koala", false},
      {"Jo\u00e3o", "Jo\u00e3o", false},
      {"abc/", "abc/", false},
      // Python's strip also takes the separators U+001C–U+001F.
      {"\x1c\x1d"
       "abc\x1e\x1f",
       "abc", true},
  };
  for (const auto& c : cases) {
    // A missing name is passed as an empty optional, which both functions treat as empty and
    // invalid.
    const auto arg = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
    EXPECT_EQ(normalize_pilot_name(arg), c.normalized) << c.normalized;
    EXPECT_EQ(is_valid_pilot_name(arg), c.valid) << c.normalized;
  }
}

// Bytes that are not UTF-8 make a name invalid, wherever they stand; they are never dropped to
// turn it into a valid one.
TEST(PilotSettings, NamesWithInvalidUtf8AreRefused) {
  // The cases are a stray 0xFF byte, a lead byte without its continuation, a sequence cut off at
  // the end, an overlong two-byte form, and bad bytes between spaces that trimming would otherwise
  // strip.
  for (const std::string& name : {std::string("ab\xff"
                                              "c"),
                                  std::string("\xc3"
                                              "abcd"),
                                  std::string("abcd\xe2\x82"),
                                  std::string("ab\xc0\xaf"
                                              "cd"),
                                  std::string(" abc\xff ")}) {
    EXPECT_FALSE(is_valid_pilot_name(name)) << name;
  }
}

TEST(PilotSettings, SiteAddresses) {
  // The site loses its trailing slashes and the name is trimmed before they are joined. An empty
  // site falls back to DEFAULT_SITE_URL.
  EXPECT_EQ(pilot_profile_url("", "TurboKoala"), std::string(DEFAULT_SITE_URL) + "/TurboKoala");
  EXPECT_EQ(pilot_profile_url("https://ex.test///", "  TurboKoala "), "https://ex.test/TurboKoala");
  EXPECT_EQ(pilot_profile_url("https://ex.test/base", "abc"), "https://ex.test/base/abc");
  EXPECT_EQ(resolve_site_url(""), std::string(DEFAULT_SITE_URL));
  EXPECT_EQ(resolve_site_url("http://x//"), "http://x");
  EXPECT_EQ(strip_trailing_slashes("a/b/"), "a/b");
  EXPECT_EQ(strip_trailing_slashes(""), "");
  EXPECT_EQ(url_host("https://pistaro.example"), "pistaro.example");
  // url_host drops the scheme, user info, port, path, query and fragment and lowercases the host.
  // IPv6 hosts lose their brackets, and an address without a scheme still yields its host.
  EXPECT_EQ(url_host("https://user@Site.Test:8443/path?q#f"), "site.test");
  EXPECT_EQ(url_host("http://[::1]:8080/"), "::1");
  EXPECT_EQ(url_host("example.test/x"), "example.test");
}

// Which addresses laps can go to: http(s) with a host, not under a name kept for examples.
TEST(PilotSettings, LeagueSites) {
  struct Case {
    std::string site;
    bool league;
  };
  // Reserved example hosts, .invalid and pistaro.example are refused in any letter case, even with
  // a trailing dot, while hosts that merely contain the word example are accepted. A missing
  // scheme or host, or a space in the path, is refused.
  const std::vector<Case> cases = {
      {"https://league.test/l/abc", true},
      {"http://127.0.0.1:8080/l/x/", true},
      {"HTTPS://Site.Test", true},
      {"https://[::1]:8443/l/x", true},
      {"https://examples.net", true},
      {"https://myexample.com/l/x", true},
      {"", false},
      {"https://pistaro.example", false},
      {"https://PISTARO.EXAMPLE./l/x", false},
      {"https://example", false},
      {"https://league.invalid/l/x", false},
      {"http://example.com", false},
      {"https://www.example.org/l/x", false},
      {"https://a.example.net", false},
      {"league.test/l/abc", false},
      {"ftp://league.test", false},
      {"https://", false},
      {"https://league.test/l/a b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_league_site(c.site), c.league) << c.site;
    EXPECT_EQ(league_site_or_none(c.site), c.league ? strip_trailing_slashes(c.site) : "")
        << c.site;
  }
  // The build's default is the reserved example address: no site until one is chosen.
  EXPECT_FALSE(is_league_site(DEFAULT_SITE_URL));
}

TEST(PilotSettings, TheRunsSiteIsTheOptionElseTheSavedOne) {
  struct Case {
    std::string option;
    std::string saved;
    std::string chosen;
  };
  // A non-empty option takes the place of the saved site and an empty one falls back to it. In
  // both cases a non-league value yields no site.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"", "https://saved.test/l/a/", "https://saved.test/l/a"},
      {"https://option.test//", "https://saved.test/l/a", "https://option.test"},
      // An option naming no league site is a choice of no site, not a fall back to the saved one.
      {"https://pistaro.example", "https://saved.test/l/a", ""},
      {"", "https://pistaro.example", ""},
      {"", "not an address", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_site_url(c.option, c.saved), c.chosen) << c.option << " | " << c.saved;
  }
}

// Gives each test a temporary folder. file overwrites pilot.json there with the given text and
// returns its path.
class SavedPilot : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& content) {
    const auto path = dir_.path() / "pilot.json";
    write_file_atomic(path, content);
    return path;
  }
  TempDir dir_;
};

TEST_F(SavedPilot, ReadsOnlyAValidName) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // The name comes only from a top-level object's pilot_name, and a JSON number is taken as its
  // digits. A name failing is_valid_pilot_name gives nullopt, and invalid UTF-8 anywhere in the
  // file spoils the whole read.
  const std::vector<Case> cases = {
      {R"({"pilot_name": "TurboKoala", "site_url": ""})", "TurboKoala"},
      {R"({"pilot_name": "  TurboKoala\n"})", "TurboKoala"},
      {R"({"site_url": "x", "pilot_name": "abc", "extra": [1, {"a": null}]})", "abc"},
      {R"({"pilot_name": 12345})", "12345"},
      {R"({"pilot_name": null})", std::nullopt},
      {R"({"pilot_name": ["abc"]})", std::nullopt},
      {R"({"pilot_name": "no way"})", std::nullopt},
      {R"({"pilot_name": "ab"})", std::nullopt},
      {R"({"site_url": "x"})", std::nullopt},
      {R"(["TurboKoala"])", std::nullopt},
      {R"("TurboKoala")", std::nullopt},
      {"pilot_name=TurboKoala", std::nullopt},
      {"", std::nullopt},
      {"{\"pilot_name\": \"Turbo\xff\"}", std::nullopt},
      {"{\"pilot_name\": \"TurboKoala\", \"x\": \"\xc3\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(load_saved_pilot(file(c.content)), c.expected) << c.content;
  // A missing file and a folder both read as no name instead of raising an error.
  EXPECT_EQ(load_saved_pilot(dir_.path() / "missing.json"), std::nullopt);
  EXPECT_EQ(load_saved_pilot(dir_.path()), std::nullopt);  // a folder, not a file
}

TEST_F(SavedPilot, SavesTheFixtureLayout) {
  const auto path = dir_.path() / "data" / "pilot.json";  // data/ does not exist yet
  // The name is trimmed and the site's trailing slashes dropped before writing. The missing data
  // folder is created.
  save_pilot(path, " TurboKoala ", "https://ex\u00e9mple.test/x//");
  EXPECT_EQ(read_whole_file(path),
            read_whole_file(std::string(PISTARO_TEST_FIXTURES) + "/formats/pilot.json"));
  EXPECT_EQ(load_saved_pilot(path), "TurboKoala");

  save_pilot(path, "Second", "");
  const std::string second = read_whole_file(path);
  // Members are indented by two spaces, one per line, with no final newline.
  EXPECT_EQ(second, "{\n  \"pilot_name\": \"Second\",\n  \"site_url\": \"\"\n}");
  EXPECT_EQ(load_saved_pilot(path), "Second");

  // Leaving out the site writes DEFAULT_SITE_URL into the file.
  save_pilot(dir_.path() / "default.json", "abc");
  EXPECT_NE(read_whole_file(dir_.path() / "default.json").find(std::string(DEFAULT_SITE_URL)),
            std::string::npos);
}

// The saved site is read back (it was written but never read before), from the same files the
// name is; an address that is no league site reads as none.
TEST_F(SavedPilot, ReadsTheSavedSiteBack) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // Trailing slashes are dropped on reading too, and the site is read even without a name. Empty,
  // non-league, non-string or missing values give nullopt.
  const std::vector<Case> cases = {
      {R"({"pilot_name": "TurboKoala", "site_url": "https://league.test/l/abc"})",
       "https://league.test/l/abc"},
      {R"({"pilot_name": "x", "site_url": "http://127.0.0.1:8080/l/q//"})",
       "http://127.0.0.1:8080/l/q"},
      {R"({"site_url": "https://league.test"})", "https://league.test"},
      {R"({"pilot_name": "TurboKoala", "site_url": ""})", std::nullopt},
      {R"({"pilot_name": "TurboKoala", "site_url": "https://pistaro.example"})", std::nullopt},
      {R"({"pilot_name": "TurboKoala", "site_url": "ftp://league.test"})", std::nullopt},
      {R"({"pilot_name": "TurboKoala", "site_url": 7})", std::nullopt},
      {R"({"pilot_name": "TurboKoala"})", std::nullopt},
      {R"(["https://league.test"])", std::nullopt},
      {"not json", std::nullopt},
      {"{\"site_url\": \"https://league.test\", \"x\": \"\xc3\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(load_saved_site(file(c.content)), c.expected) << c.content;
  EXPECT_EQ(load_saved_site(dir_.path() / "missing.json"), std::nullopt);

  // What save_pilot writes is what is read back, the file's layout unchanged.
  const auto path = dir_.path() / "data" / "pilot.json";
  save_pilot(path, "TurboKoala", "https://league.test/l/abc/");
  EXPECT_EQ(
      read_whole_file(path),
      "{\n  \"pilot_name\": \"TurboKoala\",\n  \"site_url\": \"https://league.test/l/abc\"\n}");
  EXPECT_EQ(load_saved_site(path), "https://league.test/l/abc");
  EXPECT_EQ(load_saved_pilot(path), "TurboKoala");
}

// The sound at the reference's braking points: off unless the file says true; written only when
// on, so the files of today keep their bytes, and kept beside the name and site.
TEST_F(SavedPilot, RemembersTheBrakeCueSwitch) {
  struct Case {
    std::string content;
    bool on;
  };
  // Only the JSON literal true turns the cue on; 1, "true", null, false, a missing member or an
  // unreadable file read as off.
  const std::vector<Case> cases = {
      {R"({"pilot_name": "TurboKoala", "site_url": ""})", false},
      {R"({"pilot_name": "TurboKoala", "site_url": "", "brake_cue_sound": true})", true},
      {R"({"brake_cue_sound": true})", true},
      {R"({"pilot_name": "TurboKoala", "brake_cue_sound": false})", false},
      {R"({"pilot_name": "TurboKoala", "brake_cue_sound": 1})", false},
      {R"({"pilot_name": "TurboKoala", "brake_cue_sound": "true"})", false},
      {R"({"pilot_name": "TurboKoala", "brake_cue_sound": null})", false},
      {R"(["brake_cue_sound", true])", false},
      {"not json", false},
      {"{\"brake_cue_sound\": true, \"x\": \"\xc3\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(load_saved_brake_cue(file(c.content)), c.on) << c.content;
  EXPECT_FALSE(load_saved_brake_cue(dir_.path() / "missing.json"));
  EXPECT_FALSE(load_saved_brake_cue(std::filesystem::path(PISTARO_TEST_FIXTURES) / "formats" /
                                    "pilot.json"));

  const auto path = dir_.path() / "data" / "pilot.json";
  save_pilot(path, "TurboKoala", "https://league.test/l/abc", true);
  EXPECT_EQ(read_whole_file(path),
            "{\n  \"pilot_name\": \"TurboKoala\",\n  \"site_url\": "
            "\"https://league.test/l/abc\",\n  \"brake_cue_sound\": true\n}");
  EXPECT_TRUE(load_saved_brake_cue(path));
  EXPECT_EQ(load_saved_pilot(path), "TurboKoala");
  EXPECT_EQ(load_saved_site(path), "https://league.test/l/abc");

  // Switched off again: the member goes, and the file is the one written before the switch was.
  save_pilot(path, " TurboKoala ", "https://ex\u00e9mple.test/x//", false);
  EXPECT_FALSE(load_saved_brake_cue(path));
  EXPECT_EQ(read_whole_file(path),
            read_whole_file(std::string(PISTARO_TEST_FIXTURES) + "/formats/pilot.json"));
}

TEST_F(SavedPilot, SaveFailuresReachTheCaller) {
  // A regular file stands where the parent folder must be, so save_pilot cannot create the folder
  // and has to throw.
  const auto blocker = file("not a folder");
  EXPECT_ANY_THROW(save_pilot(blocker / "pilot.json", "abc"));
}

}  // namespace
}  // namespace pistaro
