// Replacing the report file whole: what a reader can see, what a failure
// leaves, and the file's mode, links and place.
#include "reporter/report_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using corvalog::SaveFileReplacing;
using corvalog::SaveStep;

const std::string kOld = "38\r\n41\r\n0\r\n0\r\n";
const std::string kNew = "100\r\n7\r\n0\r\n0\r\n";

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path = dir_.filePath("disk-temps.dat").toStdString();
  }
  void TearDown() override { corvalog::SetSaveStepHook({}); }

  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static void Write(const std::string& file, const std::string& bytes, mode_t mode) {
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }
  static struct stat Stat(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st;
  }
  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  std::string path;

 private:
  QTemporaryDir dir_;
};

TEST_F(ReportFile, NewFileGetsTheBytesAndTheUsualModeAndNothingElseStays) {
  const mode_t previous = umask(022);
  const bool saved = SaveFileReplacing(path, kNew);
  umask(previous);
  ASSERT_TRUE(saved);
  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Stat(path).st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), QStringList{"disk-temps.dat"});
}

TEST_F(ReportFile, ExistingFileIsReplacedWholeKeepingItsPermissionBits) {
  for (const mode_t mode : {0600u, 0640u, 0664u, 0200u, 0606u}) {
    Write(path, kOld, mode);
    const ino_t before = Stat(path).st_ino;
    ASSERT_TRUE(SaveFileReplacing(path, kNew)) << std::oct << mode;
    EXPECT_EQ(Read(path), kNew);
    EXPECT_EQ(Stat(path).st_mode & 07777, mode) << std::oct << mode;
    EXPECT_NE(Stat(path).st_ino, before);  // a new file took its place
    EXPECT_EQ(Entries(), QStringList{"disk-temps.dat"});
  }
}

TEST_F(ReportFile, FileWithoutAnyWriteBitIsLeftAloneEvenForRoot) {
  for (const mode_t mode : {0444u, 0400u, 0555u, 0000u}) {
    Write(path, kOld, mode);
    EXPECT_FALSE(SaveFileReplacing(path, kNew)) << std::oct << mode;
    EXPECT_EQ(Read(path), kOld);
    EXPECT_EQ(Stat(path).st_mode & 07777, mode);
    EXPECT_EQ(Entries(), QStringList{"disk-temps.dat"});
  }
}

TEST_F(ReportFile, SymbolicLinkStaysAndTheFileItPointsToIsReplaced) {
  ASSERT_TRUE(QDir(QString::fromStdString(Path(""))).mkdir("shared"));
  Write(Path("shared/temps.txt"), kOld, 0640);
  ASSERT_EQ(symlink("shared/temps.txt", Path("middle").c_str()), 0);
  ASSERT_EQ(symlink("middle", path.c_str()), 0);  // a link to a link, both relative

  ASSERT_TRUE(SaveFileReplacing(path, kNew));

  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("middle").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(Path("shared/temps.txt")), kNew);
  EXPECT_EQ(Stat(Path("shared/temps.txt")).st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(QString::fromStdString(Path("shared"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{"temps.txt"});
}

TEST_F(ReportFile, LinkToAMissingFileCreatesThatFile) {
  ASSERT_EQ(symlink("elsewhere.dat", path.c_str()), 0);
  ASSERT_TRUE(SaveFileReplacing(path, kNew));
  EXPECT_EQ(Read(Path("elsewhere.dat")), kNew);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ReportFile, NameThatIsNoPlainFileIsNotSaved) {
  ASSERT_TRUE(QDir(QString::fromStdString(Path(""))).mkdir("disk-temps.dat"));
  EXPECT_FALSE(SaveFileReplacing(path, kNew));
  ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
  EXPECT_FALSE(SaveFileReplacing(Path("loop-a"), kNew));
}

TEST_F(ReportFile, FileHeldOpenByAReaderIsReplacedAndTheReaderKeepsWhatItOpened) {
  Write(path, kOld, 0644);
  const int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  EXPECT_TRUE(SaveFileReplacing(path, kNew));

  char buffer[64] = {};
  const ssize_t got = pread(reader, buffer, sizeof buffer, 0);
  close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), kOld);
  EXPECT_EQ(Read(path), kNew);
}

TEST_F(ReportFile, UntilTheRenameTheNameStillHoldsThePreviousCompleteFile) {
  Write(path, kOld, 0644);
  std::vector<std::string> seen;
  corvalog::SetSaveStepHook([&](SaveStep step) {
    if (step == SaveStep::WriteNew || step == SaveStep::SyncNew || step == SaveStep::Rename) seen.push_back(Read(path));
    return 0;
  });
  ASSERT_TRUE(SaveFileReplacing(path, kNew));
  EXPECT_EQ(seen, (std::vector<std::string>{kOld, kOld, kOld}));
  EXPECT_EQ(Read(path), kNew);
}

TEST_F(ReportFile, ConcurrentReaderOnlyEverSeesOneOfTheCompleteContents) {
  Write(path, kOld, 0644);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!done) {
      const std::string got = Read(path);
      if (got != kOld && got != kNew) ++partial;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(SaveFileReplacing(path, i % 2 ? kOld : kNew));
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

struct Fault {
  const char* what;
  SaveStep step;
  int error;
  bool existing;
  bool saved;
  bool inPlace;  // saved by rewriting the old file
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class Faults : public ReportFile, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, LeaveThePreviousFileWholeOrFallBackToRewritingItInPlace) {
  const Fault& f = GetParam();
  if (f.existing) Write(path, kOld, 0640);
  const ino_t before = f.existing ? Stat(path).st_ino : 0;
  corvalog::SetSaveStepHook([&](SaveStep step) { return step == f.step ? f.error : 0; });

  EXPECT_EQ(SaveFileReplacing(path, kNew), f.saved);

  if (f.saved) {
    EXPECT_EQ(Read(path), kNew);
    EXPECT_EQ(Stat(path).st_ino == before, f.inPlace);
    EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
  } else if (f.existing) {
    EXPECT_EQ(Read(path), kOld);
  }
  // The new file never stays behind.
  EXPECT_EQ(Entries(), f.existing || f.saved ? QStringList{"disk-temps.dat"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Faults,
    ::testing::Values(Fault{"disk full while writing", SaveStep::WriteNew, ENOSPC, true, false, false},
                      Fault{"disk full, no previous file", SaveStep::WriteNew, ENOSPC, false, false, false},
                      Fault{"flush fails", SaveStep::SyncNew, EIO, true, false, false},
                      Fault{"rename fails", SaveStep::Rename, EIO, true, false, false},
                      Fault{"file mounted in place", SaveStep::Rename, EBUSY, true, true, true},
                      Fault{"directory takes no new file", SaveStep::CreateNew, EACCES, true, true, true},
                      Fault{"directory takes no new file and there is none", SaveStep::CreateNew, EACCES, false, false,
                            false},
                      Fault{"no room for a new entry", SaveStep::CreateNew, ENOSPC, true, false, false}));

}  // namespace
