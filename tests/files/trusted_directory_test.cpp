// The directory a program run as root writes into: links on the way are
// followed only where no other user may have planted them. The tree is built
// below a scratch directory that stands for `/` (OpenTrustedDirectoryBelow),
// shaped like node_exporter's: lib/prometheus/node-exporter, with
// "prometheus" the account's own directory.
#include "files/trusted_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Tree {
  const char* what;
  uid_t libOwner;
  uid_t accountOwner;  // lib/prometheus
  mode_t accountMode;
  bool link;  // lib/prometheus/node-exporter is a link to "elsewhere", else a directory
  uid_t linkOwner;
  bool opened;  // else refused as a planted link
};

void PrintTo(const Tree& t, std::ostream* os) { *os << t.what; }

class TrustedDirectory : public ::testing::TestWithParam<Tree> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corva-trusted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
  }
  void TearDown() override { fs::remove_all(top_); }

  // The inode of `path` (following links), or 0.
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static ino_t InodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
  }

  std::string top_;
};

TEST_P(TrustedDirectory, FollowsOnlyLinksNoOtherUserMayHavePlanted) {
  const Tree& t = GetParam();
  const bool others = t.libOwner != 0 || t.accountOwner != 0 || t.linkOwner != 0;
  if (others && ::geteuid() != 0) GTEST_SKIP() << "giving a directory or a link to another user needs root";
  const std::string lib = top_ + "/lib", account = lib + "/prometheus", node = account + "/node-exporter";
  ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(account.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((top_ + "/elsewhere").c_str(), 0755), 0);
  if (t.link) {
    ASSERT_EQ(::symlink("../../elsewhere", node.c_str()), 0);
    ASSERT_EQ(::lchown(node.c_str(), t.linkOwner, t.linkOwner), 0);
  } else {
    ASSERT_EQ(::mkdir(node.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(account.c_str(), t.accountMode), 0);
  ASSERT_EQ(::chown(account.c_str(), t.accountOwner == 0 ? ::geteuid() : t.accountOwner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(lib.c_str(), t.libOwner == 0 ? ::geteuid() : t.libOwner, static_cast<gid_t>(-1)), 0);

  const files::OpenedDirectory opened = files::OpenTrustedDirectoryBelow(top_, "lib/prometheus/node-exporter");

  if (t.opened) {
    ASSERT_GE(opened.fd, 0) << opened.fault;
    EXPECT_EQ(opened.fault, "");
    EXPECT_EQ(InodeOf(opened.fd), Inode(node));  // the directory the link leads to, or the real one
    ::close(opened.fd);
  } else {
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.fault, "not following the symbolic link " + node + ": another user may change it");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, TrustedDirectory,
    ::testing::Values(Tree{"real directories in the account's own directory", 0, kNobody, 0755, false, 0, true},
                      Tree{"root's link in root's directory", 0, 0, 0755, true, 0, true},
                      Tree{"a link in the account's directory, where it may swap the directory for a link", 0, kNobody,
                           0755, true, 0, false},
                      Tree{"another user's link in root's directory", 0, 0, 0755, true, kNobody, false},
                      Tree{"a link in root's directory that others may write", 0, 0, 0777, true, 0, false},
                      Tree{"a link in root's directory that its group may write", 0, 0, 0775, true, 0, false},
                      Tree{"a link in root's sticky directory that everyone may write", 0, 0, 01777, true, 0, false},
                      Tree{"root's link in root's directory below another user's", kNobody, 0, 0755, true, 0, false}));

TEST_F(TrustedDirectory, AbsoluteLinksAndLinkedDirectoriesAreWalkedByTheSameRules) {
  const std::string elsewhere = top_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((elsewhere + "/deeper").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (top_ + "/absolute").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/../absolute", (top_ + "/relative").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (top_ + "/loop").c_str()), 0);

  // From the scratch directory an absolute link starts again at the real `/`;
  // the walk down to it finds no link.
  files::OpenedDirectory opened = files::OpenTrustedDirectoryBelow(top_, "absolute/deeper");
  ASSERT_GE(opened.fd, 0) << opened.fault;
  EXPECT_EQ(InodeOf(opened.fd), Inode(elsewhere + "/deeper"));
  ::close(opened.fd);

  opened = files::OpenTrustedDirectoryBelow(top_, "relative/./deeper/..");
  ASSERT_GE(opened.fd, 0) << opened.fault;
  EXPECT_EQ(InodeOf(opened.fd), Inode(elsewhere));
  ::close(opened.fd);

  struct Fault {
    std::string path, fault;
  };
  const Fault faults[] = {
      {"loop", "Too many levels of symbolic links"},
      {"missing", "No such file or directory"},
      {"elsewhere/missing/deeper", "No such file or directory"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.path);
    opened = files::OpenTrustedDirectoryBelow(top_, f.path);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.fault, f.fault);
  }
}

// From the real `/`: the scratch directory lies below /tmp, which every user
// may write, so its real directories open and a link below it is refused.
TEST_F(TrustedDirectory, FromTheRootEverythingBelowAWorldWritableDirectoryIsUntrusted) {
  struct stat tmp {};
  ASSERT_EQ(::stat("/tmp", &tmp), 0);
  if ((tmp.st_mode & S_IWOTH) == 0) GTEST_SKIP() << "/tmp is not writable by every user here";
  ASSERT_EQ(::mkdir((top_ + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (top_ + "/link").c_str()), 0);

  files::OpenedDirectory opened = files::OpenTrustedDirectory(top_ + "/real");
  ASSERT_GE(opened.fd, 0) << opened.fault;
  EXPECT_EQ(InodeOf(opened.fd), Inode(top_ + "/real"));
  ::close(opened.fd);

  opened = files::OpenTrustedDirectory(top_ + "/link");
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.fault, "not following the symbolic link " + top_ + "/link: another user may change it");

  // A relative name is taken from the current directory's real path.
  const fs::path here = fs::current_path();
  fs::current_path(top_);
  opened = files::OpenTrustedDirectory("real");
  const ino_t relative = opened.fd >= 0 ? InodeOf(opened.fd) : 0;
  if (opened.fd >= 0) ::close(opened.fd);
  fs::current_path(here);
  EXPECT_EQ(relative, Inode(top_ + "/real"));
}

}  // namespace
