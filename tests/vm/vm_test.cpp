// Real drives behind a real kernel: one throw-away QEMU guest (tests/vm/satavm)
// with three SATA drives of distinct identity, one of them 2 TB, behind the
// guest kernel's libata. In that one guest corvadump reads them through
// /dev/disk/by-port/N, smartctl reads them too, and corvadump runs once more
// as an unprivileged user; the comparison happens here, on the host.
//
// Skipped only where no guest can be had (satavm cannot set itself up: not a
// Debian 12 x86-64 host, or packages missing and no root); never in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/probe/probe_record.h"
#include "guest.h"

namespace {

using namespace corva::vm;
using probe::Record;
using Json = nlohmann::json;

struct Disk {
  std::string model, serial, firmware, size;
};

// Full-width fields (40, 20 and 8 characters), an odd-length model, and a disk
// beyond the 28-bit limit.
const Disk kDisks[] = {
    {"CORVA ODD MODEL", "SN-A1", "FWA", "64M"},
    {"CORVA FULL WIDTH MODEL NUMBER 0123456789", "SN0123456789ABCDEFGH", "FW-12345", "64M"},
    {"CORVA BIG DISK", "BIG-SN-3", "2T.0", "2T"},
};
constexpr int kDiskCount = 3;

// Two NVMe controllers of one namespace each; QEMU sets their model and
// firmware itself. The second reports a critical warning.
struct Nvme {
  std::string serial, size, properties;
};
const Nvme kNvmes[] = {{"CORVA-NVME-ONE", "64M", ""}, {"CORVA-NVME-TWO", "128M", "smart_critical_warning=2"}};
constexpr int kNvmeCount = 2;

// The probe's file capabilities tried one set at a time, and what each drive
// family then gets: its node opened or not, its commands answered or refused
// with which errno.
struct CapabilityCase {
  std::string caps;
  bool opens;
  int sataError, nvmeError;  // 0: every command answered
};
const CapabilityCase kCapabilityCases[] = {
    {"none", false, 0, 0},
    {"cap_sys_rawio,cap_sys_admin", false, 0, 0},
    {"cap_dac_read_search", true, EPERM, EACCES},
    {"cap_dac_read_search,cap_sys_rawio", true, 0, EACCES},
    {"cap_dac_read_search,cap_sys_admin", true, EPERM, 0},
    {"cap_dac_read_search,cap_sys_rawio,cap_sys_admin", true, 0, 0},
};

// The record's bytes up to the end of its outcomes: kind, fault and results.
constexpr std::size_t kRecordHead = offsetof(Record, results) + sizeof(Record::results);

std::string CapabilitySets() {
  std::string sets;
  for (const CapabilityCase& c : kCapabilityCases) sets += c.caps + " ";
  return sets;
}

// The guest's work, in one boot. Device nodes are root-only in the guest;
// for the unprivileged run they are opened up, so that the open succeeds and
// SG_IO itself is what the kernel refuses.
std::string GuestScript(const std::string& corvadump, const std::string& probe) {
  std::ostringstream s;
  s << "M='" << kMark << "'\n"
    << "C='" << corvadump << "'\n"
    << "P='" << probe << "'\n"
    << "export CORVA_DRIVES=/dev/disk/by-port/0:/dev/disk/by-port/1:/dev/disk/by-port/2\n"
    << "echo \"${M}corvadump\"; \"$C\" --json 2>/tmp/corvadump.err; echo \"${M}corvadump-status $?\"\n"
    << "echo \"${M}corvadump-stderr\"; cat /tmp/corvadump.err\n"
    << "for n in 0 1 2; do\n"
    << "  echo \"${M}smartctl $n\"; smartctl -j -a /dev/disk/by-port/$n\n"
    << "  echo \"${M}identify $n\"; smartctl --identify /dev/disk/by-port/$n | grep -A1 -E '^ *(60-61|100-103) '\n"
    << "done\n"
    << "export N=/dev/nvme0n1:/dev/nvme1n1\n"
    << "echo \"${M}nvme\"; CORVA_DRIVES=$N \"$C\" --json 2>/tmp/nvme.err; echo \"${M}nvme-status $?\"\n"
    << "echo \"${M}nvme-stderr\"; cat /tmp/nvme.err\n"
    << "for n in 0 1; do echo \"${M}smartctl-nvme $n\"; smartctl -j -a /dev/nvme${n}n1; done\n"
    << "chmod 0644 /dev/sd?\n"
    << "echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group\n"
    << "echo \"${M}unprivileged\"; su -s /bin/sh nobody -c \"'$C' --json\" 2>/tmp/unprivileged.err\n"
    << "echo \"${M}unprivileged-stderr\"; cat /tmp/unprivileged.err\n"
    << "echo \"${M}unprivileged-nvme\"; su -s /bin/sh nobody -c \"CORVA_DRIVES=$N '$C' --json\" 2>/tmp/unvme.err\n"
    << "echo \"${M}unprivileged-nvme-stderr\"; cat /tmp/unvme.err\n"
    // The probe beside corvadump, with its capabilities: the same user now gets full SMART data.
    << "cp \"$P\" \"$(dirname \"$C\")/corva-probe\"\n"
    << "setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin+ep \"$(dirname \"$C\")/corva-probe\"\n"
    << "echo \"${M}probe-sata\"; su -s /bin/sh nobody -c \"'$C' --json\" 2>/tmp/psata.err\n"
    << "echo \"${M}probe-sata-stderr\"; cat /tmp/psata.err\n"
    << "echo \"${M}probe-nvme\"; su -s /bin/sh nobody -c \"CORVA_DRIVES=$N '$C' --json\" 2>/tmp/pnvme.err\n"
    << "echo \"${M}probe-nvme-stderr\"; cat /tmp/pnvme.err\n"
    // One probe run per refresh: the user's refresh of four drives (three
    // SATA disks whose SG_IO is refused, an NVMe namespace whose node is
    // root's), and a walk over the whole map (five drives, two groups). Each
    // start of the probe is noted by a stand-in beside corvadump that execs
    // the real probe (which gains its capabilities as before); strace cannot
    // count them here, since the sanitizers' leak check of the debug build
    // fails under ptrace.
    << "D=$(dirname \"$C\"); mv \"$D/corva-probe\" \"$D/corva-probe.real\"\n"
    << "printf '#!/bin/sh\\necho \"$*\" >>/tmp/probe-starts\\nexec %s.real \"$@\"\\n' \"$D/corva-probe\" "
       ">\"$D/corva-probe\"; chmod 755 \"$D/corva-probe\"\n"
    << "for run in four map; do\n"
    << "  : >/tmp/probe-starts; chmod 666 /tmp/probe-starts\n"
    << "  if [ $run = four ]; then "
       "map='export CORVA_DRIVES=/dev/disk/by-port/0:/dev/disk/by-port/1:/dev/disk/by-port/2:/dev/nvme0n1'; "
       "else map='unset CORVA_DRIVES'; fi\n"
    << "  echo \"${M}probe-once-$run\"; su -s /bin/sh nobody -c \"$map; '$C' --json\" 2>/dev/null\n"
    << "  echo \"${M}probe-once-$run-starts\"; cat /tmp/probe-starts\n"
    << "done\n"
    << "mv \"$D/corva-probe.real\" \"$D/corva-probe\"\n"
    // A root-only file named as a drive: nothing of it reaches the user.
    << "smartctl -j -a /dev/disk/by-port/0 >/tmp/secret.json; chmod 0600 /tmp/secret.json\n"
    << "echo \"${M}probe-secret\"; su -s /bin/sh nobody -c \"CORVA_DRIVES=/tmp/secret.json '$C' --json\" "
       "2>/tmp/psecret.err\n"
    << "echo \"${M}probe-secret-stderr\"; cat /tmp/psecret.err\n"
    // SMART switched off by root, a user's refresh through the probe, and
    // root's reading of the attributes before, after, and once switched on
    // again (which shows the reading can tell).
    << "smartctl -s off /dev/disk/by-port/0 >/dev/null\n"
    << "echo \"${M}smart-off-before\"; smartctl -j -A /dev/disk/by-port/0\n"
    << "echo \"${M}smart-off-user\"; su -s /bin/sh nobody -c \"CORVA_DRIVES=/dev/disk/by-port/0 '$C' --json\" "
       "2>/tmp/psoff.err\n"
    << "echo \"${M}smart-off-user-stderr\"; cat /tmp/psoff.err\n"
    << "echo \"${M}smart-off-after\"; smartctl -j -A /dev/disk/by-port/0\n"
    << "smartctl -s on /dev/disk/by-port/0 >/dev/null\n"
    << "echo \"${M}smart-on-again\"; smartctl -j -A /dev/disk/by-port/0\n"
    // Which capability each kernel path needs: the probe alone, run by the
    // user, on root-only nodes, with each set; its record up to its outcomes.
    << "chmod 0600 /dev/sda /dev/nvme0n1; cp \"$P\" /tmp/corva-probe\n"
    << "for caps in " << CapabilitySets() << "; do\n"
    << "  if [ \"$caps\" = none ]; then setcap -r /tmp/corva-probe 2>/dev/null; "
       "else setcap \"$caps+ep\" /tmp/corva-probe; fi\n"
    << "  for d in sda nvme0n1; do\n"
    << "    su -s /bin/sh nobody -c \"/tmp/corva-probe $d\" >/tmp/record 2>/dev/null\n"
    << "    echo \"${M}caps $caps $d $?\"; od -An -tu1 -v -N" << kRecordHead << " /tmp/record\n"
    << "  done\n"
    << "done\n"
    << "echo \"${M}end\"\n";
  return s.str();
}

class GuestDrives : public ::testing::Test {
 protected:
  static inline std::string skip, failure, transcript;
  static inline std::map<std::string, std::string> sections;
  static inline Json corvadump, unprivileged, nvme, unprivilegedNvme, probeSata, probeNvme, probeSecret, probeOnceFour,
      probeOnceMap;
  static inline Json smartctl[kDiskCount], smartctlNvme[kNvmeCount];

