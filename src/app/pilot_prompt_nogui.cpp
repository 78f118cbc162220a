#include <cstdio>

#include "app/pilot_prompt.h"

namespace pistaro {

// Without the GUI the question is always asked on the terminal.
PilotChoice ask_pilot_name(std::string_view default_name, std::string_view site_url,
                           bool brake_cue) {
  return {ask_pilot_name_terminal(default_name, site_url, stdin, stdout), std::string(site_url),
          brake_cue};
}

}  // namespace pistaro
