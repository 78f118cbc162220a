// Starting the overlay where no window can be shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/gui_entries.h"

namespace pistaro {
namespace {

// With all three variables unset there is no platform or display to pick, so start_overlay must
// return 1 with its message on stderr rather than end the process.
TEST(StartOverlay, WithoutADisplayEndsWithOneInsteadOfAborting) {
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DISPLAY");
  // Stderr is captured before the call so the message can be searched afterwards.
  testing::internal::CaptureStderr();
  RunOverlayOptions options;
  options.demo = true;
  options.pilot_name = "TurboKoala";
  const int status = start_overlay(options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Nenhuma tela disponível para o overlay"), std::string::npos) << err;
}

}  // namespace
}  // namespace pistaro
