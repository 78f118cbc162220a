#include <cstdlib>

#include <gtest/gtest.h>

// These tests start with no application object: the code under test makes its own.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
