// Drive images: the three sectors a drive would answer (IDENTIFY, SMART READ DATA,
// SMART READ THRESHOLDS), taken from a file so that a drive can be replayed
// without hardware. Two formats:
//   *.json  smartctl's `-j -a` output of an ATA or an NVMe drive; the sectors are
//           synthesised from it
//   *.bin   exactly 1536 bytes: the three sectors as a drive returned them
// The readers work on bytes (files are read by the caller) and never trust them:
// anything the sectors cannot hold makes the image malformed, with a fault text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "devices/sectors/drive_sectors.h"

namespace images {

inline constexpr std::size_t kBinImageSize = 3 * win::kSectorSize;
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

sectors::SectorsReading ReadJsonImage(std::span<const win::BYTE> bytes);
sectors::SectorsReading ReadBinImage(std::span<const win::BYTE> bytes);

// The two formats of a drive image; None: the path is no image (a device node).
enum class ImageFormat { None, Json, Bin };

// What a path names by its extension (any letter case): a .json or .bin image,
// else (None) a device node.
ImageFormat ImageFormatOf(std::string_view path);

}  // namespace images
