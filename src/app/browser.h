#pragma once

#include <string>
#include <string_view>

namespace pistaro {

// True for an http:// or https:// address (scheme in any letter case) with no control characters.
bool is_browser_url(std::string_view url);

// Opens the address in the user's default browser and returns at once, without waiting for the
// browser. Only http(s) addresses are opened: an address built from a user-given site could
// otherwise hand a file: or other scheme to its handler. True when the opener was started.
bool open_in_browser(const std::string& url);

}  // namespace pistaro
