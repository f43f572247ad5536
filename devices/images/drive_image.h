// Drive images: the three sectors a drive would answer (IDENTIFY, SMART READ DATA,
// SMART READ THRESHOLDS), taken from a file so that a drive can be replayed
// without hardware. Two formats:
//   *.json  smartctl's `-j -a` output; the sectors are synthesised from it
//   *.bin   exactly 1536 bytes: the three sectors as a drive returned them
// The readers work on bytes (files are read by the caller) and never trust them:
// anything the sectors cannot hold makes the image malformed, with a fault text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/smart_ioctl.h"

namespace platform {

using SectorBytes = std::array<BYTE, kSectorSize>;

struct DriveImage {
  SectorBytes identify{};
  SectorBytes data{};        // SMART READ DATA
  SectorBytes thresholds{};  // SMART READ THRESHOLDS
};

// A reader's verdict: the image, or why there is none (one line, no file name).
struct ImageReading {
  std::optional<DriveImage> image;
  std::string fault;
};

inline constexpr std::size_t kBinImageSize = 3 * kSectorSize;
// Larger files are refused before they are read, and larger texts before they
// are parsed: smartctl's output is tens of KB.
inline constexpr std::size_t kLargestImageFile = 1u << 20;
// Containers nested deeper than this are refused while parsing (smartctl's
// documents nest fewer than 10 levels).
inline constexpr std::size_t kDeepestJsonNesting = 16;
// A document of more values is refused while parsing. smartctl's documents hold
// a few thousand (`-x` included); the limit keeps the parsed form of any text
// within about 20 MB, where 1 MiB of small values could otherwise take twice that.
inline constexpr std::size_t kMostJsonValues = 100000;

// Limits of what the sectors can hold.
inline constexpr std::size_t kAttributeSlots = 30;
inline constexpr std::size_t kModelLength = 40;
inline constexpr std::size_t kSerialLength = 20;
inline constexpr std::size_t kFirmwareLength = 8;
inline constexpr std::uint64_t kLargestRaw = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t kLargest28BitCount = 0x0FFFFFFF;

ImageReading ReadJsonImage(std::span<const BYTE> bytes);
ImageReading ReadBinImage(std::span<const BYTE> bytes);

enum class ImageFormat { Json, Bin };

// The image format a path names by its extension (any letter case), or nothing
// for a path that is not an image (a device node).
std::optional<ImageFormat> ImageFormatOf(std::string_view path);

}  // namespace platform
