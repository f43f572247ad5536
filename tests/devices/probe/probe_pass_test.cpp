// One probe run per pass over the drive map: the module's refresh of four
// drives the user may not open runs the probe once, for all four, and is
// served from its records; a program walking a larger map four drives at a
// time runs it once for the whole walk; the next refresh runs it again and
// never sees the last one's records. The probe is a shell script that notes
// each run's names and answers with the records the test wrote for exactly
// those names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/devices_test_support.h"
#include "tests/devices/probe/probe_records.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"

namespace {

using corva_test::RecordedFaults;
using corva_test::ScratchDir;

// Nodes are refused; image files open.
int Refused(const char* path, int flags) {
  if (std::string(path).find("/dev/") == std::string::npos) return ::open(path, flags);
  errno = EACCES;
  return -1;
}

// Disks listed in a fake /sys/block whose nodes the user may not open, the
// drive map naming `entries` (a disk's name, or a path as it stands), and the
// probe.
class PassFixture {
 public:
  PassFixture(const std::vector<std::string>& disks, const std::vector<std::string>& entries) {
    std::filesystem::create_directories(dir_ / "dev");
    std::filesystem::create_directories(dir_ / "sys");
    std::filesystem::create_directories(dir_ / "records");
    for (const std::string& disk : disks) {
      std::filesystem::create_directories(dir_ / ("block/" + disk));
      corva_test::WriteFile(dir_ / ("dev/" + disk), "");
    }
    std::string map;
    for (const std::string& entry : entries)
      map += (map.empty() ? "" : ":") + (entry.find('/') == std::string::npos ? dir_ / ("dev/" + entry) : entry);
    map_.emplace(map);
    corva_test::WriteFile(dir_ / "probe",
                          "#!/bin/sh\nd=\"${0%/*}\"\necho \"$*\" >>\"$d/runs\"\n"
                          "exec cat \"$d/records/$*\"\n");
    ::chmod((dir_ / "probe").c_str(), 0755);
    options_ = {.sysBlock = dir_ / "block",
                .sysRoot = dir_ / "sys",
                .devDir = dir_ / "dev",
                .probe = dir_ / "probe",
                .probeTimeout = std::chrono::seconds(10),
                .open = Refused};
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const devices::LinuxDeviceOptions& Options() const { return options_; }

  // What a run given `names` answers: a record for each, its model `tag` and
  // the name.
  void Answer(const std::vector<std::string>& names, const std::string& tag) const {
    std::string bytes, joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
      probe::Record record = corva_test::AtaRecord();
      const corva_test::Sector identify = corva_test::IdentifySector(tag + " " + names[i], "S", "F", 1000000);
      std::copy(identify.begin(), identify.end(), record.identify.begin());
      record =
          corva_test::Named(record, names[i], static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(names.size()));
      const std::vector<std::uint8_t> one = corva_test::Bytes(record);
      bytes.append(one.begin(), one.end());
      joined += (i ? " " : "") + names[i];
    }
    corva_test::WriteFile(dir_ / ("records/" + joined), bytes);
  }

  // The names of each run so far.
  std::vector<std::string> Runs() const { return corva_test::Lines(corva_test::ReadFile(dir_ / "runs")); }

