// Runs the widget tests inside one QApplication, on the offscreen platform and with a
// home folder of their own, also when the program is started by hand.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "test_support/temp_dir.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tavo::test::TempDir home;
  for (const char* name : {"HOME", "APPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    setenv(name, home.path().c_str(), 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
