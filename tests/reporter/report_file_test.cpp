// Replacing the report file whole: what a reader can see, what a failure
// leaves, and the file's mode, ACL, links and place.
#include "reporter/report_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/files/save_steps.h"

namespace {

using corvalog::SaveFileReplacing;
using files_test::SaveStep;

// Both contents are 14 bytes long, so size cannot tell old from new. Only the bytes show whether a
// reader saw a mix of the two.
const std::string kOld = "38\r\n41\r\n0\r\n0\r\n";
const std::string kNew = "100\r\n7\r\n0\r\n0\r\n";

// Each test gets a fresh temporary directory that is removed with the fixture, and path names the
// report inside it.
class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path = dir_.filePath("disk-temps.dat").toStdString();
  }

  // Names a file in the test directory; Path("") serves below as the directory itself.
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  // Reads a whole file as bytes; a missing file reads as an empty string.
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // The stream closes at the end of its statement, before chmod, so files can be set up with modes
  // that have no write bit.
  static void Write(const std::string& file, const std::string& bytes, mode_t mode) {
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }
  // Fails the test when the file cannot be looked at, and then returns a zeroed stat.
  static struct stat Stat(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st;
  }
  // Hidden and system entries are listed as well, so a leftover temporary file would show in any
  // test that checks the directory.
  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  // An extended attribute's value, or "(none)".
  static std::string Attribute(const std::string& file, const char* name) {
    // lgetxattr reads the named file itself, never a link's target. A missing attribute, or one
    // longer than the buffer, reads as (none).
    char buffer[4096];
    const ssize_t size = lgetxattr(file.c_str(), name, buffer, sizeof buffer);
    return size < 0 ? "(none)" : std::string(buffer, static_cast<std::size_t>(size));
  }
  // False where the tool is missing or the file system keeps no ACLs.
  static bool SetFacl(const QStringList& arguments) { return QProcess::execute("setfacl", arguments) == 0; }

  std::string path;

 private:
  QTemporaryDir dir_;
};

// With umask 022 a new file gets 0666 & ~022 = 0644. The previous umask is put back before any
// assertion can return.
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
  // Odd modes such as the write-only 0200 and 0606 must survive too. The changed inode shows that
  // the file was replaced, not rewritten.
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

// Root could write these files anyway, so the refusal must come from the mode bits themselves, and
// the old bytes and mode must stay.
TEST_F(ReportFile, FileWithoutAnyWriteBitIsLeftAloneEvenForRoot) {
  for (const mode_t mode : {0444u, 0400u, 0555u, 0000u}) {
    Write(path, kOld, mode);
    EXPECT_FALSE(SaveFileReplacing(path, kNew)) << std::oct << mode;
    EXPECT_EQ(Read(path), kOld);
    EXPECT_EQ(Stat(path).st_mode & 07777, mode);
    EXPECT_EQ(Entries(), QStringList{"disk-temps.dat"});
  }
}

