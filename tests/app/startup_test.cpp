#include "app/startup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "core/settings/app_folders.h"
#include "core/settings/pilot_settings.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

const std::string LEAGUE = "https://league.test/l/abc";
const std::string NO_SITE = std::string(NO_SITE_LINE) + "\n";
const std::string INVALID_NAME =
    "Nome de piloto inválido. Use 3–32 caracteres: letras, números, _ ou -.\n";
const char* const NO_DISPLAY = "Nenhuma tela disponível para o overlay.";

// Fakes for every mode and outside operation, recording what start-up asked of them.
class Startup : public ::testing::Test {
 protected:
  struct Prompt {
    std::string default_name;
    std::string site_url;
    bool brake_cue;
  };

  StartupDeps deps() {
    StartupDeps d;
    d.app_root = [this] {
      ++app_root_calls;
      return root.path();
    };
    d.run_check = [this](std::ostream& out) {
      out << "check report\n";
      ++check_calls;
      return check_status;
    };
    // A panel that binds (status 0) announces itself; one that cannot bind never does.
    d.run_web = [this](const std::string& host, int port, const std::function<void()>& on_bound) {
      web_calls.emplace_back(host, port);
      if (web_status == 0) on_bound();
      return web_status;
    };
    d.overlay_unavailable = [this]() -> std::optional<std::string> {
      if (overlay_available) return std::nullopt;
      return std::string(NO_DISPLAY);
    };
    d.show_failure = [this](const std::string& text) { boxes.push_back(text); };
    d.ask_pilot_name = [this](std::string_view default_name, std::string_view site_url,
                              bool brake_cue) {
      prompts.push_back({std::string(default_name), std::string(site_url), brake_cue});
      return PilotChoice{prompt_answer, prompt_site.value_or(std::string(site_url)),
                         prompt_brake_cue.value_or(brake_cue)};
    };
    d.run_overlay = [this](const RunOverlayOptions& options) {
      overlays.push_back(options);
      return overlay_status;
    };
    d.open_browser = [this](const std::string& url) {
      browser_urls.push_back(url);
      return true;
    };
    return d;
  }

  int run(const std::vector<std::string>& args) {
    std::ostringstream o, e;
    const int status = pistaro_main(args, deps(), o, e);
    out = o.str();
    err = e.str();
    return status;
  }

  std::filesystem::path pilot_file() const { return root.path() / "data" / "pilot.json"; }
  std::optional<std::string> pilot_file_text() const {
    if (!std::filesystem::exists(pilot_file())) return std::nullopt;
    return read_whole_file(pilot_file());
  }
  static std::string pilot_json(const std::string& name, const std::string& site) {
    return "{\n  \"pilot_name\": \"" + name + "\",\n  \"site_url\": \"" + site + "\"\n}";
  }
  bool nothing_started() const {
    return check_calls == 0 && web_calls.empty() && prompts.empty() && overlays.empty() &&
           browser_urls.empty();
  }

  TempDir root;
  int check_status = 1, web_status = 0, overlay_status = 0;
  bool overlay_available = true;
  std::string prompt_answer;
  std::optional<std::string> prompt_site;  // what the dialog's site field holds; unset: unchanged
  std::optional<bool> prompt_brake_cue;    // the dialog's braking sound box; unset: unchanged

  int app_root_calls = 0, check_calls = 0;
  std::vector<std::pair<std::string, int>> web_calls;
  std::vector<Prompt> prompts;
  std::vector<RunOverlayOptions> overlays;
  std::vector<std::string> browser_urls;
  std::vector<std::string> boxes;  // the texts shown as start-up failures
  std::string out, err;
};

