#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pistaro::site {

struct SiteCommandLine {
  std::string data;  // the folder of the SQLite file (required)
  std::string host = "127.0.0.1";
  int port = 8788;
  std::string database;    // "postgresql://…"; empty: SQLite under `data`
  std::string public_url;  // "https://host", no trailing "/"
  bool trust_proxy = false;
  std::optional<std::string> new_league;  // create this league, print its addresses and end
};

struct CommandLineHelp {};
struct CommandLineError {
  std::string message;  // Portuguese, one line
};

// pistaro-site --data DIR [--host H] [--port P] [--db URL] [--public-url URL] [--trust-proxy]
//              [--new-league NOME]; --opt=valor and unique prefixes of long options work.
std::variant<SiteCommandLine, CommandLineHelp, CommandLineError> parse_site_command_line(
    const std::vector<std::string>& args);

std::string site_usage();
std::string site_help();

// "<public-url or http://host:port>": where the leagues' addresses start.
std::string site_origin(const SiteCommandLine& command_line);

}  // namespace pistaro::site
