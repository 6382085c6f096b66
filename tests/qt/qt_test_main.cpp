// Test main for the Qt tests: one QApplication for the whole run, on Qt's offscreen platform
// unless the environment asks for another (QT_QPA_PLATFORM=xcb under Xvfb, for instance).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Death tests run their body in a fresh copy of this program, so each gets its own
  // QApplication instead of a forked copy of a running one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