  static void SetUpTestSuite() {
    const std::string satavm = Env("CORVA_SATAVM"), program = Env("CORVA_CORVADUMP"), probe = Env("CORVA_PROBE");
    if (satavm.empty() || program.empty() || probe.empty()) {
      failure =
          "CORVA_SATAVM, CORVA_CORVADUMP and CORVA_PROBE must name tests/vm/satavm, corvadump and corva-probe (ctest "
          "sets them)";
      return;
    }
    if (const std::string why = SetUpSatavm(satavm); !why.empty()) {
      (MaySkipWithoutGuest() ? skip : failure) = why;
      return;
    }
    std::vector<std::string> args = {"bash", satavm, "-q", "--timeout", "600"};
    for (const Disk& d : kDisks)
      args.insert(args.end(), {"--disk", d.model + ":" + d.serial + ":" + d.firmware + ":" + d.size});
    for (const Nvme& n : kNvmes)
      args.insert(args.end(), {"--nvme", n.serial + ":" + n.size + (n.properties.empty() ? "" : ":" + n.properties)});
    args.insert(args.end(), {"--bin", program, "--bin", probe, "--bin", "smartctl", "--bin", "setcap", "--bin", "od",
                             "--", GuestScript(program, probe)});
    GuestRun run = RunGuest(args);
    transcript = std::move(run.transcript);
    sections = std::move(run.sections);
    failure = std::move(run.failure);
    if (!failure.empty()) return;
    try {
      corvadump = Json::parse(sections["corvadump"]);
      unprivileged = Json::parse(sections["unprivileged"]);
      for (int n = 0; n < kDiskCount; ++n) smartctl[n] = Json::parse(sections["smartctl " + std::to_string(n)]);
      nvme = Json::parse(sections["nvme"]);
      unprivilegedNvme = Json::parse(sections["unprivileged-nvme"]);
      probeSata = Json::parse(sections["probe-sata"]);
      probeNvme = Json::parse(sections["probe-nvme"]);
      probeSecret = Json::parse(sections["probe-secret"]);
      probeOnceFour = Json::parse(sections["probe-once-four"]);
      probeOnceMap = Json::parse(sections["probe-once-map"]);
      for (int n = 0; n < kNvmeCount; ++n)
        smartctlNvme[n] = Json::parse(sections["smartctl-nvme " + std::to_string(n)]);
    } catch (const std::exception& e) {
      failure = std::string("unreadable output: ") + e.what() + "\n" + transcript;
    }
  }

  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(failure.empty()) << failure;
  }