// Two relative links in a row. Each target is resolved against its own link's directory, so the
// save lands in shared/temps.txt.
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
  // The target keeps its own mode, and no temporary file stays beside it.
  EXPECT_EQ(Stat(Path("shared/temps.txt")).st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(QString::fromStdString(Path("shared"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{"temps.txt"});
}

// A dangling link is followed, its target is created beside it, and the link itself stays.
TEST_F(ReportFile, LinkToAMissingFileCreatesThatFile) {
  ASSERT_EQ(symlink("elsewhere.dat", path.c_str()), 0);
  ASSERT_TRUE(SaveFileReplacing(path, kNew));
  EXPECT_EQ(Read(Path("elsewhere.dat")), kNew);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

constexpr uid_t kNobody = 65534;

// A link named like the report in a directory of its own ("shared"), pointing
// at a file outside it.
struct PlantedLink {
  const char* what;
  mode_t directoryMode;
  uid_t directoryOwner;
  uid_t linkOwner;
  bool targetExists;
  // Whether the save goes through the link. Where it does not, the save must fail with EACCES and
  // leave the target as it was.
  bool followed;
};

void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.what; }

class PlantedLinks : public ReportFile, public ::testing::WithParamInterface<PlantedLink> {};

// Root is needed to hand the directory and the link to another user; the process itself then runs
// as uid 0.
TEST_P(PlantedLinks, AreFollowedOnlyWhereTheKernelWouldFollowThemForThisProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const PlantedLink& c = GetParam();
  ASSERT_TRUE(QDir(QString::fromStdString(Path(""))).mkdir("shared"));
  const std::string shared = Path("shared");
  ASSERT_EQ(chown(shared.c_str(), c.directoryOwner, c.directoryOwner), 0);
  ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
  const std::string target = Path("target");
  if (c.targetExists) Write(target, kOld, 0644);
  const std::string link = shared + "/disk-temps.dat";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // lchown sets the owner of the link itself, which is what the following rule looks at, not the
  // owner of its target.
  ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

  // errno is cleared first, so the value read after the call comes from this save.
  errno = 0;
  EXPECT_EQ(SaveFileReplacing(link, kNew), c.followed);
  const int error = errno;

  if (c.followed) {
    EXPECT_EQ(Read(target), kNew);
  } else {
    EXPECT_EQ(error, EACCES);  // as for a read-only file
    struct stat st {};
    // A dangling link must not lead to a file being created at its target.
    if (c.targetExists)
      EXPECT_EQ(Read(target), kOld);
    else
      EXPECT_NE(lstat(target.c_str(), &st), 0) << "a file was created through the link";
  }
  // Either way the link stays a link, and no temporary file is left in shared.
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(QDir(QString::fromStdString(shared))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"disk-temps.dat"});
}

// Another user's link is refused only in a directory that is both sticky and writable by others.
// It is also refused only when the link belongs neither to the process (root) nor to the
// directory's owner. Clearing either mode bit lets it through.
INSTANTIATE_TEST_SUITE_P(
    Owners, PlantedLinks,
    ::testing::Values(
        PlantedLink{"another user's link in a sticky world-writable directory", 01777, 0, kNobody, true, false},
        PlantedLink{"another user's dangling link there", 01777, 0, kNobody, false, false},
        PlantedLink{"the process's own link there", 01777, 0, 0, true, true},
        PlantedLink{"the process's own dangling link there", 01777, 0, 0, false, true},
        PlantedLink{"a link of the directory's owner", 01777, kNobody, kNobody, true, true},
        PlantedLink{"another user's link in a world-writable directory without the sticky bit", 0777, 0, kNobody, true,
                    true},
        PlantedLink{"another user's link in a sticky directory others cannot write", 01775, 0, kNobody, true, true}));

// Each link is judged in its own directory. Root's link in shared passes, but it leads to nobody's
// link in the sticky directory other, which blocks the save until that link is given to root.
TEST_F(ReportFile, EveryLinkOnTheWayIsJudgedInItsOwnDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const QDir top(QString::fromStdString(Path("")));
  ASSERT_TRUE(top.mkdir("shared"));
  ASSERT_TRUE(top.mkdir("other"));
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(Path("other").c_str(), 01777), 0);
  Write(Path("target"), kOld, 0644);
  // The process's own link leads to another user's link in a second shared directory.
  ASSERT_EQ(symlink("../other/next", Path("shared/disk-temps.dat").c_str()), 0);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("other/next").c_str()), 0);
  ASSERT_EQ(lchown(Path("other/next").c_str(), kNobody, kNobody), 0);

  EXPECT_FALSE(SaveFileReplacing(Path("shared/disk-temps.dat"), kNew));
  EXPECT_EQ(Read(Path("target")), kOld);

  ASSERT_EQ(lchown(Path("other/next").c_str(), 0, 0), 0);
  EXPECT_TRUE(SaveFileReplacing(Path("shared/disk-temps.dat"), kNew));
  EXPECT_EQ(Read(Path("target")), kNew);
}

