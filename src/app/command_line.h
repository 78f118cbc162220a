#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace pistaro {

// A small long-option parser in the manner of the usual command-line conventions: --opt value
// and --opt=value, unique prefixes of long options, -h/--help, the last of repeated options wins.
class OptionParser {
 public:
  struct Option {
    std::string name;                    // "--port"
    std::optional<std::string> metavar;  // absent for a flag
    std::string help;
  };

  struct Result {
    // Each option given, by its full name, with its last value ("" for a flag).
    std::map<std::string, std::string> values;
    bool help = false;
    std::string error;  // one line naming the problem; empty when parsing succeeded
  };

  OptionParser(std::string prog, std::string description, std::vector<Option> options);

  Result parse(const std::vector<std::string>& args) const;

  std::string usage() const;        // "uso: pistaro [-h] ..."
  std::string format_help() const;  // usage, description and the option list
  const std::string& prog() const noexcept { return prog_; }

 private:
  // The option that a long name or an unambiguous prefix of one names; null when none does, with
  // ambiguity set when several do.
  const Option* find(const std::string& name, std::string& ambiguity) const;

  std::string prog_;
  std::string description_;
  std::vector<Option> options_;
};

OptionParser build_parser();

struct CommandLine {
  bool demo = false;
  bool check = false;
  bool web = false;
  std::string host = "127.0.0.1";
  // The --port value as a whole number in decimal, of any size: the range is the web panel's
  // concern, and the check and overlay modes never look at it.
  std::string port = "8787";
  std::string pilot;
  std::string site;  // empty unless given: the saved site is taken then
  bool no_browser = false;
  // --import FILE: the lap file to bring into the library, with the track and car it is of
  // (empty: the file's own) and, for a log of several laps, the lap's number.
  std::optional<std::string> import_file;
  std::string track;
  std::string car;
  std::optional<int> lap_number;
  std::optional<std::string> export_motec;  // the lap id of --export-motec
  std::string out_dir;                      // --out; empty for the current folder
};

// A whole number written as Python's int() reads it: blanks around, an optional sign, decimal
// digits with single "_" between them. Gives its plain decimal form ("-5", "0", "1000"), of any
// size; absent for anything else.
std::optional<std::string> parse_whole_number(const std::string& text);
// The plain decimal form as an int; absent beyond the range of int.
std::optional<int> whole_number_as_int(const std::string& decimal);

// Parses the arguments (without the program name). On -h/--help prints the help to out and
// gives 0; on an error prints the usage line and the problem to err and gives 2.
std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err);

}  // namespace pistaro
