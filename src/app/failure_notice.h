#pragma once

#include <string>

namespace pistaro {

// The title of the box that shows a start-up failure.
inline constexpr char FAILURE_BOX_TITLE[] = "Pistaro \u2014 n\u00e3o foi poss\u00edvel iniciar";

// Shows a start-up failure of the overlay mode where a player who started the program from the
// desktop sees it (a double-click on Windows leaves no standard error to read): a message box
// with `text`, the line already written to the console. Returns once the box is closed, at once
// where nobody would see one.
void show_startup_failure(const std::string& text);

// The platform's box: Windows' own when standard error reaches nobody, Qt's on a Linux display,
// none in a build without the GUI.
void show_failure_box(const std::string& text);

}  // namespace pistaro
