// What the layer keeps of each drive between refreshes, seen through the
// module's own refreshes of a /sys/block listing in a fake sysfs tree: a
// node's kind and its namespace's size are looked up once, and looked up again
// when a drive appears or vanishes (a new listing) or its node's device number
// changes; the listing itself is read once per refresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "devices/nvme/nvme_io.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/nvme/fake_nvme_transport.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"

namespace {

using corva_test::AdminAnswer;
using corva_test::kOpcodeIdentify;

// Which character device each name under /fakedev opens, as the test sets it:
// the nodes' device numbers are those of /dev/null, /dev/zero, ...
std::map<std::string, std::string> nodes;

int OpenListed(const char* path, int flags) {
  const auto found = nodes.find(path);
  if (found == nodes.end()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(found->second.c_str(), flags);
}

dev_t NumbersOf(const char* node) {
  struct stat st {};
  EXPECT_EQ(::stat(node, &st), 0) << node;
  return st.st_rdev;
}

struct Slot {
  kind::DriveKind source;
  std::int64_t capacity;  // for an NVMe drive: its namespace's size as the layer knows it
};

// One refresh between changes to the tree: the disks /sys/block lists, which
// node each opens, the namespaces' sizes now in sysfs; what the slots show.
struct Step {
  const char* name;
  std::map<std::string, std::string> disks;  // /sys/block name -> the node it opens
  std::map<std::string, std::string> sizes;  // namespace -> its size file's text, written before the refresh
  std::vector<Slot> slots;
};

class NvmeMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /dev/null is controller nvme0, /dev/zero nvme1; /dev/full and
    // /dev/random are no NVMe drives.
    const dev_t null = NumbersOf("/dev/null"), zero = NumbersOf("/dev/zero");
    sys.Link("char", major(null), minor(null), "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0");
    sys.Link("char", major(zero), minor(zero), "../../devices/pci0000:00/0000:00:05.0/nvme/nvme1");
    std::filesystem::create_directories(sys.Path("block"));
    nvme.respond = [](const nvme_admin_cmd& c) {
      if (c.opcode == kOpcodeIdentify) return AdminAnswer{corva_test::IdentifyControllerReply("NVMe", "SN", "FW"), 0};
      return AdminAnswer{corva_test::HealthLogReply(310), 0};
    };
  }
  void TearDown() override { nodes.clear(); }

  devices::LinuxDeviceOptions Options() {
    return {.sysBlock = sys.Path("block"), .sysRoot = sys.Root(), .devDir = "/fakedev", .open = OpenListed};
  }

  void List(const std::map<std::string, std::string>& disks) {
    std::filesystem::remove_all(sys.Path("block"));
    std::filesystem::create_directories(sys.Path("block"));
    nodes.clear();
    for (const auto& [name, node] : disks) {
      std::filesystem::create_directory(sys.Path("block/" + name));
      nodes["/fakedev/" + name] = node;
    }
  }

  corva_test::FakeSysfs sys;
  corva_test::FakeNvmeTransport nvme;
  nvme::ScopedNvmeTransport nvmeGuard{nvme};
  corva_test::FakeSgTransport sg;
  sgio::ScopedSgTransport sgGuard{sg};
  corva_test::RecordedFaults faults;
  corva_test::ScopedDriveMap unset{std::nullopt};
};