  static const Json& Slot(const Json& dump, int n) { return dump.at("slots").at(n); }

  // smartctl's view of the NVMe namespace in slot n of the NVMe runs.
  static const Json& SmartctlNvme(int n) { return smartctlNvme[n]; }

  // The attribute of `id` in a slot, or null.
  static const Json* Attribute(const Json& slot, int id) {
    for (const Json& a : slot.at("attributes"))
      if (a.at("id") == id) return &a;
    return nullptr;
  }
};

TEST_F(GuestDrives, EveryDriveOpensAndReadsWithoutAWord) {
  EXPECT_TRUE(sections.count("corvadump-status 0")) << transcript;
  EXPECT_EQ(sections["corvadump-stderr"], "") << "stderr of a clean run";
  for (int n = 0; n < kDiskCount; ++n) EXPECT_TRUE(Slot(corvadump, n).at("opened").get<bool>()) << n;
  EXPECT_FALSE(Slot(corvadump, 3).at("opened").get<bool>());
}

TEST_F(GuestDrives, IdentityAgreesWithSmartctl) {
  for (int n = 0; n < kDiskCount; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    const Json& ours = Slot(corvadump, n);
    const Json& theirs = smartctl[n];
    EXPECT_EQ(RightTrimmed(ours.at("model")), theirs.at("model_name").get<std::string>());
    EXPECT_EQ(RightTrimmed(ours.at("serial")), theirs.at("serial_number").get<std::string>());
    EXPECT_EQ(RightTrimmed(ours.at("firmware")), theirs.at("firmware_version").get<std::string>());
    // And both agree with what the drive was given.
    EXPECT_EQ(theirs.at("model_name"), kDisks[n].model);
    EXPECT_EQ(theirs.at("serial_number"), kDisks[n].serial);
    EXPECT_EQ(theirs.at("firmware_version"), kDisks[n].firmware);
  }
}

