// One write loop for every writer: short writes and interruptions are carried
// on, a refusal or a write that takes nothing fails with a reason.
#include "files/write_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/file_calls.h"

namespace {

// Plays the kernel's write: each call's answer in turn, taking that many bytes.
class ScriptedWrites : public files::FileCalls {
 public:
  struct Answer {
    ssize_t result;  // bytes taken, or -1
    int error = 0;
  };
  std::vector<Answer> answers;
  std::string taken;

  ssize_t Write(int, const void* bytes, std::size_t size) override {
    const Answer a = next_ < answers.size() ? answers[next_++] : Answer{static_cast<ssize_t>(size)};
    if (a.result < 0) {
      errno = a.error;
      return -1;
    }
    const auto n = std::min(static_cast<std::size_t>(a.result), size);
    taken.append(static_cast<const char*>(bytes), n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::size_t next_ = 0;
};

TEST(WriteAll, CarriesOnAfterShortWritesAndSignalsAndFailsWithTheSystemsReason) {
  struct Case {
    const char* what;
    std::vector<ScriptedWrites::Answer> answers;
    bool written;
    int error;          // when not written
    std::string taken;  // what reached the file
  };
  const std::string bytes = "0123456789";
  const Case cases[] = {
      {"all at once", {}, true, 0, bytes},
      {"three bytes at a time", {{3}, {3}, {3}}, true, 0, bytes},
      {"a signal before anything was taken", {{-1, EINTR}, {4}}, true, 0, bytes},
      {"a full disk half way", {{4}, {-1, ENOSPC}}, false, ENOSPC, "0123"},
      {"a write that takes nothing", {{5}, {0}}, false, EIO, "01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedWrites calls;
    calls.answers = c.answers;
    files::ScopedFileCalls use(calls);
    errno = 0;
    EXPECT_EQ(files::WriteAll(7, bytes), c.written);
    if (!c.written) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(calls.taken, c.taken);
  }
}

TEST(WriteAll, WritesToARealDescriptor) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const unsigned char record[] = {1, 0, 2, 0xFF};
  EXPECT_TRUE(files::WriteAll(pipe[1], record, sizeof record));
  ::close(pipe[1]);
  unsigned char back[8] = {};
  EXPECT_EQ(::read(pipe[0], back, sizeof back), 4);
  ::close(pipe[0]);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 4), std::vector<unsigned char>(record, record + 4));
  errno = 0;
  EXPECT_FALSE(files::WriteAll(pipe[1], "x"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