 private:
  ScratchDir dir_;
  std::optional<corva_test::ScopedDriveMap> map_;
  devices::LinuxDeviceOptions options_;
};

std::string Model(int slot) {
  const std::u16string& model = smart_drv::DriveInfo[slot].Model;
  std::string text(model.begin(), model.end());
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The models the module read, slot by slot ("" for a slot that did not open).
std::vector<std::string> Refresh(devices::LinuxDeviceLayer& layer, unsigned first = 0) {
  layer.ShowDrivesFrom(first);
  smart_drv::ReadSmartData();
  std::vector<std::string> models;
  for (int slot = 0; slot < smart_drv::kSlotCount; ++slot)
    models.push_back(smart_drv::DriveHandles[slot] == win::INVALID_HANDLE_VALUE ? "" : Model(slot));
  return models;
}

using Strings = std::vector<std::string>;

// Four drives refused: one run for the four, each served from its record; the
// next refresh runs the probe again and shows what that run read.
TEST(ProbePass, ARefreshOfFourRefusedDrivesRunsTheProbeOnceAndTheNextRefreshAgain) {
  RecordedFaults faults;
  const Strings disks{"sda", "sdb", "sdc", "sdd"};
  PassFixture fixture(disks, disks);
  fixture.Answer(disks, "FIRST");
  devices::LinuxDeviceLayer layer(fixture.Options());
  win::ScopedDeviceLayer use(layer);

  EXPECT_EQ(Refresh(layer), (Strings{"FIRST sda", "FIRST sdb", "FIRST sdc", "FIRST sdd"}));
  EXPECT_EQ(fixture.Runs(), Strings{"sda sdb sdc sdd"});
  for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(layer.SourceOf(n), kind::DriveKind::Sat) << n;

  fixture.Answer(disks, "SECOND");
  EXPECT_EQ(Refresh(layer), (Strings{"SECOND sda", "SECOND sdb", "SECOND sdc", "SECOND sdd"}));
  EXPECT_EQ(fixture.Runs(), (Strings{"sda sdb sdc sdd", "sda sdb sdc sdd"}));
  EXPECT_EQ(faults.Take(), Strings{});
}

// corvadump's walk over six drives, four at a time: one run for all six, the
// second group served from it; the next walk runs the probe again.
TEST(ProbePass, AWalkOverTheMapFourAtATimeRunsTheProbeOnceForTheWholeMap) {
  RecordedFaults faults;
  const Strings disks{"sda", "sdb", "sdc", "sdd", "sde", "sdf"};
  PassFixture fixture(disks, disks);
  fixture.Answer(disks, "WALK");
  devices::LinuxDeviceLayer layer(fixture.Options());
  win::ScopedDeviceLayer use(layer);

  EXPECT_EQ(Refresh(layer, 0), (Strings{"WALK sda", "WALK sdb", "WALK sdc", "WALK sdd"}));
  EXPECT_EQ(Refresh(layer, 4), (Strings{"WALK sde", "WALK sdf", "", ""}));
  EXPECT_EQ(fixture.Runs(), Strings{"sda sdb sdc sdd sde sdf"});

  fixture.Answer(disks, "AGAIN");
  EXPECT_EQ(Refresh(layer, 0), (Strings{"AGAIN sda", "AGAIN sdb", "AGAIN sdc", "AGAIN sdd"}));
  EXPECT_EQ(Refresh(layer, 4), (Strings{"AGAIN sde", "AGAIN sdf", "", ""}));
  EXPECT_EQ(fixture.Runs(), (Strings{"sda sdb sdc sdd sde sdf", "sda sdb sdc sdd sde sdf"}));
  EXPECT_EQ(faults.Take(), Strings{});
}

// A program that shows the first four drives of six (Corvista, Corvalog):
// the first refresh does not know how far it reads and asks for all six;
// from then on only the four it reads are asked for. A group shown again
// (the same first drive) is a new refresh.
TEST(ProbePass, AProgramThatReadsFourDrivesOfSixIsAskedOnlyForThoseFromItsSecondRefresh) {
  RecordedFaults faults;
  const Strings disks{"sda", "sdb", "sdc", "sdd", "sde", "sdf"};
  PassFixture fixture(disks, disks);
  fixture.Answer(disks, "ALL");
  fixture.Answer({"sda", "sdb", "sdc", "sdd"}, "FOUR");
  devices::LinuxDeviceLayer layer(fixture.Options());
  win::ScopedDeviceLayer use(layer);

  EXPECT_EQ(Refresh(layer), (Strings{"ALL sda", "ALL sdb", "ALL sdc", "ALL sdd"}));
  EXPECT_EQ(Refresh(layer), (Strings{"FOUR sda", "FOUR sdb", "FOUR sdc", "FOUR sdd"}));
  EXPECT_EQ(Refresh(layer), (Strings{"FOUR sda", "FOUR sdb", "FOUR sdc", "FOUR sdd"}));
  EXPECT_EQ(fixture.Runs(), (Strings{"sda sdb sdc sdd sde sdf", "sda sdb sdc sdd", "sda sdb sdc sdd"}));
  EXPECT_EQ(faults.Take(), Strings{});
}

// Only the drives the layer cannot read itself are asked for: an image is
// read in-process, a second entry for a disk already asked for (a link to
// its node) is served from the same record.
TEST(ProbePass, ImagesAreNotAskedForAndADiskNamedTwiceIsAskedForOnce) {
  RecordedFaults faults;
  const std::string image = corva_test::SamplePath("corsair-force_3_ssd-5.02.json");
  PassFixture fixture({"sda", "sdb", "sdc"}, {"sda", image, "sdb", "link"});
  std::filesystem::create_symlink(fixture / "dev/sdb", fixture / "dev/link");
  fixture.Answer({"sda", "sdb"}, "MIXED");
  const std::string mapped = fixture / "dev/link";
  devices::LinuxDeviceLayer layer(fixture.Options());
  win::ScopedDeviceLayer use(layer);

  const Strings models = Refresh(layer);
  EXPECT_EQ(models[0], "MIXED sda");
  EXPECT_EQ(layer.SourceOf(1), kind::DriveKind::Image);
  EXPECT_EQ(models[2], "MIXED sdb");
  EXPECT_EQ(models[3], "MIXED sdb");
  EXPECT_EQ(fixture.Runs(), Strings{"sda sdb"});
  EXPECT_EQ(faults.Take(), Strings{});
}

// A run that fails fails every drive it was for, each told once, and is not
// run again for the others in the same refresh; the next refresh tries again.
TEST(ProbePass, AFailedRunIsToldForEachOfItsDrivesAndNotRepeatedWithinTheRefresh) {
  RecordedFaults faults;
  const Strings disks{"sda", "sdb", "sdc", "sdd"};
  PassFixture fixture(disks, disks);  // no records: the probe exits with 1
  devices::LinuxDeviceLayer layer(fixture.Options());
  win::ScopedDeviceLayer use(layer);

  EXPECT_EQ(Refresh(layer), (Strings{"", "", "", ""}));
  EXPECT_EQ(fixture.Runs(), Strings{"sda sdb sdc sdd"});
  Strings expected;
  for (const std::string& disk : disks) {
    const std::string prefix = corva_test::Prefix() + fixture / ("dev/" + disk) + ": ";
    expected.push_back(prefix + "the probe failed (exit status 1): it could not write its record");
    expected.push_back(prefix + "cannot open the drive: Permission denied");
  }
  EXPECT_EQ(faults.Take(), expected);

  fixture.Answer(disks, "LATER");
  EXPECT_EQ(Refresh(layer), (Strings{"LATER sda", "LATER sdb", "LATER sdc", "LATER sdd"}));
  EXPECT_EQ(fixture.Runs().size(), 2u);
}

}  // namespace
