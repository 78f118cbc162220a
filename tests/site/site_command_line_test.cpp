/*
 * Checks parse_site_command_line: the defaults when only --data is given, each option in both
 * separate and '=' forms, the origin site_origin builds, and the Portuguese error text for each
 * refused input. parsed turns an error, or a result that is not a SiteCommandLine, into a test
 * failure and returns a default value so the caller's expectations still run.
 */
#include "site/site_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace pistaro::site {
namespace {

SiteCommandLine parsed(const std::vector<std::string>& args) {
  const auto result = parse_site_command_line(args);
  if (const auto* error = std::get_if<CommandLineError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  EXPECT_TRUE(std::holds_alternative<SiteCommandLine>(result));
  return std::holds_alternative<SiteCommandLine>(result) ? std::get<SiteCommandLine>(result)
                                                         : SiteCommandLine{};
}

TEST(SiteCommandLine, DefaultsAndEveryOption) {
  const SiteCommandLine d = parsed({"--data", "/srv/liga"});
  EXPECT_EQ(d.data, "/srv/liga");
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 8788);
  EXPECT_TRUE(d.database.empty());
  EXPECT_FALSE(d.trust_proxy);
  EXPECT_FALSE(d.new_league);
  EXPECT_EQ(site_origin(d), "http://127.0.0.1:8788");

  // Values come both as '--name value' and '--name=value'; '--trust' and '--new' stand for longer
  // options as unique prefixes, and the trailing slashes of the public URL are dropped.
  const SiteCommandLine all =
      parsed({"--data=/d", "--host", "::1", "--port=9000", "--db", "postgresql://u@h/liga",
              "--public-url", "https://liga.example//", "--trust", "--new", "Liga Paulista"});
  EXPECT_EQ(all.host, "::1");
  EXPECT_EQ(all.port, 9000);
  EXPECT_EQ(all.database, "postgresql://u@h/liga");
  EXPECT_EQ(all.public_url, "https://liga.example");
  EXPECT_TRUE(all.trust_proxy);
  EXPECT_EQ(all.new_league, "Liga Paulista");
  // With --public-url set, the origin is that URL rather than one built from host and port.
  EXPECT_EQ(site_origin(all), "https://liga.example");
  EXPECT_EQ(site_origin(parsed({"--data", "d", "--host", "::1", "--port", "1"})), "http://[::1]:1");
}

// Each case names a fragment its message must contain; the third shows that a valid port does not
// excuse a missing --data, and '--p' is refused because it prefixes more than one option.
TEST(SiteCommandLine, RefusesWithAPortugueseReason) {
  const struct {
    std::vector<std::string> args;
    const char* reason_part;
  } cases[] = {
      {{}, "--data"},
      {{"--data", ""}, "--data"},
      {{"--port", "80"}, "--data"},
      {{"--data", "d", "--port", "65536"}, "porta"},
      {{"--data", "d", "--port", "8o"}, "porta"},
      {{"--data", "d", "--port", "-1"}, "porta"},
      {{"--data", "d", "--db", "mysql://x"}, "postgresql"},
      {{"--data", "d", "--public-url", "liga.example"}, "--public-url"},
      {{"--data", "d", "--public-url", "https://liga.example/caminho"}, "--public-url"},
      {{"--data", "d", "--public-url", "https://"}, "--public-url"},
      {{"--data", "d", "--new-league", "  "}, "liga"},
      {{"--data", "d", "--new-league"}, "espera um valor"},
      {{"--data", "d", "--trust-proxy=sim"}, "não aceita valor"},
      {{"--data", "d", "--frobnicate"}, "desconhecida"},
      {{"--data", "d", "--p", "1"}, "ambígua"},
      {{"--data", "d", "solto"}, "não reconhecido"},
  };
  for (const auto& c : cases) {
    const auto result = parse_site_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(result)) << c.reason_part;
    EXPECT_NE(std::get<CommandLineError>(result).message.find(c.reason_part), std::string::npos)
        << std::get<CommandLineError>(result).message;
  }
  // -h and the unique prefix --he both yield CommandLineHelp, not an error.
  EXPECT_TRUE(std::holds_alternative<CommandLineHelp>(parse_site_command_line({"-h"})));
  EXPECT_TRUE(std::holds_alternative<CommandLineHelp>(parse_site_command_line({"--he"})));
}

}  // namespace
}  // namespace pistaro::site
