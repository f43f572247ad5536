// A sysfs tree in a scratch directory, laid out as the kernel's: device numbers
// under dev/{block,char} linking to the device's directory, namespace sizes
// under class/block. Removed with the scope.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corva_test {

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = testing::TempDir() + "corva-sysfs-XXXXXX";
    if (mkdtemp(pattern.data())) root_ = pattern;
    EXPECT_FALSE(root_.empty());
  }
  ~FakeSysfs() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::string& Root() const { return root_; }

  // dev/KIND/M:m -> target ("block" or "char").
  void Link(const std::string& kind, unsigned major, unsigned minor, const std::string& target) const {
    const std::string dir = root_ + "/dev/" + kind;
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(target, dir + "/" + std::to_string(major) + ":" + std::to_string(minor));
  }

  // class/block/NAME/size holding `text`.
  void Size(const std::string& name, const std::string& text) const {
    const std::string dir = root_ + "/class/block/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/size") << text;
  }

  void RemoveSizes() const { std::filesystem::remove_all(root_ + "/class"); }

 private:
  std::string root_;
};

}  // namespace corva_test
