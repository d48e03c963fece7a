#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // CTest sets the offscreen platform; a run by hand gets it too.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The designer keeps its settings in the user's configuration folder:
  // a folder of the run's own here, removed at the end.
  char config[] = "/tmp/brask_report_config_XXXXXX";
  if (::mkdtemp(config) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", config, 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brask"));
  const int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(config);
  return status;
}
