#include "app/failure_notice.h"

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "core/util/atomic_file.h"

namespace pistaro {

void show_startup_failure(const std::string& text) {
  // A test hook: scripts/test-windows and the binary tests read here what the box said.
  if (const char* log = std::getenv("PISTARO_NOTICE_LOG"); log != nullptr && *log != '\0') {
    try {
      write_file_atomic(std::filesystem::path(log), text + "\n");
    } catch (const std::exception&) {
      // Only the test that asked for it misses it.
    }
  }
  show_failure_box(text);
}

}  // namespace pistaro
