#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need one QApplication for the whole binary, on the offscreen platform (ctest sets
// it; the default here also covers test discovery and direct runs).
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
