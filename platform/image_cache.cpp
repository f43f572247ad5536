/*
 * Loads drive images and caches each result per path together with the file's stat identity
 * (device, inode, size, modification time, or the stat error). Load stats the path and returns the
 * cached result when that identity compares equal; otherwise Read opens the file, checks that it
 * is a regular file within the size limit, reads it whole and parses it as JSON or binary.
 * Failures are cached as well as successes, and each failure is reported on stderr.
 */
#include "platform/image_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

void Fill(const struct stat& st, auto& identity) {
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = st.st_mtim;
  identity.statError = 0;
}

}  // namespace

int SystemOpen(const char* path, int flags) { return ::open(path, flags); }

void ReportDriveFault(const std::string& path, const std::string& text) {
  const std::string line = "corva: " + path + ": " + text + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

ImageLoad ImageCache::Load(const std::string& path, ImageFormat format) {
  Identity now;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    now.statError = errno;
  else
    Fill(st, now);

  const auto known = entries_.find(path);
  // Reuse needs the fresh stat identity to compare equal to the stored one; otherwise the file is
  // read again.
  if (known != entries_.end() && known->second.identity == now) return known->second.load;

  ImageLoad load;
  if (now.statError) {
    load.error = now.statError;
    ReportDriveFault(path, "cannot open the drive image: " + ErrorText(load.error));
  } else {
    load = Read(path, format, now);
  }
  // A failure is stored too, so a path whose identity has not changed is not reported again on the
  // next load.
  entries_[path] = Entry{now, load};
  return load;
}

ImageLoad ImageCache::Read(const std::string& path, ImageFormat format, Identity& identity) {
  const auto fail = [&path](int error, const std::string& text) {
    ReportDriveFault(path, text);
    return ImageLoad{nullptr, error};
  };
  // Non-blocking, so that a FIFO given as an image cannot stall a refresh.
  const int fd = open_(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return fail(error, "cannot open the drive image: " + ErrorText(error));
  }
  struct stat st;
  std::vector<BYTE> bytes;
  int error = 0;
  std::string fault;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    fault = "cannot read the drive image: " + ErrorText(error);
  } else if (Fill(st, identity); S_ISDIR(st.st_mode)) {
    error = EISDIR;
    fault = "is a directory, not a drive image";
  } else if (!S_ISREG(st.st_mode)) {
    error = kMalformedImageError;
    fault = "is not a regular file, so not a drive image";
  } else if (static_cast<std::size_t>(st.st_size) > kLargestImageFile) {
    error = kMalformedImageError;
    fault = "malformed drive image: " + std::to_string(st.st_size) + " bytes, more than any image holds";
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more, to see a file that grew
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        fault = "cannot read the drive image: " + ErrorText(error);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // Trimmed to the bytes actually read, so a file that shrank after fstat is parsed at its real
    // length.
    bytes.resize(got);
  }
  ::close(fd);
  if (error) return fail(error, fault);

  ImageReading reading = format == ImageFormat::Json ? ReadJsonImage(bytes) : ReadBinImage(bytes);
  if (!reading.image) return fail(kMalformedImageError, "malformed drive image: " + reading.fault);
  return ImageLoad{std::make_shared<const DriveImage>(*reading.image), 0};
}

}  // namespace platform