// IDENTIFY words 60-61 and 100-103 as smartctl --identify prints them.
std::optional<std::uint64_t> IdentifyCount(const std::string& text, const std::string& words) {
  const std::regex line("^ *" + words + " +\\. +0x[0-9a-f:]+ +\\(([0-9]+)\\)$");
  std::istringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l))
    if (std::regex_match(l, m, line)) return std::stoull(m[1]);
  return std::nullopt;
}

TEST_F(GuestDrives, CapacityAndAddressingAgreeWithSmartctl) {
  int seen48 = 0;
  for (int n = 0; n < kDiskCount; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    const Json& ours = Slot(corvadump, n);
    const std::string identify = sections["identify " + std::to_string(n)];
    const auto count28 = IdentifyCount(identify, "60-61"), count48 = IdentifyCount(identify, "100-103");
    ASSERT_TRUE(count28 && count48) << identify;
    const bool lba48 = *count28 == 0x0FFFFFFF;
    seen48 += lba48;
    EXPECT_EQ(ours.at("lba_mode").get<int>(), lba48 ? 48 : 28);
    EXPECT_EQ(ours.at("capacity").get<std::uint64_t>(), lba48 ? (*count48 & 0xFFFFFFFFFFFFull) : *count28);
    EXPECT_EQ(ours.at("capacity").get<std::uint64_t>(),
              smartctl[n].at("user_capacity").at("blocks").get<std::uint64_t>());
  }
  EXPECT_EQ(seen48, 1) << "the 2 TB drive, and only it, needs 48-bit addressing";
}

TEST_F(GuestDrives, EveryAttributeAgreesWithSmartctl) {
  for (int n = 0; n < kDiskCount; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    const Json& ours = Slot(corvadump, n).at("attributes");
    const Json& theirs = smartctl[n].at("ata_smart_attributes").at("table");
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 0u);
    EXPECT_EQ(Slot(corvadump, n).at("attribute_count").get<std::size_t>(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE("attribute " + theirs[i].at("id").dump());
      EXPECT_EQ(ours[i].at("id"), theirs[i].at("id"));
      EXPECT_EQ(ours[i].at("flags"), theirs[i].at("flags").at("value"));
      EXPECT_EQ(ours[i].at("value"), theirs[i].at("value"));
      EXPECT_EQ(ours[i].at("worst"), theirs[i].at("worst"));
      EXPECT_EQ(ours[i].at("raw"), theirs[i].at("raw").at("value"));
      EXPECT_EQ(ours[i].at("threshold"), theirs[i].at("thresh"));
    }
  }
}

TEST_F(GuestDrives, TemperatureIsZeroWithoutAttribute194) {
  for (int n = 0; n < kDiskCount; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    for (const Json& a : smartctl[n].at("ata_smart_attributes").at("table")) EXPECT_NE(a.at("id"), 194);
    EXPECT_EQ(Slot(corvadump, n).at("temperature"), 0);
  }
}

