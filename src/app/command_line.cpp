/*
 * Turns the program's arguments into a CommandLine. OptionParser::parse first refuses any long
 * option whose prefix names several options. It then reads each argument in order, resolving names
 * through find, taking values inline or from the next argument, and checking --lap and --port with
 * parse_whole_number and whole_number_as_int. parse_command_line builds the parser with
 * build_parser, turns help and errors into exit codes 0 and 2, and copies the values into
 * CommandLine fields.
 */
#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/util/text.h"

namespace pistaro {
namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "-5" and "-.5" read as values, not options, after an option that wants one.
bool looks_like_negative_number(const std::string& arg) {
  // "-5", "-.5" and "-5." qualify, while "-." and "-1.2.3" do not: at most one point and at least
  // one digit.
  if (arg.size() < 2 || arg[0] != '-') return false;
  bool digit = false, point = false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    if (arg[i] >= '0' && arg[i] <= '9') {
      digit = true;
    } else if (arg[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

bool looks_like_option(const std::string& arg) {
  // A lone "-" is not an option, so it ends up among the unrecognised arguments.
  return arg.size() > 1 && arg[0] == '-' && !looks_like_negative_number(arg);
}

}  // namespace

OptionParser::OptionParser(std::string prog, std::string description, std::vector<Option> options)
    : prog_(std::move(prog)), description_(std::move(description)), options_(std::move(options)) {}

const OptionParser::Option* OptionParser::find(const std::string& name,
                                               std::string& ambiguity) const {
  // --help is checked after options_, so an exact option name wins and "--h" is ambiguous between
  // --host and --help.
  static const Option HELP{"--help", std::nullopt, ""};
  std::vector<const Option*> matches;
  for (const Option& option : options_) {
    if (option.name == name) return &option;
    // Prefix matches keep the declared order, and an exact name returns at once even if it is also
    // a prefix of a longer name.
    if (starts_with(option.name, name)) matches.push_back(&option);
  }
  if (name == HELP.name) return &HELP;
  if (starts_with(HELP.name, name)) matches.push_back(&HELP);
  if (matches.size() == 1) return matches.front();
  // "--p" matches --port and --pilot, giving "opção ambígua: --p pode ser --port, --pilot"; the
  // caller sees null with ambiguity set.
  if (matches.size() > 1) {
    ambiguity = "opção ambígua: " + name + " pode ser";
    for (std::size_t i = 0; i < matches.size(); ++i)
      ambiguity += (i == 0 ? " " : ", ") + matches[i]->name;
  }
  return nullptr;
}

OptionParser::Result OptionParser::parse(const std::vector<std::string>& args) const {
  Result result;
  // Unknown options and stray arguments are gathered and reported after the rest, so that a
  // --help anywhere still shows the help.
  std::vector<std::string> unrecognised;
  // An ambiguous prefix is refused before any option takes effect, --help included.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (!looks_like_option(arg) || !starts_with(arg, "--")) continue;
    std::string ambiguity;
    // The name is cut at the first "=", so "--p=8080" is refused as ambiguous too; an unknown name
    // leaves ambiguity empty and is left to the second pass.
    if (!find(arg.substr(0, arg.find('=')), ambiguity) && !ambiguity.empty()) {
      result.error = ambiguity;
      return result;
    }
  }
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || !looks_like_option(arg)) {
      unrecognised.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Ends the options; there are no positional arguments, so it is reported with the rest.
      options_ended = true;
      unrecognised.push_back(arg);
      continue;
    }
    // Later arguments are not read, though the first pass has already refused any ambiguous prefix
    // among them.
    if (arg == "-h") {
      result.help = true;
      return result;
    }
    if (!starts_with(arg, "--")) {
      unrecognised.push_back(arg);
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::string ambiguity;
    const Option* option = find(name, ambiguity);
    if (!option) {
      if (!ambiguity.empty()) {
        result.error = ambiguity;
        return result;
      }
      unrecognised.push_back(arg);
      continue;
    }
    if (option->name == "--help") {
      if (eq != std::string::npos) {
        result.error = "a opção --help não aceita valor";
        return result;
      }
      result.help = true;
      return result;
    }
    std::string value;
    // A flag refuses "=value"; otherwise the text after "=" (possibly empty) or the next argument
    // is taken, so "--lap -3" takes -3 but "--host --web" fails.
    if (!option->metavar) {
      if (eq != std::string::npos) {
        result.error =
            "a opção " + option->name + " não aceita valor: '" + arg.substr(eq + 1) + "'";
        return result;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      value = args[++i];
    } else {
      result.error = "a opção " + option->name + " espera um valor";
      return result;
    }
    // --lap must also fit in an int; --port only needs to be a whole number of any size.
    if (option->name == "--lap" &&
        !(parse_whole_number(value) && whole_number_as_int(*parse_whole_number(value)))) {
      result.error = "valor inteiro inválido para --lap: '" + value + "'";
      return result;
    }
    if (option->name == "--port" && !parse_whole_number(value)) {
      result.error = "valor inteiro inválido para --port: '" + value + "'";
      return result;
    }
    // Repeated options overwrite, so the last value wins; flags store an empty string.
    result.values[option->name] = value;
  }
  if (!unrecognised.empty()) {
    // Arguments "a -x" give "argumentos não reconhecidos: a -x", in argument order.
    result.error = "argumentos não reconhecidos:";
    for (const std::string& arg : unrecognised) result.error += " " + arg;
  }
  return result;
}

std::string OptionParser::usage() const {
  std::string text = "uso: " + prog_ + " [-h]";
  for (const Option& option : options_) {
    text += " [" + option.name;
    if (option.metavar) text += " " + *option.metavar;
    text += "]";
  }
  return text;
}

std::string OptionParser::format_help() const {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"-h, --help", "Mostra esta ajuda e encerra."}};
  for (const Option& option : options_)
    rows.emplace_back(option.name + (option.metavar ? " " + *option.metavar : ""), option.help);
  // The widest names column sets the padding: "--export-motec LAP" has 18 characters, so "-h,
  // --help" gets 10 spaces before its text.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text = usage() + "\n\n" + description_ + "\n\nopções:\n";
  for (const auto& [names, help] : rows)
    text += "  " + names + std::string(width - names.size() + 2, ' ') + help + "\n";
  return text;
}