TEST_F(Startup, CommandLineErrorsAndHelpStartNothing) {
  EXPECT_EQ(run({"--port", "x", "--pilot", "Koala"}), 2);
  EXPECT_EQ(run({"--web", "stray"}), 2);
  EXPECT_EQ(run({"--help", "--check"}), 0);
  EXPECT_NE(out.find("Porta do painel web."), std::string::npos);
  EXPECT_TRUE(nothing_started());
  EXPECT_EQ(app_root_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data"));
}

TEST_F(Startup, CheckWinsOverWebAndDemo) {
  check_status = 1;
  EXPECT_EQ(run({"--web", "--demo", "--check", "--pilot", "x"}), 1);
  EXPECT_EQ(check_calls, 1);
  EXPECT_EQ(out, "check report\n");
  EXPECT_TRUE(web_calls.empty() && overlays.empty() && prompts.empty() && browser_urls.empty());
  check_status = 0;
  EXPECT_EQ(run({"--check"}), 0);
}

TEST_F(Startup, WebModeNeitherReadsNorWritesAPilot) {
  // A saved file that the overlay would read; web mode must leave it as it is.
  std::filesystem::create_directories(root.path() / "data");
  write_file_atomic(pilot_file(), "not json");
  web_status = 1;  // the panel could not bind its address: no address to announce
  EXPECT_EQ(run({"--web", "--pilot", "ab", "--host", "0.0.0.0", "--port=9000"}), 1);
  EXPECT_EQ(out, "");
  ASSERT_EQ(web_calls.size(), 1u);
  EXPECT_EQ(web_calls[0], (std::pair<std::string, int>{"0.0.0.0", 9000}));
  EXPECT_EQ(pilot_file_text(), "not json");
  EXPECT_TRUE(prompts.empty() && overlays.empty() && browser_urls.empty());

  web_status = 0;
  EXPECT_EQ(run({"--web"}), 0);
  EXPECT_EQ(out, "Pistaro web em http://127.0.0.1:8787\n");
}

TEST_F(Startup, PortBeyondAnyIntIsAWholeNumber) {
  // Not a command-line error: the check and overlay modes never look at the port.
  check_status = 0;
  EXPECT_EQ(run({"--check", "--port", "99999999999"}), 0);
  EXPECT_EQ(check_calls, 1);
  EXPECT_EQ(run({"--pilot", "Koala", "--port=1_0000000000000000000"}), 0);
  EXPECT_EQ(overlays.size(), 1u);
  // The web mode ends as a panel that cannot bind its port, naming the port as given, and
  // announces no address.
  EXPECT_EQ(run({"--web", "--port", "+099999999999"}), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("99999999999"), std::string::npos) << err;
  EXPECT_TRUE(web_calls.empty());
}

// With no display the overlay mode ends before it asks for, saves or announces a pilot.
TEST_F(Startup, OverlayWithoutDisplayEndsBeforeThePrompt) {
  overlay_available = false;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--demo"}, {"--pilot", "Koala"}}) {
    EXPECT_EQ(run(args), 1);
    EXPECT_TRUE(nothing_started());
    EXPECT_EQ(out, "");
    EXPECT_FALSE(pilot_file_text().has_value());
  }
}

