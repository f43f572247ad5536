// corvadump's --output file: the old content or the new one whole, mode 0644,
// and nothing left behind when any step fails.
#include "tools/corvadump/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory from mkdtemp and a target path inside it. TearDown removes the
// whole directory, so Names() sees exactly what ReplaceFile left there and nothing from an earlier
// test.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the six X's over in place, so the pattern must be a writable array, not a
    // string literal.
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
  // Lists every entry of the directory by name. A temporary file left beside the target, under any
  // name, makes the set differ from {"corva.prom"}.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }
  // Keeps the permission, set-id and sticky bits (07777) and drops the file-type bits. It returns
  // 0 when stat fails, so a missing file can never pass as 0644.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ReplaceFileTest, ReplacesTheFileWholeWithMode0644WhateverTheUmask) {
  // The old text is longer than the new, so a file rewritten in place without truncation would
  // keep a tail of it and fail the exact comparison below.
  Write(path_, "old content that is longer than the new one\n");
  // The file starts at 0600 and the umask is 077. Under that umask a newly created file would get
  // 0666 & ~077 = 0600. A result of 0644 therefore shows that ReplaceFile sets the mode itself,
  // rather than keeping the old mode or taking the umask's.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  const mode_t umask = ::umask(077);
  const std::string result = corvadump::ReplaceFile(path_, "corva_drive_temperature_celsius{slot=\"0\"} 38\n");
  ::umask(umask);
  EXPECT_EQ(result, "");
  EXPECT_EQ(Read(path_), "corva_drive_temperature_celsius{slot=\"0\"} 38\n");
  EXPECT_EQ(Mode(path_), 0644u);
  EXPECT_EQ(Names(), std::set<std::string>{"corva.prom"});
}

// Whichever step the system refuses, the old file stays as it was, the new one
// is gone, and the reason is the system's.
TEST_F(ReplaceFileTest, AFailedStepLeavesTheOldFileAndNoNewOne) {
  // One step to refuse and the errno the hook hands back at that step.
  struct Case {
    corvadump::ReplaceStep step;
    int error;
  };
  const Case cases[] = {
      {corvadump::ReplaceStep::Create, EDQUOT},
      {corvadump::ReplaceStep::Write, ENOSPC},
      {corvadump::ReplaceStep::Sync, EIO},
      {corvadump::ReplaceStep::Rename, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    Write(path_, "old\n");
    std::set<corvadump::ReplaceStep> reached;
    // Records every step ReplaceFile reaches. It returns the case's errno only at the case's own
    // step, and 0 (go on) at every other step.
    corvadump::ReplaceStepHook hook = [&](corvadump::ReplaceStep step) {
      reached.insert(step);
      return step == c.step ? c.error : 0;
    };
    // Installs the hook for this iteration only; it goes out of scope at the end of the loop body,
    // before the next case installs its own.
    corvadump::ScopedReplaceStepHook scope(hook);
    // The result is the system's text for the injected errno; for ENOSPC, strerror gives "No space
    // left on device".
    EXPECT_EQ(corvadump::ReplaceFile(path_, std::string(100000, 'x')), std::strerror(c.error));
    EXPECT_EQ(Read(path_), "old\n");
    EXPECT_EQ(Names(), std::set<std::string>{"corva.prom"});
    // Proves the refused step was really reached, so a pass cannot come from ReplaceFile stopping
    // earlier for some other reason.
    EXPECT_TRUE(reached.count(c.step));
  }
}

}  // namespace