// As a normal user whom the kernel refuses SG_IO: each SATA drive is read from
// what sysfs gives everyone, its identity from the ATA Information VPD page
// (the drive's own IDENTIFY sector), equal to the root run's; QEMU's drive
// has no drivetemp hwmon entry, so no temperature, and one line per drive
// says so and what would give one.
TEST_F(GuestDrives, WithoutThePrivilegeSataDrivesShowTheirIdentityFromSysfs) {
  const std::string err = sections["unprivileged-stderr"];
  std::istringstream lines(err);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_NE(line.find("SMART commands refused (Operation not permitted)"), std::string::npos) << line;
    EXPECT_NE(line.find("ATA Information VPD page"), std::string::npos) << line;
    EXPECT_NE(line.find("modprobe drivetemp"), std::string::npos) << line;
  }
  EXPECT_EQ(count, kDiskCount) << err;
  for (int n = 0; n < kDiskCount; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    EXPECT_NE(err.find("/dev/disk/by-port/" + std::to_string(n) + ": "), std::string::npos) << err;
    const Json& user = Slot(unprivileged, n);
    const Json& root = Slot(corvadump, n);
    ASSERT_TRUE(user.at("opened").get<bool>());
    EXPECT_EQ(user.at("source"), "hwmon");
    for (const char* key : {"model", "serial", "firmware", "lba_mode", "capacity"})
      EXPECT_EQ(user.at(key), root.at(key)) << key;
    EXPECT_EQ(user.at("temperature"), 0);
  }
}

// NVMe namespaces read as root: what corvadump makes of Identify Controller
// and the health log, against smartctl's reading of the same drive.
TEST_F(GuestDrives, NvmeDrivesAgreeWithSmartctlFieldByField) {
  EXPECT_TRUE(sections.count("nvme-status 0")) << transcript;
  EXPECT_EQ(sections["nvme-stderr"], "") << "stderr of a clean run";
  std::vector<std::string> serials;
  for (int n = 0; n < kNvmeCount; ++n) {
    SCOPED_TRACE("nvme" + std::to_string(n));
    const Json& ours = Slot(nvme, n);
    const Json& theirs = SmartctlNvme(n);
    ASSERT_TRUE(ours.at("opened").get<bool>());
    EXPECT_EQ(ours.at("source"), "nvme");
    EXPECT_EQ(RightTrimmed(ours.at("model")), theirs.at("model_name").get<std::string>());
    EXPECT_EQ(RightTrimmed(ours.at("serial")), theirs.at("serial_number").get<std::string>());
    EXPECT_EQ(RightTrimmed(ours.at("firmware")), theirs.at("firmware_version").get<std::string>());
    serials.push_back(theirs.at("serial_number"));
    EXPECT_EQ(ours.at("capacity").get<std::uint64_t>(),
              theirs.at("user_capacity").at("bytes").get<std::uint64_t>() / 512);

    const Json& log = theirs.at("nvme_smart_health_information_log");
    EXPECT_EQ(ours.at("temperature"), log.at("temperature"));
    struct Mapped {
      int id;
      std::uint64_t raw;
    };
    const Mapped mapped[] = {
        {9, log.at("power_on_hours")},
        {12, log.at("power_cycles")},
        {187, log.at("media_errors")},
        {192, log.at("unsafe_shutdowns")},
        {194, log.at("temperature")},
        {231, log.at("percentage_used")},
        {232, log.at("available_spare")},
        {241, log.at("data_units_written").get<std::uint64_t>() * 1000},
        {242, log.at("data_units_read").get<std::uint64_t>() * 1000},
    };
    ASSERT_EQ(ours.at("attributes").size(), std::size(mapped));
    for (const Mapped& m : mapped) {
      SCOPED_TRACE("attribute " + std::to_string(m.id));
      const Json* a = Attribute(ours, m.id);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->at("raw").get<std::uint64_t>(), m.raw);
    }
    const int used = log.at("percentage_used");
    EXPECT_EQ(Attribute(ours, 231)->at("value"), 100 - std::min(used, 100));
    EXPECT_EQ(Attribute(ours, 232)->at("value"), log.at("available_spare"));
    EXPECT_EQ(Attribute(ours, 232)->at("threshold"), log.at("available_spare_threshold"));
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::string>{kNvmes[0].serial, kNvmes[1].serial}));
  // The warning set at start shows in smartctl's reading of that drive only.
  int warned = 0;
  for (int n = 0; n < kNvmeCount; ++n)
    warned += SmartctlNvme(n).at("nvme_smart_health_information_log").at("critical_warning").get<int>() != 0;
  EXPECT_EQ(warned, 1);
}

