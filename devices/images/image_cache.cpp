/*
 * Loads drive images through a cache keyed by path and file identity, so that an unchanged file is
 * neither read nor parsed again and its fault is not reported again. Load stats the path and
 * returns the stored result when device, inode, size, both timestamps and stat error all match.
 * Otherwise Read opens the file through the injected open function, refreshes the identity from
 * the opened file's fstat, and parses JSON or binary bytes. The new result, success or failure,
 * replaces the path's entry.
 */
#include "devices/images/image_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/faults/fault_reporter.h"

namespace images {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Copies the fields Identity compares and clears statError, so a file that failed to stat before
// and now succeeds no longer matches.
void Fill(const struct stat& st, auto& identity) {
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified = st.st_mtim;
  identity.changed = st.st_ctim;
  identity.statError = 0;
}

}  // namespace

ImageLoad ImageCache::Load(const std::string& path, ImageFormat format) {
  Identity now;
  struct stat st;
  // A stat that keeps failing with the same errno gives an equal Identity each time, so the cached
  // error is returned and not reported again.
  if (::stat(path.c_str(), &st) != 0)
    now.statError = errno;
  else
    Fill(st, now);

  const auto known = entries_.find(path);
  if (known != entries_.end() && known->second.identity == now) return known->second.load;

  ImageLoad load;
  if (now.statError) {
    load.error = now.statError;
    faults::ReportDriveFault(path, "cannot open the drive image: " + ErrorText(load.error));
  } else {
    // Read overwrites `now` with the opened file's fstat, so the stored identity is that of the
    // bytes actually parsed, even if the file changed after the stat.
    load = Read(path, format, now);
  }
  entries_[path] = Entry{now, load};
  return load;
}

ImageFile ReadImageFile(const std::string& path, kind::OpenFunction open) {
  ImageFile file;
  // Non-blocking, so that a FIFO given as an image cannot stall the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    file.fault = "cannot open the drive image: " + ErrorText(file.error);
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    file.error = errno;
    file.fault = "cannot read the drive image: " + ErrorText(file.error);
  } else if (file.status = st; S_ISDIR(st.st_mode)) {
    file.error = EISDIR;
    file.fault = "is a directory, not a drive image";
  } else if (!S_ISREG(st.st_mode)) {
    file.error = kMalformedImageError;
    file.fault = "is not a regular file, so not a drive image";
  } else if (static_cast<std::uintmax_t>(st.st_size) > kLargestImageFile) {
    file.error = kMalformedImageError;
    file.fault = "malformed drive image: " + std::to_string(st.st_size) + " bytes, more than any image holds";
  } else {
    // One byte more than fstat said, to see a file that grew since; so never
    // more than one byte past the largest image, whatever the file does.
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    // Stops at end of file or a full buffer: a 512-byte file gets a 513-byte buffer, reads 512,
    // then 0, and `got` is 512.
    while (got < file.bytes.size()) {
      const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        file.error = errno;
        file.fault = "cannot read the drive image: " + ErrorText(file.error);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // After a read error no partial bytes are returned.
    file.bytes.resize(file.error ? 0 : got);
  }
  ::close(fd);
  return file;
}

ImageLoad ImageCache::Read(const std::string& path, ImageFormat format, Identity& identity) {
  const ImageFile file = ReadImageFile(path, open_);
  // When fstat failed, the identity from the earlier stat stays.
  if (file.status) Fill(*file.status, identity);
  if (file.error) {
    faults::ReportDriveFault(path, file.fault);
    return ImageLoad{nullptr, file.error};
  }
  sectors::SectorsReading reading = format == ImageFormat::Json ? ReadJsonImage(file.bytes) : ReadBinImage(file.bytes);
  if (!reading.image) {
    faults::ReportDriveFault(path, "malformed drive image: " + reading.fault);
    return ImageLoad{nullptr, kMalformedImageError};
  }
  // Copies the parsed image into a shared const object that every holder of the load can keep.
  return ImageLoad{std::make_shared<const sectors::DriveSectors>(*reading.image), 0};
}

}  // namespace images
