#include <cstdio>
#include <string>
#include <string_view>

#include "app/pilot_prompt.h"
#include "core/settings/pilot_settings.h"
#include "core/util/text.h"

namespace pistaro {

namespace {

constexpr std::string_view EXAMPLE_NAME = "TurboKoala";

// One line without its line break; false at the end of input with nothing read.
bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

std::string ask_pilot_name_terminal(std::string_view default_name, std::string_view site_url,
                                    std::FILE* in, std::FILE* out) {
  const std::string shown(default_name.empty() ? EXAMPLE_NAME : default_name);
  std::fputs("=== Pistaro ===\n", out);
  if (site_url.empty()) {
    std::fprintf(out, "%.*s\n", static_cast<int>(NO_SITE_LINE.size()), NO_SITE_LINE.data());
  } else {
    std::fprintf(out, "Site da liga: %.*s (--site muda)\n", static_cast<int>(site_url.size()),
                 site_url.data());
  }
  std::string line;
  for (;;) {
    std::fprintf(out, "Nome do piloto [%s]: ", shown.c_str());
    std::fflush(out);
    if (!read_line(in, line)) {
      // No more input: give up with no name, which start-up treats as no pilot.
      std::fputs("\n", out);
      std::fflush(out);
      return {};
    }
    // A line that is not UTF-8 stays as typed, and the name check below refuses it.
    std::string answer = is_valid_utf8(line) ? trim_unicode_whitespace(line) : line;
    if (answer.empty()) answer = default_name;  // the example is only shown, never taken
    // Checked as typed: normalising first would drop bytes that are not UTF-8.
    if (is_valid_pilot_name(answer)) return normalize_pilot_name(answer);
    std::fputs("Nome inv\u00e1lido. Use 3\u201332 caracteres: letras, n\u00fameros, _ ou -.\n",
               out);
  }
}

}  // namespace pistaro
