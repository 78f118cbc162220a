#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

// These tests start with no application object: the code under test makes its own.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
