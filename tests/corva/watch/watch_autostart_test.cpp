// The one user's switch of the system's autostart entry: an entry of the same
// name in their own autostart directory that hides it.
#include "corva/watch/watch_autostart.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_variable.h"
#include "tests/support/scratch_dir.h"

namespace {

using corva_watch::SetWatchAutostart;
using corva_watch::WatchAutostartEnabled;

class WatchAutostart : public ::testing::Test {
 protected:
  std::string Entry() const { return dir / "config/autostart/org.corva.corva-watch.desktop"; }
  void WriteEntry(const std::string& text) {
    std::filesystem::create_directories(dir / "config/autostart");
    std::ofstream(Entry()) << text;
  }

  corva_test::ScratchDir dir;
  corva_test::ScopedVariable config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
};

TEST_F(WatchAutostart, OnWhereTheUserHasNoEntry) {
  EXPECT_EQ(corva_watch::UserAutostartFile().toStdString(), Entry());
  EXPECT_TRUE(WatchAutostartEnabled());
}

TEST_F(WatchAutostart, OffWritesAHiddenEntryThatValidatesAndOnRemovesIt) {
  QString error;
  ASSERT_TRUE(SetWatchAutostart(false, &error)) << error.toStdString();
  ASSERT_TRUE(std::filesystem::exists(Entry()));
  EXPECT_FALSE(WatchAutostartEnabled());
  const std::string validate = "desktop-file-validate '" + Entry() + "' 2>&1";
  std::string said;
  if (FILE* out = popen(validate.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out)) said += buffer;
    EXPECT_EQ(pclose(out), 0) << said;
  }
  EXPECT_EQ(said, "");
  // Twice off is still one entry; on removes it.
  ASSERT_TRUE(SetWatchAutostart(false));
  EXPECT_FALSE(WatchAutostartEnabled());
  ASSERT_TRUE(SetWatchAutostart(true, &error)) << error.toStdString();
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_TRUE(WatchAutostartEnabled());
}

// Only Hidden=true in the entry's own group hides it; an entry of the user's
// own that does not is theirs, and turning on leaves it.
TEST_F(WatchAutostart, OnlyHiddenTrueInTheEntryGroupTurnsItOff) {
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Mine\nExec=corva --watch\n", true},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nName=x\n[Desktop Action open]\nHidden=true\n", true},
      {"[Desktop Entry]\nHiddenX=true\n", true},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"# mine\n[Desktop Entry]\nName=x\nHidden=true\n", false},
  };
  for (const auto& c : cases) {
    WriteEntry(c.text);
    EXPECT_EQ(WatchAutostartEnabled(), c.enabled) << c.text;
    ASSERT_TRUE(SetWatchAutostart(true));
    EXPECT_EQ(std::filesystem::exists(Entry()), c.enabled) << c.text;
    EXPECT_TRUE(WatchAutostartEnabled());
  }
}

// Without XDG_CONFIG_HOME the entry is under ~/.config.
TEST_F(WatchAutostart, TheHomesConfigWhereXdgConfigHomeIsNotSet) {
  corva_test::ScopedVariable noConfig("XDG_CONFIG_HOME", nullptr);
  corva_test::ScopedVariable home("HOME", dir.path().c_str());
  ASSERT_TRUE(SetWatchAutostart(false));
  EXPECT_TRUE(std::filesystem::exists(dir / ".config/autostart/org.corva.corva-watch.desktop"));
  EXPECT_FALSE(WatchAutostartEnabled());
}

// A fault that holds for root too: the autostart directory is a file.
TEST_F(WatchAutostart, AnEntryThatCannotBeWrittenIsFalseWithItsReason) {
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config/autostart") << "not a directory";
  QString error;
  EXPECT_FALSE(SetWatchAutostart(false, &error));
  EXPECT_TRUE(error.contains("autostart")) << error.toStdString();
  EXPECT_TRUE(WatchAutostartEnabled());
}

}  // namespace
