/*
 * Turns the site's arguments into a SiteCommandLine, a help request or one Portuguese error line,
 * and builds the origin that league addresses start with. Each argument is matched against a fixed
 * option table by its full name or a unique prefix of one. Its value is taken after "=" or from
 * the next argument, then checked for that option, and the first failure ends the parse. --data is
 * required, and a repeated option overwrites the earlier one.
 */
#include "site/site_command_line.h"

#include <array>
#include <charconv>

#include "core/settings/pilot_settings.h"

namespace pistaro::site {

namespace {

struct OptionDef {
  std::string_view name;
  bool takes_value;
};

// Prefix matching runs over this table, so a new option can make a prefix that worked before
// ambiguous: "--d" already names both --data and --db.
constexpr std::array<OptionDef, 8> OPTIONS = {{{"--data", true},
                                               {"--host", true},
                                               {"--port", true},
                                               {"--db", true},
                                               {"--public-url", true},
                                               {"--trust-proxy", false},
                                               {"--new-league", true},
                                               {"--help", false}}};

// The option a name or a unique prefix of one names; an error text when none or several do.
std::variant<const OptionDef*, std::string> find_option(std::string_view name) {
  const OptionDef* found = nullptr;
  for (const OptionDef& option : OPTIONS) {
    // An exact name returns at once; a prefix is only remembered, so "--ho" picks --host while
    // "--h" meets --host and then --help and is refused.
    if (option.name == name) return &option;
    if (option.name.starts_with(name)) {
      if (found) return "opção ambígua: " + std::string(name);
      found = &option;
    }
  }
  if (!found) return "opção desconhecida: " + std::string(name);
  return found;
}

// An origin: http(s)://, a host, an optional port; nothing after it but trailing "/".
std::optional<std::string> origin_of(std::string_view url) {
  std::string text = strip_trailing_slashes(url);
  const std::string_view view = text;
  std::string_view rest;
  if (view.starts_with("https://")) {
    rest = view.substr(8);
  } else if (view.starts_with("http://")) {
    rest = view.substr(7);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  // Only host characters, ":" for a port and brackets for an IPv6 literal pass, so any "/", "?" or
  // "@" rejects a URL with a path, query or user part.
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return std::nullopt;
  }
  return text;
}

}  // namespace

std::string site_usage() {
  return "uso: pistaro-site --data PASTA [--host HOST] [--port PORTA] [--db postgresql://…] "
         "[--public-url https://host] [--trust-proxy] [--new-league NOME]";
}

std::string site_help() {
  return site_usage() +
         "\n\nO site da liga: recebe as voltas dos pilotos e mostra classificações, perfis, "
         "comparações e a volta teórica.\n\n"
         "  --data PASTA          pasta dos dados (o arquivo SQLite fica nela)\n"
         "  --host HOST           endereço em que escuta (padrão 127.0.0.1)\n"
         "  --port PORTA          porta (padrão 8788)\n"
         "  --db URL              usa o PostgreSQL em postgresql://… em vez do SQLite\n"
         "  --public-url URL      endereço público do site (https://host), usado nos links\n"
         "  --trust-proxy         conta os envios pelo último X-Forwarded-For (atrás de um proxy)\n"
         "  --new-league NOME     cria uma liga, mostra o endereço e o token de administração\n"
         "                        e termina\n"
         "  -h, --help            mostra esta ajuda\n";
}

std::variant<SiteCommandLine, CommandLineHelp, CommandLineError> parse_site_command_line(
    const std::vector<std::string>& args) {
  SiteCommandLine cl;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-h" is the one short form, handled before the "--" test that rejects every other
    // single-dash argument.
    if (arg == "-h") return CommandLineHelp{};
    if (!arg.starts_with("--")) return CommandLineError{"argumento não reconhecido: " + arg};
    // "--port=8080" splits into name "--port" and value "8080"; without "=" eq is npos and the
    // whole argument is the name.
    const std::size_t eq = arg.find('=');
    auto found = find_option(std::string_view(arg).substr(0, eq));
    if (auto* error = std::get_if<std::string>(&found)) return CommandLineError{*error};
    const OptionDef& option = *std::get<const OptionDef*>(found);
    std::string value;
    // Flags refuse an inline value: "--trust-proxy=1" is an error.
    if (!option.takes_value) {
      if (eq != std::string::npos) {
        return CommandLineError{"a opção " + std::string(option.name) + " não aceita valor"};
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return CommandLineError{"a opção " + std::string(option.name) + " espera um valor"};
    }
    // Help returns as soon as it is reached, so errors in arguments after it are never reported.
    if (option.name == "--help") return CommandLineHelp{};
    if (option.name == "--data") {
      cl.data = value;
      // "--data=" leaves have_data false and the required check fails, unless a later --data gives
      // a non-empty folder.
      have_data = !value.empty();
    } else if (option.name == "--host") {
      if (value.empty()) return CommandLineError{"--host não pode ser vazio"};
      cl.host = value;
    } else if (option.name == "--port") {
      int port = -1;
      // The end-pointer test rejects trailing text such as "80x". from_chars takes no "+", so
      // "+80" fails, and "-1" parses but falls outside the range. Port 0 passes.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        return CommandLineError{"porta inválida: '" + value + "' (use de 0 a 65535)"};
      }
      cl.port = port;
    } else if (option.name == "--db") {
      // An empty --db is accepted and clears any database set before it, falling back to SQLite
      // under --data.
      if (!value.empty() && !value.starts_with("postgresql://") &&
          !value.starts_with("postgres://")) {
        return CommandLineError{"--db espera um endereço postgresql://…"};
      }
      cl.database = value;
    } else if (option.name == "--public-url") {
      const std::optional<std::string> origin = origin_of(value);
      if (!origin) {
        return CommandLineError{"--public-url espera http(s):// e um host, sem caminho: '" + value +
                                "'"};
      }
      cl.public_url = *origin;
    } else if (option.name == "--trust-proxy") {
      cl.trust_proxy = true;
    } else if (option.name == "--new-league") {
      cl.new_league = value;
    }
  }
  // Checked after the loop, so --data may come anywhere in the arguments.
  if (!have_data) return CommandLineError{"a opção --data é obrigatória"};
  if (cl.new_league) {
    const std::string_view name = *cl.new_league;
    // A name of only spaces and tabs is refused; any other name is kept as given, without
    // trimming.
    if (name.find_first_not_of(" \t") == std::string_view::npos) {
      return CommandLineError{"o nome da liga não pode ser vazio"};
    }
  }
  return cl;
}

std::string site_origin(const SiteCommandLine& cl) {
  if (!cl.public_url.empty()) return cl.public_url;
  const bool v6 = cl.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + cl.host + "]" : cl.host) + ":" + std::to_string(cl.port);
}

}  // namespace pistaro::site
