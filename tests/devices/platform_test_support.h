// Small helpers of the device-layer tests: a scratch directory, the drive map
// variable set for one scope, files as bytes, and the lines written to stderr.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "devices/drive_map.h"
#include "tests/support/scoped_variable.h"

namespace corva_test {

// mkdtemp replaces XXXXXX in the buffer in place; if it fails, path_ stays empty and the test is
// marked failed, and the destructor removes the whole tree, ignoring errors.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = testing::TempDir() + "corva-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Joins with "/" into a plain string, so dir / "dev/sdz" can go straight to WriteFile or open.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns the file as raw bytes; a file that cannot be opened yields an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Splits on '\n' without keeping it; a final newline adds no empty line, e.g. "a\nb\n" gives
// {"a","b"}, "a\n\nb" keeps the empty middle line, and "" gives none.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// CORVA_SAMPLES_DIR must be defined when this header is compiled.
inline std::string SamplePath(const std::string& name) { return std::string(CORVA_SAMPLES_DIR) + "/" + name; }

}  // namespace corva_test
