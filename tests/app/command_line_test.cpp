/*
 * Checks parse_command_line, which turns an argument list into either a filled CommandLine or an
 * int exit status, writing help to one stream and errors to the other. The parse helper runs it on
 * fresh string streams and keeps both texts, so each test can check which branch of the variant
 * came back, the status and the exact output. A success prints nothing. Help ends with 0 on out. A
 * refusal ends with 2 on err, as the usage line and then one "pistaro: erro:" line. The last test
 * covers parse_whole_number together with whole_number_as_int.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/settings/pilot_settings.h"

namespace pistaro {
namespace {

using Args = std::vector<std::string>;

// The parser's result kept next to everything it wrote, so a test can require that a success
// prints nothing and a refusal writes only to err.
struct Parsed {
  std::variant<CommandLine, int> result;
  std::string out;
  std::string err;
};

// The streams are local to each call, so text from one case never leaks into the next.
Parsed parse(const Args& args) {
  std::ostringstream out, err;
  auto result = parse_command_line(args, out, err);
  return {result, out.str(), err.str()};
}

// Sentences the help must contain. They are checked as substrings, so their order and the layout
// around them may change freely.
const std::vector<std::string> HELP_TEXTS = {
    "Overlay e painel web de telemetria para Automobilista 2.",
    "Usa dados sintéticos para testar o overlay sem o jogo aberto.",
    "Apenas verifica se a Shared Memory do AMS2 está acessível.",
    "Sobe o painel web local (comparação de voltas).",
    "Host do painel web.",
    "Porta do painel web.",
    "Nome do piloto (ex: TurboKoala). Se omitido, pergunta na abertura.",
    "URL do site da liga (fica salvo para as próximas vezes).",
    "Não abre o site automaticamente.",
};

// With no arguments every flag is off, host and port keep their defaults as text, and nothing is
// printed on either stream.
TEST(CommandLine, DefaultsWithNoArguments) {
  Parsed p = parse({});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(p.result));
  const auto& line = std::get<CommandLine>(p.result);
  EXPECT_FALSE(line.demo || line.check || line.web || line.no_browser);
  EXPECT_EQ(line.host, "127.0.0.1");
  EXPECT_EQ(line.port, "8787");
  EXPECT_EQ(line.pilot, "");
  EXPECT_EQ(line.site, "");  // not given: start-up takes the saved site
  EXPECT_EQ(p.out + p.err, "");
}

TEST(CommandLine, HelpPrintsEverythingAndEndsWithZero) {
  // --he is a unique prefix of --help; help wins over an unknown option gathered before it.
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--he"}, Args{"--bogus", "--help"},
                           Args{"--demo", "-h", "--port", "x"}}) {
    // A help request yields the int branch with 0 whatever else is present, even the invalid
    // "--port x" after -h in the last case, and it writes nothing to err.
    Parsed p = parse(args);
    ASSERT_TRUE(std::holds_alternative<int>(p.result)) << args.front();
    EXPECT_EQ(std::get<int>(p.result), 0);
    EXPECT_EQ(p.err, "");
    // The help must begin with the usage line; the option spellings below must appear somewhere in
    // the rest.
    EXPECT_EQ(p.out.rfind("uso: pistaro [-h]", 0), 0u) << p.out;
    for (const auto& text : HELP_TEXTS) EXPECT_NE(p.out.find(text), std::string::npos) << text;
    for (const char* option : {"--demo", "--check", "--web", "--host HOST", "--port PORT",
                               "--pilot PILOT", "--site SITE", "--no-browser"})
      EXPECT_NE(p.out.find(option), std::string::npos) << option;
  }
}

// Each refusal has the same shape: status 2, nothing on out, and err made of exactly two lines.
// The first is the parser's usage and the second starts with "pistaro: erro: " and names what was
// wrong.
TEST(CommandLine, ErrorsPrintUsageAndOneLineAndEndWithTwo) {
  struct Case {
    Args args;
    std::string problem;  // must appear in the second line
  };
  // Strays are reported together, so "a" and "b" appear as "a b". Ambiguous prefixes such as --p
  // and --h are refused even next to -h or --help, while an unknown option before --help is not.
  const std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"stray"}, "stray"},
      {{"--demo", "a", "--web", "b"}, "a b"},
      {{"--", "--demo"}, "-- --demo"},  // after "--" nothing is an option
      {{"--demo", "--"}, "--"},         // and "--" itself is no argument of ours
      {{"--pilot"}, "--pilot"},
      {{"--pilot", "--web"}, "--pilot"},
      {{"--site"}, "--site"},
      {{"--no-browser=yes"}, "--no-browser"},
      {{"--web=1"}, "--web"},
      {{"--p", "1"}, "--p"},       // --port or --pilot
      {{"--h"}, "--h"},            // --host or --help
      {{"--help", "--h"}, "--h"},  // refused before any option takes effect, help included
      {{"-h", "--pilot", "--p=1"}, "--p"},
      {{"--port", "abc"}, "abc"},
      {{"--port", "8.5"}, "8.5"},
      {{"--port="}, "--port"},
      {{"--port", "1__0"}, "1__0"},
      {{"--port", "_1"}, "_1"},
      {{"--port", "0x10"}, "0x10"},
      {{"--export-motec"}, "--export-motec"},
      {{"--out", "pasta"}, "--out"},  // an output folder says nothing without an export
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(p.result)) << c.args.front();
    EXPECT_EQ(std::get<int>(p.result), 2) << c.args.front();
    EXPECT_EQ(p.out, "");
    const auto newline = p.err.find('\n');
    ASSERT_NE(newline, std::string::npos) << p.err;
    // The first line must equal the usage that build_parser itself produces, so the message and
    // the parser cannot drift apart.
    EXPECT_EQ(p.err.substr(0, newline), build_parser().usage());
    const std::string problem = p.err.substr(newline + 1);
    // The only newline left must be the last character: for "pistaro: erro: x\n" find returns
    // size() - 1.
    EXPECT_EQ(problem.find('\n'), problem.size() - 1) << "exactly one more line: " << p.err;
    EXPECT_EQ(problem.rfind("pistaro: erro: ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// An ambiguous prefix lists every option it could mean, here both --port and --pilot.
TEST(CommandLine, AmbiguousPrefixNamesTheCandidates) {
  Parsed p = parse({"--p=1"});
  EXPECT_NE(p.err.find("--port"), std::string::npos);
  EXPECT_NE(p.err.find("--pilot"), std::string::npos);
}

// Each expectation is the default CommandLine with only the listed fields changed, so a parse that
// alters any other field fails.
TEST(CommandLine, ValuesPrefixesAndLastWins) {
  struct Case {
    Args args;
    CommandLine expected;
  };
  CommandLine base;
  // Copies base and applies one change to the copy, so every case starts from the defaults.
  auto with = [&](auto change) {
    CommandLine line = base;
    change(line);
    return line;
  };
  // Port holds normalized decimal text, not the raw argument: " +80 " gives "80", "1_000" gives
  // "1000", "007" gives "7" and "-0_0" gives "0". An empty --pilot leaves the default, and pilot
  // text is kept with its spaces.
  const std::vector<Case> cases = {
      {{"--no"}, with([](CommandLine& l) { l.no_browser = true; })},
      {{"--de", "--che", "--w"}, with([](CommandLine& l) { l.demo = l.check = l.web = true; })},
      {{"--po=9000"}, with([](CommandLine& l) { l.port = "9000"; })},
      {{"--export-motec", "abc", "--out=pasta/ç"}, with([](CommandLine& l) {
         l.export_motec = "abc";
         l.out_dir = "pasta/ç";
       })},
      {{"--port", "80", "--port=81"}, with([](CommandLine& l) { l.port = "81"; })},
      {{"--port", " +80 "}, with([](CommandLine& l) { l.port = "80"; })},
      {{"--port", "-5"}, with([](CommandLine& l) { l.port = "-5"; })},
      {{"--port", "1_000"}, with([](CommandLine& l) { l.port = "1000"; })},
      {{"--port", "007"}, with([](CommandLine& l) { l.port = "7"; })},
      // Whole numbers of any size: only the web panel cares about the range.
      {{"--port", "99999999999"}, with([](CommandLine& l) { l.port = "99999999999"; })},
      {{"--port=-0_0"}, with([](CommandLine& l) { l.port = "0"; })},
      {{"--host", "0.0.0.0"}, with([](CommandLine& l) { l.host = "0.0.0.0"; })},
      {{"--ho=::1"}, with([](CommandLine& l) { l.host = "::1"; })},
      {{"--pilot", "A", "--pil", "B"}, with([](CommandLine& l) { l.pilot = "B"; })},
      {{"--pilot", "  Koala "}, with([](CommandLine& l) { l.pilot = "  Koala "; })},
      {{"--pilot="}, base},
      {{"--pilot", ""}, base},
      {{"--pilot=a=b"}, with([](CommandLine& l) { l.pilot = "a=b"; })},
      {{"--site", ""}, with([](CommandLine& l) { l.site = ""; })},
      {{"--si", "https://x.test//"}, with([](CommandLine& l) { l.site = "https://x.test//"; })},
      {{"--site", "-"}, with([](CommandLine& l) { l.site = "-"; })},
  };
  // Fields are compared one at a time, each tagged with the case's first argument, so a failure
  // names both the field and the case.
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(p.result)) << c.args.front() << " " << p.err;
    const auto& got = std::get<CommandLine>(p.result);
    const auto& want = c.expected;
    EXPECT_EQ(got.demo, want.demo) << c.args.front();
    EXPECT_EQ(got.check, want.check) << c.args.front();
    EXPECT_EQ(got.web, want.web) << c.args.front();
    EXPECT_EQ(got.no_browser, want.no_browser) << c.args.front();
    EXPECT_EQ(got.host, want.host) << c.args.front();
    EXPECT_EQ(got.port, want.port) << c.args.front();
    EXPECT_EQ(got.pilot, want.pilot) << c.args.front();
    EXPECT_EQ(got.site, want.site) << c.args.front();
    EXPECT_EQ(got.export_motec, want.export_motec) << c.args.front();
    EXPECT_EQ(got.out_dir, want.out_dir) << c.args.front();
  }
}

// parse_whole_number gives canonical decimal text of any size, or nullopt. whole_number_as_int
// then gives the value only when it fits an int: 2147483647 passes and 2147483648 gives nullopt.
TEST(WholeNumber, ReadsLikePythonInt) {
  struct Case {
    std::string text;
    std::optional<std::string> decimal;
    std::optional<int> as_int;
  };
  const std::vector<Case> cases = {
      {"8787", "8787", 8787},
      {"\t-0 \n", "0", 0},
      {"\u00a0"
       "12"
       "\u3000",
       "12", 12},  // Unicode blanks around
      {"0_0_7", "7", 7},
      {"2147483647", "2147483647", 2147483647},
      {"-2147483648", "-2147483648", -2147483647 - 1},
      {"2147483648", "2147483648", std::nullopt},
      {"-123456789012345678901234567890", "-123456789012345678901234567890", std::nullopt},
  };
  // The int conversion is tried only on text the parser accepted.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_whole_number(c.text), c.decimal) << c.text;
    if (c.decimal) {
      EXPECT_EQ(whole_number_as_int(*c.decimal), c.as_int) << c.text;
    }
  }
  // Refused inputs: blanks alone, a lone sign, inner spaces, underscores that lead, trail or
  // repeat, fractions, exponents, two signs and invalid UTF-8.
  for (const char* bad :
       {"", " ", "+", "-", "1 2", "1_", "_1", "1__0", "1.0", "1e3", "--1", "+-1", "\xff"})
    EXPECT_EQ(parse_whole_number(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace pistaro
