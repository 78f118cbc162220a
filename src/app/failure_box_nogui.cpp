#include "app/failure_notice.h"

namespace pistaro {

// Without the GUI the console line is all there is.
void show_failure_box(const std::string&) {}

}  // namespace pistaro