// When laps/ or data/laps/ cannot be made or written, the overlay mode says so in one line and
// ends with 1 before the prompt: a program that would silently lose every lap must not start.
TEST_F(Startup, LapFoldersThatCannotBeMadeEndWithOneLine) {
  const struct {
    const char* blocker;  // a plain file where a folder must be
    const char* folder;   // the folder named in the message
  } cases[] = {{"laps", "laps"},
               {"data/laps", "data/laps"},
               {"data", "data/laps"},
               {"data/outbox", "data/outbox"}};
  for (const auto& c : cases) {
    TempDir fresh;
    const std::filesystem::path blocker = fresh.path() / c.blocker;
    std::filesystem::create_directories(blocker.parent_path());
    write_file_atomic(blocker, "not a folder");
    StartupDeps d = deps();
    d.app_root = [&] { return fresh.path(); };
    std::ostringstream o, e;
    EXPECT_EQ(pistaro_main({"--pilot", "Koala"}, d, o, e), 1) << c.blocker;
    const std::string message = e.str();
    EXPECT_EQ(message.rfind("Não foi possível criar ou gravar a pasta de voltas ", 0), 0u)
        << message;
    EXPECT_NE(message.find((fresh.path() / c.folder).string()), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(o.str(), "");
    EXPECT_TRUE(nothing_started());
  }
}

// One overlay per application folder: a second start says so and ends before the prompt, and the
// folder is held for as long as the first one runs.
TEST_F(Startup, ASecondOverlayOnTheSameFolderEndsWithOneLine) {
  ASSERT_EQ(prepare_lap_folders(root.path()), std::nullopt);
  {
    const std::unique_ptr<FileLock> running = lock_overlay_folder(root.path());
    ASSERT_TRUE(running);
    EXPECT_EQ(run({"--pilot", "Koala"}), 1);
    EXPECT_EQ(err, overlay_already_open_text(root.path()) + "\n");
    EXPECT_NE(err.find("O Pistaro j\u00e1 est\u00e1 aberto"), std::string::npos);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(nothing_started());
  }
  bool held_while_running = false;
  StartupDeps d = deps();
  d.run_overlay = [&](const RunOverlayOptions&) {
    held_while_running = lock_overlay_folder(root.path()) == nullptr;
    return 0;
  };
  std::ostringstream o, e;
  EXPECT_EQ(pistaro_main({"--pilot", "Koala", "--no-browser"}, d, o, e), 0) << e.str();
  EXPECT_TRUE(held_while_running);
  EXPECT_TRUE(lock_overlay_folder(root.path())) << "let go when the overlay ends";
}

TEST_F(Startup, ReadOnlyApplicationFolderEndsWithOneLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir fresh;
  std::filesystem::permissions(
      fresh.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  StartupDeps d = deps();
  d.app_root = [&] { return fresh.path(); };
  std::ostringstream o, e;
  EXPECT_EQ(pistaro_main({"--pilot", "Koala"}, d, o, e), 1);
  EXPECT_NE(e.str().find("pasta de voltas"), std::string::npos) << e.str();
  EXPECT_TRUE(nothing_started());
}

// Every way the overlay mode can fail to start shows its console line, word for word, in the
// box a player who double-clicked the program sees; a pilot who cancels the prompt gets none.
TEST_F(Startup, EachStartUpFailureShowsItsLineInTheBox) {
  const auto block_laps = [this] { write_file_atomic(root.path() / "laps", "not a folder"); };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> set_up;
    int status;
    bool on_out;  // the invalid pilot's line goes to standard output
  } cases[] = {
      {"invalid pilot", {"--pilot", "ab"}, nullptr, 1, true},
      {"invalid site", {"--site", "ftp://x"}, nullptr, 2, false},
      {"no display", {}, [this] { overlay_available = false; }, 1, false},
      {"laps folder", {"--pilot", "Koala"}, block_laps, 1, false},
  };
  for (const auto& c : cases) {
    overlay_available = true;
    boxes.clear();
    std::filesystem::remove_all(root.path() / "laps");
    if (c.set_up) c.set_up();
    EXPECT_EQ(run(c.args), c.status) << c.what;
    const std::string& line = c.on_out ? out : err;
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(line, boxes.front() + "\n") << c.what;
  }
  std::filesystem::remove_all(root.path() / "laps");
  boxes.clear();
  prompt_answer = "";
  EXPECT_EQ(run({}), 1);
  EXPECT_TRUE(boxes.empty());
}

// Bytes that are not UTF-8 make the --pilot name invalid; they are never dropped to make it fit.
TEST_F(Startup, PilotOptionWithInvalidUtf8IsRefused) {
  for (const std::string& name : {std::string("ab\xff"
                                              "c"),
                                  std::string(" Koala\xc3 ")}) {
    EXPECT_EQ(run({"--pilot", name}), 1);
    EXPECT_EQ(out, INVALID_NAME);
    EXPECT_TRUE(nothing_started());
    EXPECT_FALSE(pilot_file_text().has_value());
  }
}

TEST_F(Startup, PilotOptionIsTrimmedSavedPrintedAndPassedOn) {
  overlay_status = 7;
  EXPECT_EQ(run({"--pilot", " \tTurbo_Koala-1\u00a0 ", "--site", LEAGUE + "//"}), 7);
  const std::string profile = LEAGUE + "/Turbo_Koala-1";
  EXPECT_EQ(out, "Piloto: Turbo_Koala-1\nRelatórios: " + profile + "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(pilot_file_text(), pilot_json("Turbo_Koala-1", LEAGUE));
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(browser_urls, std::vector<std::string>{profile});
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_FALSE(overlays[0].demo);
  EXPECT_EQ(overlays[0].pilot_name, "Turbo_Koala-1");
  EXPECT_EQ(overlays[0].site_url, LEAGUE);
  // The overlay's site button opens addresses through the shell's own opener.
  ASSERT_TRUE(overlays[0].open_url);
  overlays[0].open_url("https://site.test/x");
  EXPECT_EQ(browser_urls, (std::vector<std::string>{profile, "https://site.test/x"}));
}

// The sound at the reference's braking points: the saved switch is offered to the prompt, the
// prompt's answer is saved and handed to the overlay, and a run that asks nothing (--pilot) keeps
// the saved one.
TEST_F(Startup, TheBrakeCueSwitchIsOfferedSavedAndPassedOn) {
  struct Case {
    const char* name;
    bool saved;
    std::vector<std::string> args;
    std::optional<bool> ticked;  // the prompt's answer; unset: as offered
    bool on;
  };
  const std::vector<Case> cases = {
      {"off, left off", false, {}, std::nullopt, false},
      {"turned on in the dialog", false, {}, true, true},
      {"turned off in the dialog", true, {}, false, false},
      {"on, left on", true, {}, std::nullopt, true},
      {"--pilot keeps it on", true, {"--pilot", "Koala"}, std::nullopt, true},
      {"--pilot keeps it off", false, {"--pilot", "Koala"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    save_pilot(pilot_file(), "Koala", "", c.saved);
    prompts.clear();
    overlays.clear();
    prompt_answer = "Koala";
    prompt_brake_cue = c.ticked;
    EXPECT_EQ(run(c.args), 0) << c.name;
    if (c.args.empty()) {
      ASSERT_EQ(prompts.size(), 1u) << c.name;
      EXPECT_EQ(prompts[0].brake_cue, c.saved) << c.name;
    } else {
      EXPECT_TRUE(prompts.empty()) << c.name;
    }
    EXPECT_EQ(load_saved_brake_cue(pilot_file()), c.on) << c.name;
    ASSERT_EQ(overlays.size(), 1u) << c.name;
    EXPECT_EQ(overlays[0].brake_cue, c.on) << c.name;
  }
  // Off, the file is the one written before the switch existed.
  EXPECT_EQ(pilot_file_text(), pilot_json("Koala", ""));
}

TEST_F(Startup, InvalidPilotOptionEndsWithOneAndTouchesNothing) {
  // Two characters, blanks only (not empty before trimming, so no prompt), a dot, non-ASCII.
  for (const std::string& name :
       std::vector<std::string>{"ab", "   ", "Koala.X", "Pilot\u00e3o", std::string(33, 'a')}) {
    EXPECT_EQ(run({"--pilot", name}), 1) << name;
    EXPECT_EQ(out, INVALID_NAME) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(pilot_file()));
  EXPECT_TRUE(prompts.empty() && overlays.empty() && browser_urls.empty());
}

TEST_F(Startup, EmptyPilotOptionPromptsWithTheSavedNameAndResolvedSite) {
  save_pilot(pilot_file(), "SavedOne", "https://old.test");
  prompt_answer = "Koala";
  EXPECT_EQ(run({"--pilot=", "--site", "https://site.test///"}), 0);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].default_name, "SavedOne");
  EXPECT_EQ(prompts[0].site_url, "https://site.test");
  EXPECT_EQ(pilot_file_text(), pilot_json("Koala", "https://site.test"));
  EXPECT_EQ(out, "Piloto: Koala\nRelatórios: https://site.test/Koala\n");
  EXPECT_EQ(browser_urls, std::vector<std::string>{"https://site.test/Koala"});
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].site_url, "https://site.test");
}