TEST_F(NvmeMemoryTest, WhatANodeIsIsLookedUpAgainOnlyWhenTheMapOrItsDeviceNumberChanges) {
  using enum kind::DriveKind;
  const std::map<std::string, std::string> two = {{"nvme0n1", "/dev/null"}, {"sda", "/dev/full"}};
  const std::map<std::string, std::string> three = {
      {"nvme0n1", "/dev/null"}, {"sda", "/dev/full"}, {"sdb", "/dev/random"}};
  const Step steps[] = {
      {"first look", two, {{"nvme0n1", "1000"}, {"nvme1n1", "2000"}}, {{Nvme, 1000}, {Sat, 0}}},
      {"nothing changed: the size is not read again", two, {{"nvme0n1", "3000"}}, {{Nvme, 1000}, {Sat, 0}}},
      {"a drive appears: everything looked up again", three, {}, {{Nvme, 3000}, {Sat, 0}, {Sat, 0}}},
      {"nvme0n1's node has another device number (nvme1's)",
       {{"nvme0n1", "/dev/zero"}, {"sda", "/dev/full"}, {"sdb", "/dev/random"}},
       {{"nvme0n1", "4000"}},
       {{Nvme, 2000}, {Sat, 0}, {Sat, 0}}},
      {"and back: nvme0 looked up again", three, {}, {{Nvme, 4000}, {Sat, 0}, {Sat, 0}}},
      {"a drive vanishes: everything looked up again",
       {{"nvme0n1", "/dev/null"}, {"sdb", "/dev/random"}},
       {{"nvme0n1", "5000"}},
       {{Nvme, 5000}, {Sat, 0}}},
      {"a node that becomes an NVMe drive under the same listing is not noticed before the map changes",
       {{"nvme0n1", "/dev/null"}, {"sdb", "/dev/random"}},
       {},
       {{Nvme, 5000}, {Sat, 0}}},
  };
  devices::LinuxDeviceLayer layer(Options());
  win::ScopedDeviceLayer use(layer);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    List(step.disks);
    for (const auto& [space, size] : step.sizes) sys.Size(space, size + "\n");
    if (std::string(step.name).rfind("a node that becomes", 0) == 0) {
      const dev_t random = NumbersOf("/dev/random");
      sys.Link("char", major(random), minor(random), "../../devices/pci0000:00/0000:00:06.0/nvme/nvme2");
    }
    smart_drv::ReadSmartData();
    for (unsigned slot = 0; slot < 4; ++slot) {
      SCOPED_TRACE(slot);
      const Slot want = slot < step.slots.size() ? step.slots[slot] : Slot{None, 0};
      EXPECT_EQ(layer.SourceOf(slot), want.source);
      if (want.source == Nvme) {
        EXPECT_EQ(smart_drv::DriveInfo[slot].Capacity, want.capacity);
      }
    }
  }
}

TEST_F(NvmeMemoryTest, TheListingIsReadOncePerRefresh) {
  List({{"sda", "/dev/full"}, {"sdb", "/dev/random"}, {"sdc", "/dev/full"}});
  devices::LinuxDeviceLayer layer(Options());
  // A refresh opens its slots in rising order; a disk that vanishes from the
  // listing meanwhile is still opened by this refresh, the next one no longer
  // sees it.
  for (int refresh = 0; refresh < 2; ++refresh) {
    SCOPED_TRACE(refresh);
    std::vector<win::HANDLE> handles;
    for (unsigned slot = 0; slot < 3; ++slot) {
      handles.push_back(layer.CreateFile(u"\\\\.\\PhysicalDrive" + std::u16string(1, u'0' + slot), win::GENERIC_READ, 0,
                                         win::OPEN_EXISTING, 0));
      if (slot == 0) std::filesystem::remove(sys.Path(refresh == 0 ? "block/sdb" : "block/sda"));
    }
    for (win::HANDLE h : handles) layer.CloseHandle(h);
    EXPECT_NE(handles[0], win::INVALID_HANDLE_VALUE);
    EXPECT_NE(handles[1], win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(handles[2] != win::INVALID_HANDLE_VALUE, refresh == 0);
    EXPECT_EQ(layer.DeviceOf(1), refresh == 0 ? "/fakedev/sdb" : "/fakedev/sdc");
  }
  // Slot numbers need not start at 0: any slot not above the last one asked
  // begins a refresh.
  std::filesystem::create_directory(sys.Path("block/sdd"));
  nodes["/fakedev/sdd"] = "/dev/full";
  const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive1", win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
  layer.CloseHandle(h);
  EXPECT_EQ(layer.DeviceOf(1), "/fakedev/sdd");
}

}  // namespace
