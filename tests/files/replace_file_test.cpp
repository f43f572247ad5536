// The file replaced whole by corvadump's rules (--output): the old content or
// the new one whole, mode 0644, a link at the name replaced rather than
// followed, and nothing left behind when any step fails. Corvalog's rules are
// tested with its report (tests/reporter/report_file_test.cpp).
#include "files/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/files/save_steps.h"

namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corva-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/corva.prom";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ReplaceFileTest, ReplacesTheFileWholeWithMode0644WhateverTheUmask) {
  Write(path_, "old content that is longer than the new one\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  const mode_t umask = ::umask(077);
  const std::string result = files::ReplaceFile(path_, "corva_drive_temperature_celsius{slot=\"0\"} 38\n");
  ::umask(umask);
  EXPECT_EQ(result, "");
  EXPECT_EQ(Read(path_), "corva_drive_temperature_celsius{slot=\"0\"} 38\n");
  EXPECT_EQ(Mode(path_), 0644u);
  EXPECT_EQ(Names(), std::set<std::string>{"corva.prom"});
}

// Whichever step the system refuses, the old file stays as it was, the new one
// is gone, and the reason is the system's.
TEST_F(ReplaceFileTest, AFailedStepLeavesTheOldFileAndNoNewOne) {
  struct Case {
    files_test::SaveStep step;
    int error;
  };
  const Case cases[] = {
      {files_test::SaveStep::CreateNew, EDQUOT},
      {files_test::SaveStep::WriteNew, ENOSPC},
      {files_test::SaveStep::SyncNew, EIO},
      {files_test::SaveStep::Rename, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    Write(path_, "old\n");
    std::set<files_test::SaveStep> reached;
    files_test::SaveStepHook hook = [&](files_test::SaveStep step) {
      reached.insert(step);
      return step == c.step ? c.error : 0;
    };
    files_test::ScopedSaveStepHook scope(hook);
    EXPECT_EQ(files::ReplaceFile(path_, std::string(100000, 'x')), std::strerror(c.error));
    EXPECT_EQ(Read(path_), "old\n");
    EXPECT_EQ(Names(), std::set<std::string>{"corva.prom"});
    EXPECT_TRUE(reached.count(c.step));
  }
}

// Whoever may write the directory may put a link at the name: the link is
// replaced by the file, and the place it points to keeps what it had.
TEST_F(ReplaceFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::string aside = dir_ + "/aside";
  Write(aside, "kept\n");
  ASSERT_EQ(::symlink(aside.c_str(), path_.c_str()), 0);
  EXPECT_EQ(files::ReplaceFile(path_, "new\n"), "");
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read(path_), "new\n");
  EXPECT_EQ(Read(aside), "kept\n");
}

// The directory is reached as OpenTrustedDirectory reaches it: a scratch
// directory sits below /tmp, which every user may write, so a link on the way
// there is refused, whoever runs the test, and nothing is written where it
// points.
TEST_F(ReplaceFileTest, ALinkOnTheWayThatAnotherUserMayHavePlantedIsRefused) {
  struct stat tmp {};
  ASSERT_EQ(::stat("/tmp", &tmp), 0);
  if ((tmp.st_mode & S_IWOTH) == 0) GTEST_SKIP() << "/tmp is not writable by every user here";
  ASSERT_EQ(::mkdir((dir_ + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("elsewhere", (dir_ + "/node-exporter").c_str()), 0);
  EXPECT_EQ(files::ReplaceFile(dir_ + "/node-exporter/corva.prom", "new\n"),
            "not following the symbolic link " + dir_ + "/node-exporter: another user may change it");
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
  // The same directory named without the link is written.
  EXPECT_EQ(files::ReplaceFile(dir_ + "/elsewhere/corva.prom", "new\n"), "");
  EXPECT_EQ(Read(dir_ + "/elsewhere/corva.prom"), "new\n");
}

}  // namespace