TEST_F(Startup, PromptWithoutSavedPilotOrSiteUsesEmptyDefaultAndNoSite) {
  std::filesystem::create_directories(root.path() / "data");
  write_file_atomic(pilot_file(), "[1, 2]");  // unusable: counts as no saved pilot
  prompt_answer = "Koala";
  EXPECT_EQ(run({"--site="}), 0);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].default_name, "");
  EXPECT_EQ(prompts[0].site_url, "");
  EXPECT_EQ(pilot_file_text(), pilot_json("Koala", ""));
}

// With no league site (nothing saved, no --site, and the build's default a reserved example
// address) no page is opened, the lines say once that laps stay in the library, and the overlay
// gets no site, so it queues nothing.
TEST_F(Startup, NoSiteOpensNoPageAndSaysSoOnce) {
  ASSERT_FALSE(is_league_site(DEFAULT_SITE_URL)) << "the build's default is a real site";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--pilot", "Koala"},
        {"--pilot", "Koala", "--demo"},
        {"--pilot", "Koala", "--site", "https://pistaro.example/"}}) {
    overlays.clear();
    EXPECT_EQ(run(args), 0) << args.back();
    EXPECT_EQ(out, "Piloto: Koala\n" + NO_SITE) << args.back();
    EXPECT_TRUE(browser_urls.empty()) << args.back();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].site_url, "");
    EXPECT_EQ(pilot_file_text(), pilot_json("Koala", ""));
  }
}