// Skipped where setfacl or user attributes are unavailable. Otherwise the raw ACL bytes and the
// user attribute must be the same on the replacement.
TEST_F(ReportFile, AclAndExtendedAttributesStayWithTheReplacedFile) {
  Write(path, kOld, 0640);
  // A reader let in by name, the owning group kept out: the group bits show the mask.
  if (!SetFacl({"-m", "u:nobody:r,g::-", QString::fromStdString(path)}))
    GTEST_SKIP() << "setfacl cannot give " << path << " an ACL";
  // The value is the 6 bytes of sensor, with no terminating zero.
  if (setxattr(path.c_str(), "user.origin", "sensor", 6, 0) != 0)
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  const std::string acl = Attribute(path, "system.posix_acl_access");
  ASSERT_NE(acl, "(none)");
  const struct stat before = Stat(path);

  ASSERT_TRUE(SaveFileReplacing(path, kNew));

  EXPECT_EQ(Read(path), kNew);
  EXPECT_NE(Stat(path).st_ino, before.st_ino);  // replaced, not rewritten
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(path, "user.origin"), "sensor");
  // With an ACL the group bits hold the mask, so equal bits also mean that the mask was kept.
  EXPECT_EQ(Stat(path).st_mode & 07777, before.st_mode & 07777);
}

// A new file in a directory with a default ACL would inherit an access ACL from it. The
// replacement must end with none, like the old file, and keep 0640.
TEST_F(ReportFile, FileWithoutAnAclGetsNoneFromTheDirectorysDefaultAcl) {
  Write(path, kOld, 0640);
  if (!SetFacl({"-d", "-m", "u:nobody:rw", QString::fromStdString(Path(""))}))
    GTEST_SKIP() << "setfacl cannot give the directory a default ACL";
  ASSERT_EQ(Attribute(path, "system.posix_acl_access"), "(none)");

  ASSERT_TRUE(SaveFileReplacing(path, kNew));

  EXPECT_EQ(Read(path), kNew);
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), "(none)");
  EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
}

// The sink collects SaveReport's messages, and the hook fails the rename with the round's error.
// State carries across calls: a failure is reported once when it starts and stays silent while it
// repeats, even with another error. One line says when saving works again.
TEST_F(ReportFile, SaveReportSaysOnceWhenSavingStartsFailingAndOnceWhenItWorksAgain) {
  std::vector<std::string> lines;
  corvalog::SaveMessageSink sink = [&](const std::string& line) { lines.push_back(line); };
  corvalog::ScopedSaveMessageSink useSink(sink);
  int fault = 0;
  // The hook returns the errno to fake at a step; 0 lets the step run.
  files_test::SaveStepHook hook = [&](SaveStep step) { return step == SaveStep::Rename ? fault : 0; };
  files_test::ScopedSaveStepHook useHook(hook);
  const std::string failing = "corvalog: " + path + ": cannot save the report: ";
  const std::string works = "corvalog: " + path + ": saving the report works again";

  struct Round {
    int fault;
    std::vector<std::string> said;
  };
  const Round rounds[] = {{0, {}},
                          {EIO, {failing + std::strerror(EIO)}},
                          {EIO, {}},
                          {EXDEV, {}},  // still failing, if for another reason
                          {0, {works}},
                          {0, {}},
                          {EXDEV, {failing + std::strerror(EXDEV)}},
                          {0, {works}}};
  int round = 0;
  for (const Round& r : rounds) {
    fault = r.fault;
    lines.clear();
    // SaveReport returns true exactly when no fault was injected in that round.
    EXPECT_EQ(corvalog::SaveReport(path, kNew), r.fault == 0) << "round " << round;
    EXPECT_EQ(lines, r.said) << "round " << round;
    ++round;
  }
}

// A directory under the report's name is refused, and so is a pair of links pointing at each
// other, which can never be resolved.
TEST_F(ReportFile, NameThatIsNoPlainFileIsNotSaved) {
  ASSERT_TRUE(QDir(QString::fromStdString(Path(""))).mkdir("disk-temps.dat"));
  EXPECT_FALSE(SaveFileReplacing(path, kNew));
  ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
  EXPECT_FALSE(SaveFileReplacing(Path("loop-a"), kNew));
}