// As a normal user: the NVMe temperature from hwmon equals smartctl's, the
// identity comes from sysfs and equals the root run's.
TEST_F(GuestDrives, WithoutPrivilegeNvmeDrivesShowTemperatureAndIdentityFromSysfs) {
  for (int n = 0; n < kNvmeCount; ++n) {
    SCOPED_TRACE("nvme" + std::to_string(n));
    const Json& user = Slot(unprivilegedNvme, n);
    const Json& root = Slot(nvme, n);
    ASSERT_TRUE(user.at("opened").get<bool>()) << sections["unprivileged-nvme-stderr"];
    EXPECT_EQ(user.at("source"), "hwmon");
    EXPECT_EQ(user.at("temperature"), SmartctlNvme(n).at("nvme_smart_health_information_log").at("temperature"));
    EXPECT_NE(user.at("temperature"), 0);
    for (const char* key : {"model", "serial", "firmware"})
      EXPECT_EQ(RightTrimmed(user.at(key)), RightTrimmed(root.at(key))) << key;
    EXPECT_EQ(user.at("capacity"), root.at("capacity"));
  }
}

// With the probe given its capabilities, a normal user reads what root reads,
// SATA and NVMe alike, while corvadump itself holds no privilege.
TEST_F(GuestDrives, ThroughTheProbeANormalUserReadsWhatRootReads) {
  struct Run {
    const char* name;
    const Json& user;
    const Json& root;
    int count;
    const char* source;
  };
  const Run runs[] = {{"SATA", probeSata, corvadump, kDiskCount, "sat"}, {"NVMe", probeNvme, nvme, kNvmeCount, "nvme"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    for (int n = 0; n < run.count; ++n) {
      SCOPED_TRACE("slot " + std::to_string(n));
      const Json& user = Slot(run.user, n);
      const Json& root = Slot(run.root, n);
      ASSERT_TRUE(user.at("opened").get<bool>()) << sections["probe-sata-stderr"] << sections["probe-nvme-stderr"];
      EXPECT_EQ(user.at("source"), run.source);
      for (const char* key :
           {"model", "serial", "firmware", "lba_mode", "capacity", "attribute_count", "temperature", "attributes"})
        EXPECT_EQ(user.at(key), root.at(key)) << key;
    }
  }
  EXPECT_EQ(sections["probe-sata-stderr"], "");
  EXPECT_EQ(sections["probe-nvme-stderr"], "");
}

// A normal user's refresh of four drives starts the probe once, for the
// four, and so does a walk over the whole map, five drives in two groups of
// the module's four; every drive is read through it.
TEST_F(GuestDrives, ANormalUsersRefreshStartsTheProbeOnce) {
  struct Run {
    const char* name;
    const Json& dump;
    std::vector<std::string> names;  // as a set: the map's order of the SATA disks is the ports'
    std::vector<std::string> sources;
    bool rootsOrder;  // slots 0-2 are root's run's three disks
  };
  const Run runs[] = {
      {"four", probeOnceFour, {"nvme0n1", "sda", "sdb", "sdc"}, {"sat", "sat", "sat", "nvme"}, true},
      // /sys/block in natural order: nvme0n1, nvme1n1, sda, sdb, sdc.
      {"map", probeOnceMap, {"nvme0n1", "nvme1n1", "sda", "sdb", "sdc"}, {"nvme", "nvme", "sat", "sat", "sat"}, false},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string starts = sections[std::string("probe-once-") + run.name + "-starts"];
    std::vector<std::string> probeRuns;
    std::istringstream lines(starts);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) probeRuns.push_back(line);
    ASSERT_EQ(probeRuns.size(), 1u) << starts;
    std::vector<std::string> names;
    std::istringstream words(probeRuns[0]);
    for (std::string word; words >> word;) names.push_back(word);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, run.names) << starts;
    ASSERT_EQ(run.dump.at("slots").size(), run.sources.size());
    for (std::size_t n = 0; n < run.sources.size(); ++n) {
      SCOPED_TRACE("slot " + std::to_string(n));
      const Json& slot = Slot(run.dump, static_cast<int>(n));
      ASSERT_TRUE(slot.at("opened").get<bool>());
      EXPECT_EQ(slot.at("source"), run.sources[n]);
      if (run.rootsOrder && n < kDiskCount) {
        EXPECT_EQ(slot.at("model"), Slot(corvadump, static_cast<int>(n)).at("model"));
      }
    }
  }
}

