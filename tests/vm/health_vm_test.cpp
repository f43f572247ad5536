// Every drive of a machine with more than four, judged: one QEMU guest with
// six SATA drives (every port of its AHCI controller) and two NVMe drives, the
// second reporting "reliability degraded" in its health log's critical
// warning. corvadump reads all eight by one map, as root and as a normal user
// through the probe; the comparison happens here, on the host. The warned
// drive fails on the critical warning alone, which no sector of the module
// holds: it reaches the verdict only through the layer's facts.
//
// Skipped only where no guest can be had; never in CI.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"

namespace {

using namespace corva::vm;
using Json = nlohmann::json;

constexpr int kSataCount = 6;
constexpr int kDriveCount = kSataCount + 2;
constexpr int kWarnedSlot = kSataCount + 1;
constexpr int kWarning = 4;  // bit 2: reliability degraded

std::string DriveMap() {
  std::string map;
  for (int n = 0; n < kSataCount; ++n) map += "/dev/disk/by-port/" + std::to_string(n) + ":";
  return map + "/dev/nvme0n1:/dev/nvme1n1";
}

std::string GuestScript(const std::string& corvadump, const std::string& probe) {
  std::ostringstream s;
  s << "M='" << kMark << "'\n"
    << "C='" << corvadump << "'\n"
    << "export CORVA_DRIVES=" << DriveMap() << "\n"
    << "echo \"${M}root\"; \"$C\" --json 2>/tmp/root.err; echo \"${M}root-status $?\"\n"
    << "echo \"${M}root-stderr\"; cat /tmp/root.err\n"
    << "echo \"${M}smartctl-warned\"; smartctl -j -a /dev/nvme1n1\n"
    << "chmod 0644 /dev/sd?\n"
    << "echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group\n"
    << "cp '" << probe << "' \"$(dirname \"$C\")/corva-probe\"\n"
    << "setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin+ep \"$(dirname \"$C\")/corva-probe\"\n"
    << "echo \"${M}user\"; su -s /bin/sh nobody -c \"CORVA_DRIVES=$CORVA_DRIVES '$C' --json\" 2>/tmp/user.err\n"
    << "echo \"${M}user-stderr\"; cat /tmp/user.err\n"
    << "echo \"${M}end\"\n";
  return s.str();
}

class GuestHealth : public ::testing::Test {
 protected:
  static inline std::string skip, failure, transcript;
  static inline std::map<std::string, std::string> sections;
  static inline Json root, user, smartctlWarned;

  static void SetUpTestSuite() {
    const std::string satavm = Env("CORVA_SATAVM"), program = Env("CORVA_CORVADUMP"), probe = Env("CORVA_PROBE");
    if (satavm.empty() || program.empty() || probe.empty()) {
      failure = "CORVA_SATAVM, CORVA_CORVADUMP and CORVA_PROBE must name satavm, corvadump and corva-probe";
      return;
    }
    if (const std::string why = SetUpSatavm(satavm); !why.empty()) {
      (MaySkipWithoutGuest() ? skip : failure) = why;
      return;
    }
    std::vector<std::string> args = {"bash", satavm, "-q", "--timeout", "600"};
    for (int n = 0; n < kSataCount; ++n)
      args.insert(args.end(), {"--disk", "CORVA HEALTH DISK " + std::to_string(n) + ":HSN-" + std::to_string(n) +
                                             ":FW" + std::to_string(n) + ":64M"});
    args.insert(args.end(), {"--nvme", "CORVA-NVME-CALM:64M", "--nvme",
                             "CORVA-NVME-WARNED:64M:smart_critical_warning=" + std::to_string(kWarning)});
    args.insert(args.end(), {"--bin", program, "--bin", probe, "--bin", "smartctl", "--bin", "setcap", "--",
                             GuestScript(program, probe)});
    GuestRun run = RunGuest(args);
    transcript = std::move(run.transcript);
    sections = std::move(run.sections);
    failure = std::move(run.failure);
    if (!failure.empty()) return;
    try {
      root = Json::parse(sections["root"]);
      user = Json::parse(sections["user"]);
      smartctlWarned = Json::parse(sections["smartctl-warned"]);
    } catch (const std::exception& e) {
      failure = std::string("unreadable output: ") + e.what() + "\n" + transcript;
    }
  }

  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(failure.empty()) << failure;
  }

  // The drive of map index n: its "slot" is that index.
  static const Json& Drive(const Json& dump, int n) {
    for (const Json& slot : dump.at("slots"))
      if (slot.at("slot") == n) return slot;
    static const Json none = Json::object();
    ADD_FAILURE() << "no slot " << n << " in " << dump.dump();
    return none;
  }
};

TEST_F(GuestHealth, RootReadsAndJudgesEveryDrive) {
  EXPECT_TRUE(sections.count("root-status 0")) << transcript;
  EXPECT_EQ(sections["root-stderr"], "");
  ASSERT_EQ(root.at("slots").size(), static_cast<std::size_t>(kDriveCount)) << root.dump(1);
  for (int n = 0; n < kDriveCount; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    const Json& drive = Drive(root, n);
    EXPECT_TRUE(drive.at("opened").get<bool>());
    EXPECT_EQ(drive.at("source"), n < kSataCount ? "sat" : "nvme");
    EXPECT_NE(drive.at("health").at("verdict"), "unknown") << drive.dump(1);
  }
  // The drive the guest set apart, and only it, fails, for its warning bit
  // alone: no attribute is the cause.
  EXPECT_EQ(smartctlWarned.at("nvme_smart_health_information_log").at("critical_warning"), kWarning);
  for (int n = 0; n < kDriveCount; ++n)
    EXPECT_EQ(Drive(root, n).at("health").at("verdict") == "failing", n == kWarnedSlot) << Drive(root, n).dump(1);
  const Json& reasons = Drive(root, kWarnedSlot).at("health").at("reasons");
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0].at("level"), "failing");
  EXPECT_FALSE(reasons[0].contains("id")) << reasons[0].dump();
}

TEST_F(GuestHealth, ThroughTheProbeAUserGetsRootsVerdictForEveryDrive) {
  EXPECT_EQ(sections["user-stderr"], "");
  ASSERT_EQ(user.at("slots").size(), static_cast<std::size_t>(kDriveCount)) << user.dump(1);
  for (int n = 0; n < kDriveCount; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    const Json& mine = Drive(user, n);
    const Json& roots = Drive(root, n);
    EXPECT_EQ(mine.at("source"), roots.at("source"));
    for (const char* key : {"model", "serial", "attributes", "health"}) EXPECT_EQ(mine.at(key), roots.at(key)) << key;
  }
}

}  // namespace