// A league joined once stays chosen: the saved site is the run's when --site is not given (or
// empty), and saving keeps it; --site replaces it for this and the next runs.
TEST_F(Startup, SavedSiteIsUsedUntilAnotherIsChosen) {
  save_pilot(pilot_file(), "SavedOne", LEAGUE + "/");
  struct Case {
    std::vector<std::string> args;
    std::string site;  // the run's, the printed page's and the saved one
  };
  const std::vector<Case> cases = {
      {{"--pilot", "Koala"}, LEAGUE},
      {{"--pilot", "Koala", "--site="}, LEAGUE},
      {{"--pilot", "Koala", "--site", "http://127.0.0.1:8080/l/q/"}, "http://127.0.0.1:8080/l/q"},
      {{"--pilot", "Koala"}, "http://127.0.0.1:8080/l/q"},
  };
  for (const Case& c : cases) {
    overlays.clear();
    browser_urls.clear();
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(out, "Piloto: Koala\nRelatórios: " + c.site + "/Koala\n");
    EXPECT_EQ(browser_urls, std::vector<std::string>{c.site + "/Koala"});
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].site_url, c.site);
    EXPECT_EQ(pilot_file_text(), pilot_json("Koala", c.site));
  }
  // The prompt is shown the saved site, and what its field holds is the run's and the saved one.
  prompt_answer = "Koala";
  for (const std::string& chosen : {std::string("https://other.test/l/z"), std::string()}) {
    prompt_site = chosen;
    overlays.clear();
    browser_urls.clear();
    const std::string before = load_saved_site(pilot_file()).value_or("");
    EXPECT_EQ(run({}), 0);
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().site_url, before);
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].site_url, chosen);
    EXPECT_EQ(pilot_file_text(), pilot_json("Koala", chosen));
    EXPECT_EQ(browser_urls.size(), chosen.empty() ? 0u : 1u);
  }
}

TEST_F(Startup, SiteOptionThatIsNoWebAddressIsACommandLineError) {
  for (const char* site : {"league.test/l/abc", "ftp://league.test", "https://"}) {
    EXPECT_EQ(run({"--pilot", "Koala", "--site", site}), 2) << site;
    EXPECT_NE(err.find(site), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(nothing_started());
    EXPECT_FALSE(pilot_file_text().has_value());
  }
}

TEST_F(Startup, NoNameFromThePromptEndsWithOne) {
  prompt_answer = "";
  EXPECT_EQ(run({"--demo"}), 1);
  EXPECT_EQ(out, "Nenhum piloto informado. Encerrando.\n");
  EXPECT_FALSE(std::filesystem::exists(pilot_file()));
  EXPECT_TRUE(overlays.empty() && browser_urls.empty());
}

TEST_F(Startup, NoBrowserStillPrintsBothLinesAndStartsTheOverlay) {
  EXPECT_EQ(run({"--pilot", "Koala", "--no", "--demo", "--site", LEAGUE}), 0);
  EXPECT_EQ(out, "Piloto: Koala\nRelatórios: " + LEAGUE + "/Koala\n");
  EXPECT_TRUE(browser_urls.empty());
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_TRUE(overlays[0].demo);
}

TEST_F(Startup, DemoChangesNothingButTheOverlayFlag) {
  EXPECT_EQ(run({"--demo", "--pilot", "Koala", "--site", LEAGUE}), 0);
  EXPECT_EQ(pilot_file_text(), pilot_json("Koala", LEAGUE));
  EXPECT_EQ(browser_urls.size(), 1u);
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_TRUE(overlays[0].demo);
}

TEST_F(Startup, UnwritablePilotFileWarnsAndGoesOn) {
  // A folder stands where data/pilot.json would go, so it cannot be written; data/laps can be,
  // so the laps are safe and the overlay starts. ("data" as a file ends the start: see
  // LapFoldersThatCannotBeMadeEndWithOneLine.)
  std::filesystem::create_directories(pilot_file());
  EXPECT_EQ(run({"--pilot", "Koala", "--site", LEAGUE}), 0);
  EXPECT_NE(err.find("Aviso"), std::string::npos) << err;
  EXPECT_NE(err.find("pilot.json"), std::string::npos) << err;
  EXPECT_EQ(out, "Piloto: Koala\nRelatórios: " + LEAGUE + "/Koala\n");
  EXPECT_EQ(browser_urls.size(), 1u);
  EXPECT_EQ(overlays.size(), 1u);
}

}  // namespace
}  // namespace pistaro