// The open descriptor still reads the old bytes from the old inode, while the name already gives
// the new ones.
TEST_F(ReportFile, FileHeldOpenByAReaderIsReplacedAndTheReaderKeepsWhatItOpened) {
  Write(path, kOld, 0644);
  const int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  EXPECT_TRUE(SaveFileReplacing(path, kNew));

  char buffer[64] = {};
  const ssize_t got = pread(reader, buffer, sizeof buffer, 0);
  close(reader);
  // got is checked because pread returns -1 on error.
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), kOld);
  EXPECT_EQ(Read(path), kNew);
}

// The hook reads the name while the new file is written, flushed and about to be renamed. Each
// time, the name must still give the whole old file.
TEST_F(ReportFile, UntilTheRenameTheNameStillHoldsThePreviousCompleteFile) {
  Write(path, kOld, 0644);
  std::vector<std::string> seen;
  files_test::SaveStepHook hook = [&](SaveStep step) {
    if (step == SaveStep::WriteNew || step == SaveStep::SyncNew || step == SaveStep::Rename) seen.push_back(Read(path));
    return 0;
  };
  files_test::ScopedSaveStepHook useHook(hook);
  ASSERT_TRUE(SaveFileReplacing(path, kNew));
  EXPECT_EQ(seen, (std::vector<std::string>{kOld, kOld, kOld}));
  EXPECT_EQ(Read(path), kNew);
}

// A second thread reads while 200 saves alternate between the two contents, with even i writing
// kNew. Any read that matches neither counts as partial.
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
  // Whether a previous file is there before the save; only then can a fallback rewrite it.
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
  files_test::SaveStepHook hook = [&](SaveStep step) { return step == f.step ? f.error : 0; };
  files_test::ScopedSaveStepHook useHook(hook);

  EXPECT_EQ(SaveFileReplacing(path, kNew), f.saved);

  if (f.saved) {
    EXPECT_EQ(Read(path), kNew);
    // An unchanged inode means the old file was rewritten in place; a new inode means it was
    // replaced.
    EXPECT_EQ(Stat(path).st_ino == before, f.inPlace);
    // Every saved case starts from a previous 0640 file, and the result keeps that mode.
    EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
  } else if (f.existing) {
    EXPECT_EQ(Read(path), kOld);
  }
  // The new file never stays behind.
  EXPECT_EQ(Entries(), f.existing || f.saved ? QStringList{"disk-temps.dat"} : QStringList{});
}

// Running out of space or quota, a busy target, a directory that takes no new file and attributes
// that cannot be copied all fall back to rewriting the old file, where there is one. EIO on
// flushing or renaming fails and leaves the old file whole.
INSTANTIATE_TEST_SUITE_P(
    Steps, Faults,
    ::testing::Values(
        Fault{"disk full while writing", SaveStep::WriteNew, ENOSPC, true, true, true},
        Fault{"quota used up while writing", SaveStep::WriteNew, EDQUOT, true, true, true},
        Fault{"disk full while flushing", SaveStep::SyncNew, ENOSPC, true, true, true},
        Fault{"disk full, no previous file", SaveStep::WriteNew, ENOSPC, false, false, false},
        Fault{"flush fails", SaveStep::SyncNew, EIO, true, false, false},
        Fault{"rename fails", SaveStep::Rename, EIO, true, false, false},
        Fault{"file mounted in place", SaveStep::Rename, EBUSY, true, true, true},
        Fault{"directory takes no new file", SaveStep::CreateNew, EACCES, true, true, true},
        Fault{"directory takes no new file and there is none", SaveStep::CreateNew, EACCES, false, false, false},
        Fault{"no room for a new entry", SaveStep::CreateNew, ENOSPC, true, true, true},
        Fault{"quota allows no new file", SaveStep::CreateNew, EDQUOT, true, true, true},
        Fault{"ACL or attributes cannot be given to the new file", SaveStep::CopyAttributes, EPERM, true, true, true}));

}  // namespace
