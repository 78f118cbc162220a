#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/settings/pilot_settings.h"

namespace pistaro {

// What the prompt settles: the pilot, the league site the laps go to, and whether a sound marks
// the reference's braking points.
struct PilotChoice {
  std::string name;        // valid and normalised; empty when the user cancelled
  std::string site_url;    // a league site without trailing "/", or empty: no site
  bool brake_cue = false;  // the sound at the reference's braking points
};

// Asks for the pilot name, showing the league site (`site_url`, empty for none) and the braking
// sound's switch (`brake_cue`): a dialog, where the site and the switch can be changed too, when a
// window can be shown, else the terminal, which keeps the switch as it was. The name is empty
// when the user cancels (or the terminal input ends).
PilotChoice ask_pilot_name(std::string_view default_name = {}, std::string_view site_url = {},
                           bool brake_cue = false);

// The terminal path on its own, over the given streams. It names the site; the command line's
// --site changes it.
std::string ask_pilot_name_terminal(std::string_view default_name, std::string_view site_url,
                                    std::FILE* in, std::FILE* out);

// The line that says laps go nowhere but the library, for start-up and the terminal prompt.
inline constexpr std::string_view NO_SITE_LINE =
    "Nenhum site de liga escolhido: as voltas ficam s\u00f3 na biblioteca (para entrar numa "
    "liga: --site URL).";

}  // namespace pistaro
