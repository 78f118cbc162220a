#pragma once

#include <functional>
#include <string>

namespace pistaro {

// Opens an address in the user's browser without waiting; failures are its own business. The
// shell owns the real one and hands it down, so that windows never reach up into the shell.
using UrlOpener = std::function<void(const std::string& url)>;

}  // namespace pistaro