// Root switched SMART off on a drive (smartctl -s off): a user's refresh
// through the probe reads the drive and leaves SMART off, the reads aborted as
// the drive aborts them.
TEST_F(GuestDrives, SmartSwitchedOffByRootStaysOffAfterAUsersProbeRun) {
  const auto attributesRead = [](const std::string& text) {
    return Json::parse(text).contains("ata_smart_attributes");
  };
  EXPECT_FALSE(attributesRead(sections["smart-off-before"])) << sections["smart-off-before"];
  EXPECT_FALSE(attributesRead(sections["smart-off-after"])) << "the user's run switched SMART back on\n"
                                                            << sections["smart-off-after"];
  EXPECT_TRUE(attributesRead(sections["smart-on-again"])) << sections["smart-on-again"];
  const Json user = Json::parse(sections["smart-off-user"]);
  const Json& slot = Slot(user, 0);
  EXPECT_EQ(slot.at("source"), "sat") << sections["smart-off-user-stderr"];
  EXPECT_EQ(RightTrimmed(slot.at("model")), kDisks[0].model);
  EXPECT_EQ(slot.at("attribute_count"), 0) << slot.dump();
}

TEST_F(GuestDrives, ARootOnlyFileNamedAsADriveGivesTheUserNothing) {
  EXPECT_FALSE(Slot(probeSecret, 0).at("opened").get<bool>());
  const std::string err = sections["probe-secret-stderr"];
  EXPECT_NE(err.find("/tmp/secret.json: cannot open the drive image: Permission denied"), std::string::npos) << err;
  EXPECT_EQ(err.find("WDC"), std::string::npos) << err;  // nothing of the file's content
}

// Each capability the probe is given is needed by one kernel path, and the
// three together by none more: the open of a root-only node, SG_IO's ATA
// PASS-THROUGH, the NVMe admin commands.
TEST_F(GuestDrives, EachOfTheProbesCapabilitiesIsNeededAndEnough) {
  for (const CapabilityCase& c : kCapabilityCases) {
    for (const bool nvme : {false, true}) {
      const std::string name = c.caps + (nvme ? " nvme0n1" : " sda");
      SCOPED_TRACE(name);
      const auto it = std::find_if(sections.begin(), sections.end(),
                                   [&](const auto& kv) { return kv.first.rfind("caps " + name + " ", 0) == 0; });
      ASSERT_NE(it, sections.end()) << transcript;
      const std::string status = it->first.substr(it->first.rfind(' ') + 1);
      ASSERT_EQ(status, "0") << "a record, whatever the drive's fault";
      std::istringstream text(it->second);
      std::vector<std::uint8_t> bytes;
      for (unsigned v; text >> v;) bytes.push_back(static_cast<std::uint8_t>(v));
      ASSERT_EQ(bytes.size(), kRecordHead) << it->second;
      Record record;
      std::memcpy(static_cast<void*>(&record), bytes.data(), kRecordHead);
      EXPECT_EQ(record.kind, nvme ? kind::DriveKind::Nvme : kind::DriveKind::Sat);
      if (!c.opens) {
        EXPECT_EQ(record.fault, probe::Fault::Open) << "the node is not opened";
        EXPECT_EQ(record.faultError, EACCES);
        for (const auto& result : record.results) EXPECT_EQ(result.ok, 0);
        continue;
      }
      EXPECT_EQ(record.fault, probe::Fault::None);
      const int expected = nvme ? c.nvmeError : c.sataError;
      for (int command = 0; command < (nvme ? 2 : 3); ++command) {
        SCOPED_TRACE("command " + std::to_string(command));
        EXPECT_EQ(record.results[command].ok, expected == 0 ? 1 : 0);
        EXPECT_EQ(record.results[command].systemError, expected);
      }
    }
  }
}

}  // namespace
