#pragma once

#include <string>

class QMessageBox;

namespace pistaro {

// Sets up the Linux box of a start-up failure: its icon, title, text and one button.
void fill_failure_box(QMessageBox& box, const std::string& text);

}  // namespace pistaro