OptionParser build_parser() {
  // This order is the order of usage, help and ambiguity messages; a new option sharing a prefix
  // with an old one makes that prefix ambiguous.
  return OptionParser(
      "pistaro", "Overlay e painel web de telemetria para Automobilista 2.",
      {
          {"--demo", std::nullopt, "Usa dados sintéticos para testar o overlay sem o jogo aberto."},
          {"--check", std::nullopt, "Apenas verifica se a Shared Memory do AMS2 está acessível."},
          {"--web", std::nullopt, "Sobe o painel web local (comparação de voltas)."},
          {"--host", "HOST", "Host do painel web."},
          {"--port", "PORT", "Porta do painel web."},
          {"--pilot", "PILOT",
           "Nome do piloto (ex: TurboKoala). Se omitido, pergunta na abertura."},
          {"--site", "SITE", "URL do site da liga (fica salvo para as próximas vezes)."},
          {"--no-browser", std::nullopt, "Não abre o site automaticamente."},
          {"--import", "FILE",
           "Importa uma volta (CSV do Pistaro, CSV exportado do MoTeC ou .ld) para a biblioteca."},
          {"--track", "TRACK", "Pista da volta importada (se omitida, a do arquivo)."},
          {"--car", "CAR", "Carro da volta importada (se omitido, o do arquivo)."},
          {"--lap", "N", "Número da volta a importar de um .ld (se omitido, a mais rápida)."},
          {"--export-motec", "LAP",
           "Exporta a volta LAP da biblioteca para o MoTeC i2 (.ld e .ldx) e sai."},
          {"--out", "DIR", "Pasta onde a exportação grava os arquivos (padrão: a pasta atual)."},
      });
}

std::optional<std::string> parse_whole_number(const std::string& text) {
  // Invalid UTF-8 is refused outright; valid text is trimmed of Unicode whitespace before the sign
  // and digits are read.
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string trimmed = trim_unicode_whitespace(text);
  std::string_view rest = trimmed;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  std::string digits;
  bool any_digit = false;
  // Underscores are skipped only between two digits: "1_000" gives "1000", while "_1", "1__0" and
  // "1_" give nullopt; " +007 " gives "7".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (c != '0' || !digits.empty()) digits += c;  // no leading zeros
    } else if (c == '_' && i > 0 && i + 1 < rest.size() && rest[i - 1] != '_' &&
               rest[i + 1] >= '0' && rest[i + 1] <= '9') {
      continue;
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  if (digits.empty()) return "0";  // "-0" and "000" are 0
  // The sign is only written back for a nonzero value, so "-007" gives "-7".
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

std::optional<int> whole_number_as_int(const std::string& decimal) {
  int value = 0;
  // from_chars fails on a value beyond int's range, such as "2147483648" with a 32-bit int, and on
  // trailing text; both give nullopt.
  const auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
  if (ec != std::errc() || end != decimal.data() + decimal.size()) return std::nullopt;
  return value;
}

std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err) {
  const OptionParser parser = build_parser();
  const OptionParser::Result result = parser.parse(args);
  // Help wins over every other check, including the --out rule below.
  if (result.help) {
    out << parser.format_help();
    out.flush();
    return 0;
  }
  if (!result.error.empty()) {
    err << parser.usage() << "\n" << parser.prog() << ": erro: " << result.error << "\n";
    err.flush();
    return 2;
  }
  const auto& v = result.values;
  // --out is refused without --export-motec, even though parse accepted it.
  if (v.contains("--out") && !v.contains("--export-motec")) {
    err << parser.usage() << "\n"
        << parser.prog() << ": erro: o argumento --out só vale com --export-motec\n";
    err.flush();
    return 2;
  }
  CommandLine line;
  line.demo = v.contains("--demo");
  line.check = v.contains("--check");
  line.web = v.contains("--web");
  line.no_browser = v.contains("--no-browser");
  if (auto it = v.find("--host"); it != v.end()) line.host = it->second;
  // parse has already refused a --port that parse_whole_number rejects, so the dereference has a
  // value; "08_080" is kept as "8080".
  if (auto it = v.find("--port"); it != v.end()) line.port = *parse_whole_number(it->second);
  if (auto it = v.find("--pilot"); it != v.end()) line.pilot = it->second;
  if (auto it = v.find("--site"); it != v.end()) line.site = it->second;
  if (auto it = v.find("--import"); it != v.end()) line.import_file = it->second;
  if (auto it = v.find("--track"); it != v.end()) line.track = it->second;
  if (auto it = v.find("--car"); it != v.end()) line.car = it->second;
  // parse checked that --lap is a whole number fitting an int, so both steps give values here.
  if (auto it = v.find("--lap"); it != v.end())
    line.lap_number = whole_number_as_int(*parse_whole_number(it->second));
  if (auto it = v.find("--export-motec"); it != v.end()) line.export_motec = it->second;
  if (auto it = v.find("--out"); it != v.end()) line.out_dir = it->second;
  return line;
}

}  // namespace pistaro
