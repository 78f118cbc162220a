#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/app/pilot_settings.h"

namespace pistaro {

// Asks for the pilot name: a dialog when a window can be shown, else the terminal. Returns a
// valid, normalised name, or the empty text when the user cancels (or the terminal input ends).
std::string ask_pilot_name(std::string_view default_name = {},
                           std::string_view site_url = DEFAULT_SITE_URL);

// The terminal path on its own, over the given streams.
std::string ask_pilot_name_terminal(std::string_view default_name, std::FILE* in, std::FILE* out);

}  // namespace pistaro
