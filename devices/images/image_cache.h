// Drive images read once per file content. A refresh opens every drive afresh,
// so the cache keeps each image (or the fault that makes it unusable) under its
// path and file identity; an unchanged file is neither read nor parsed again,
// and its fault is reported once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/images/drive_image.h"
#include "devices/kind/node_open.h"

namespace images {

// The bytes of an image file, or why there are none: `error` errno-style and
// `fault` the text of its line (no file name).
struct ImageFile {
  std::vector<win::BYTE> bytes;
  int error = 0;
  std::string fault;
  std::optional<struct stat> status;  // of the opened file, when it could be looked at
};

// Reads an image file as every reader of images must: opened without blocking
// (a FIFO cannot stall the caller), only a regular file (a directory gives
// EISDIR, a device or FIFO kMalformedImageError), at most kLargestImageFile
// bytes (kMalformedImageError).
ImageFile ReadImageFile(const std::string& path, kind::OpenFunction open = kind::SystemOpen);

struct ImageLoad {
  std::shared_ptr<const sectors::DriveSectors> image;  // null when the image cannot be used
  int error = 0;                                       // errno-style reason when null
};

// The errno of an image that is there but malformed.
inline constexpr int kMalformedImageError = EINVAL;

class ImageCache {
 public:
  explicit ImageCache(kind::OpenFunction open = kind::SystemOpen) : open_(open) {}

  // The image in `path`. A missing or unreadable file gives its open error; a
  // directory EISDIR; anything else that is not a well-formed image of `format`
  // kMalformedImageError. Each fault is reported once for the same file content.
  ImageLoad Load(const std::string& path, ImageFormat format);

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // A rewrite may keep size and mtime (touch -r, a copy that keeps times); it
    // cannot set the change time back.
    timespec changed{};
    int statError = 0;  // the file could not even be looked at
    bool operator==(const Identity& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
             changed.tv_nsec == o.changed.tv_nsec && statError == o.statError;
    }
  };
  struct Entry {
    Identity identity;
    ImageLoad load;
  };

  ImageLoad Read(const std::string& path, ImageFormat format, Identity& identity);

  kind::OpenFunction open_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace images
