// The Debian package installed the way a user installs it, in throw-away
// QEMU guests (tests/vm/satavm) with a SATA and an NVMe drive: the host's
// dpkg, staged into the guest, installs build/package's .deb into a dpkg
// database that lists the package's Depends as installed (the host's own
// status entries: the guest runs the host's libraries).
//
// In the first guest no service manager runs, as in a container or a chroot:
// the install must not fail for it. Its postinst gives corva-probe its
// capabilities; then the installed corvadump runs as root and as an
// unprivileged user, who must read the same SMART data through the installed
// probe.
//
// In the second, systemd runs: the postinst enables and starts the history's
// timer, the recorder's service records the drives as root in its sandbox,
// and a user without privilege exports what it recorded; a purge takes the
// timer and the history away.
//
// Skipped where there is no package (./dev package makes it; ./dev test does
// too) or no guest, except in CI, where either fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest.h"

namespace {

using namespace corva::vm;
using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kProbe = "/usr/libexec/corva/corva-probe";
// Hard links to the probe, on its file system, outside what dpkg removes.
const std::string kUpgradedLink = "/usr/corva-probe-link-upgraded";
const std::string kPurgedLink = "/usr/corva-probe-link-purged";

struct Disk {
  std::string model, serial;
};
const Disk kSata = {"CORVA PACKAGED DISK", "PKG-SATA-1"};
const std::string kNvmeSerial = "PKG-NVME-1";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The package names of a Depends field: "a (>= 1), b | c:any" gives a, b, c.
std::vector<std::string> DependedOn(const std::string& depends) {
  std::vector<std::string> names;
  std::string alternative;
  std::istringstream in(depends);
  while (std::getline(in, alternative, ',')) {
    std::istringstream alternatives(alternative);
    for (std::string one; std::getline(alternatives, one, '|');) {
      const std::size_t begin = one.find_first_not_of(' ');
      if (begin == std::string::npos) continue;
      names.push_back(one.substr(begin, one.find_first_of(" (:", begin) - begin));
    }
  }
  return names;
}

// The first guest's work, in one boot, without a service manager.
std::string GuestScript(const std::string& deb) {
  std::ostringstream s;
  s << "echo \"${M}install\"; /usr/bin/dpkg -i '" << deb << "'; echo \"${M}install-status $?\"\n"
    << "echo \"${M}installed\"; /usr/bin/dpkg-query -W -f='${Package} ${Version} ${Status}\\n' corva\n"
    // Every file in the guest that holds capabilities, wherever it is.
    << "echo \"${M}capabilities\"; /usr/sbin/getcap -r / 2>/dev/null | grep -v -e '^/proc/' -e '^/sys/'\n"
    << "echo \"${M}root\"; /usr/bin/corvadump --json 2>/tmp/root.err\n"
    << "echo \"${M}root-stderr\"; cat /tmp/root.err\n"
    << "echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group\n"
    << "echo \"${M}user\"; su -s /bin/sh nobody -c '/usr/bin/corvadump --json' 2>/tmp/user.err\n"
    << "echo \"${M}user-stderr\"; cat /tmp/user.err\n"
    // Installed again over itself, as an upgrade to the same version would be:
    // a new file without capabilities, given them again by the postinst. A hard
    // link to the old probe (what a user may make where fs.protected_hardlinks
    // is 0) must not keep its capabilities; nor one to the new probe a purge.
    << "ln " << kProbe << " " << kUpgradedLink << "\n"
    << "echo \"${M}reinstall\"; /usr/bin/dpkg -i '" << deb << "'; echo \"${M}reinstall-status $?\"\n"
    << "echo \"${M}capabilities-after-reinstall\"; /usr/sbin/getcap -r / 2>/dev/null | grep -v -e '^/proc/' -e "
       "'^/sys/'\n"
    << "ln " << kProbe << " " << kPurgedLink << "\n"
    << "echo \"${M}purge\"; /usr/bin/dpkg --purge corva; echo \"${M}purge-status $?\"\n"
    << "echo \"${M}links-after-purge\"; for f in " << kUpgradedLink << " " << kPurgedLink
    << "; do [ -f $f ] && echo $f; done\n"
    << "echo \"${M}capabilities-after-purge\"; /usr/sbin/getcap -r / 2>/dev/null | grep -v -e '^/proc/' -e "
       "'^/sys/'\n"
    << "echo \"${M}end\"\n";
  return s.str();
}

// The second guest's work, in one boot. systemd runs as the first process of
// a PID namespace of its own, as in a container (the guest's first process is
// satavm's): with cgroup2, a /run it shares with this shell, and the few
// targets the units name. It answers only a client it can see, so systemctl
// and dpkg (whose scripts call systemctl) run in its namespaces. There is no
// journal: a drop-in sends the recorder's stderr to a file (systemd opens it
// before it sets up the sandbox, which stays as the unit has it).
std::string RecordingScript(const std::string& deb) {
  std::ostringstream s;
  s << "mount -t tmpfs -o mode=0755 tmpfs /run\n"
    << "mkdir -p /sys/fs/cgroup && mount -t cgroup2 cgroup2 /sys/fs/cgroup\n"
    << "mkdir -p /etc/systemd/system /usr/lib/systemd/system /var/lib\n"
    << "echo 0123456789abcdef0123456789abcdef >/etc/machine-id\n"
    << "for t in guest sysinit basic timers shutdown time-set time-sync local-fs sockets paths slices; do\n"
    << "  printf '[Unit]\\nDefaultDependencies=no\\n' >/usr/lib/systemd/system/$t.target\n"
    << "done\n"
    << "printf '[Unit]\\nDefaultDependencies=no\\nBefore=slices.target\\n' >/usr/lib/systemd/system/system.slice\n"
    << "mkdir -p /etc/systemd/system/corva-record.service.d\n"
    << "printf '[Service]\\nStandardError=append:/run/corva-record.stderr\\n' "
       ">/etc/systemd/system/corva-record.service.d/stderr.conf\n"
    << "container=satavm unshare --pid --fork --mount-proc /usr/lib/systemd/systemd --system --unit=guest.target "
       "--log-target=kmsg >/dev/null 2>&1 &\n"
    << "unshared=$!\n"
    << "for i in $(seq 300); do [ -S /run/systemd/private ] && break; sleep 0.1; done\n"
    << "manager=$(cat /proc/$unshared/task/*/children); manager=${manager% }\n"
    << "in_manager() { nsenter -t \"$manager\" -p -m -- \"$@\"; }\n"
    << "echo \"${M}manager\"; timeout 120 nsenter -t \"$manager\" -p -m -- systemctl is-system-running --wait\n"
    << "echo \"${M}install\"; in_manager /usr/bin/dpkg -i '" << deb << "'; echo \"${M}install-status $?\"\n"
    << "echo \"${M}timer-enabled\"; in_manager systemctl is-enabled corva-record.timer\n"
    << "echo \"${M}timer-link\"; readlink /etc/systemd/system/timers.target.wants/corva-record.timer\n"
    << "echo \"${M}timer-active\"; in_manager systemctl is-active corva-record.timer\n"
    // By hand, twice: the second recording finds the first in the file.
    << "for run in 1 2; do\n"
    << "  echo \"${M}record-$run\"; in_manager systemctl start corva-record.service; status=$?\n"
    << "  in_manager systemctl show -p Result --value corva-record.service\n"
    << "  echo \"${M}record-$run-status $status\"\n"
    << "done\n"
    << "echo \"${M}recorder-stderr\"; cat /run/corva-record.stderr\n"
    << "echo \"${M}modes\"; stat -c '%n %a %u:%g' /var/lib/corva /var/lib/corva/history.sqlite\n"
    << "echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd; echo 'nogroup:x:65534:' >>/etc/group\n"
    << "mkdir -p /etc/pam.d; printf '%s required pam_permit.so\\n' auth account password session >/etc/pam.d/runuser\n"
    << "echo \"${M}history\"; runuser -u nobody -- /usr/bin/corvadump --history --db /var/lib/corva/history.sqlite "
       "--csv 2>/tmp/history.err; echo \"${M}history-status $?\"\n"
    << "echo \"${M}history-stderr\"; cat /tmp/history.err\n"
    << "echo \"${M}purge\"; in_manager /usr/bin/dpkg --purge corva; echo \"${M}purge-status $?\"\n"
    << "echo \"${M}after-purge\"; [ -e /etc/systemd/system/timers.target.wants/corva-record.timer ] && echo link\n"
    << "[ -e /var/lib/corva ] && echo /var/lib/corva; in_manager systemctl is-active corva-record.timer\n"
    << "echo \"${M}end\"\n";
  return s.str();
}

// What both guests take from the host: the package, the status entries of
// its Depends, and satavm's arguments that stage them with the programs dpkg
// runs; each guest adds its drives, programs and script. Removes its work
// directory with the scope.
struct StagedPackage {
  std::string skip, failure;  // why there is no guest to run, by whether that may skip
  std::string deb, version;
  std::vector<std::string> satavmArgs;
  fs::path work;

  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;
  StagedPackage() {
    const std::string satavm = Env("CORVA_SATAVM"), packageDir = Env("CORVA_PACKAGE_DIR");
    if (satavm.empty() || packageDir.empty()) {
      failure = "CORVA_SATAVM and CORVA_PACKAGE_DIR must name tests/vm/satavm and build/package (ctest sets them)";
      return;
    }
    std::vector<fs::path> debs;
    if (fs::is_directory(packageDir))
      for (const fs::directory_entry& e : fs::directory_iterator(packageDir))
        if (e.path().filename().string().rfind("corva_", 0) == 0 && e.path().extension() == ".deb")
          debs.push_back(e.path());
    if (debs.size() != 1) {
      (MaySkipWithoutGuest() ? skip : failure) = "expected one corva_*.deb in " + packageDir +
                                                 " (./dev package makes it), found " + std::to_string(debs.size());
      return;
    }
    deb = fs::absolute(debs[0]).string();
    if (const std::string why = SetUpSatavm(satavm); !why.empty()) {
      (MaySkipWithoutGuest() ? skip : failure) = why;
      return;
    }

    // The packaged corvadump, unpacked on the host only so that satavm stages
    // the libraries it needs; the guest runs the one dpkg installs.
    work = fs::temp_directory_path() / ("corva-package-vm-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const Result unpack = RunProgram({"dpkg-deb", "-x", deb, (work / "unpacked").string()});
    const Result fields = RunProgram({"dpkg-deb", "-f", deb, "Version", "Depends"});
    std::vector<std::string> query = {"dpkg-query", "-s"};
    for (const std::string& line : Lines(fields.output)) {
      if (line.rfind("Version: ", 0) == 0) version = line.substr(9);
      if (line.rfind("Depends: ", 0) == 0)
        for (const std::string& name : DependedOn(line.substr(9))) query.push_back(name);
    }
    const Result status = RunProgram(query);
    if (unpack.status != 0 || fields.status != 0 || status.status != 0 || query.size() < 3) {
      failure = "cannot read the package or the host's status of its Depends:\n" + unpack.output + fields.output +
                status.output;
      return;
    }
    statusFile = (work / "status").string();
    {
      std::ofstream out(statusFile);
      out << status.output << "\n";
    }
    satavmArgs = {"bash",
                  satavm,
                  "-q",
                  "--timeout",
                  "600",
                  "--disk",
                  kSata.model + ":" + kSata.serial + ":FW1",
                  "--nvme",
                  kNvmeSerial,
                  "--file",
                  deb,
                  "--file",
                  statusFile,
                  "--bin",
                  (work / "unpacked/usr/bin/corvadump").string()};
    for (const char* program :
         {"dpkg", "dpkg-deb", "dpkg-split", "dpkg-query", "tar", "ldconfig", "start-stop-daemon", "setcap", "getcap"})
      satavmArgs.insert(satavmArgs.end(), {"--bin", program});
  }
  ~StagedPackage() {
    if (!work.empty()) fs::remove_all(work);
  }

  // The guest's dpkg database: the host's status entries for the Depends, with
  // their files the host's, staged by satavm, not dpkg's to list. Programs are
  // called by path: the guest's shell would otherwise run busybox's own dpkg
  // and tar.
  std::string DpkgDatabase() const {
    std::ostringstream s;
    s << "M='" << kMark << "'\n"
      << "export DPKG_COLORS=never\n"
      << "mkdir -p /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers /var/log\n"
      << "cp '" << statusFile << "' /var/lib/dpkg/status; : >/var/lib/dpkg/available\n"
      << "for p in $(sed -n 's/^Package: //p' /var/lib/dpkg/status); do\n"
      << "  : >/var/lib/dpkg/info/$p.list; : >/var/lib/dpkg/info/$p:$(/usr/bin/dpkg --print-architecture).list\n"
      << "done\n";
    return s.str();
  }

 private:
  std::string statusFile;
};

class InstalledPackage : public ::testing::Test {
 protected:
  static inline std::string skip, failure, transcript, version;
  static inline std::map<std::string, std::string> sections;
  static inline Json root, user;

  static void SetUpTestSuite() {
    const StagedPackage package;
    skip = package.skip;
    failure = package.failure;
    version = package.version;
    if (!skip.empty() || !failure.empty()) return;
    std::vector<std::string> args = package.satavmArgs;
    args.insert(args.end(), {"--", package.DpkgDatabase() + GuestScript(package.deb)});
    GuestRun run = RunGuest(args);
    transcript = std::move(run.transcript);
    sections = std::move(run.sections);
    failure = std::move(run.failure);
    if (!failure.empty()) return;
    try {
      root = Json::parse(sections["root"]);
      user = Json::parse(sections["user"]);
    } catch (const std::exception& e) {
      failure = std::string("unreadable output: ") + e.what() + "\n" + transcript;
    }
  }

  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(failure.empty()) << failure;
  }

  // getcap's lines as file -> its capabilities, in any order.
  static std::map<std::string, std::set<std::string>> Capabilities(const std::string& getcap) {
    std::map<std::string, std::set<std::string>> files;
    for (const std::string& line : Lines(getcap)) {
      const std::size_t space = line.find(' ');
      std::set<std::string>& caps = files[line.substr(0, space)];
      const std::string list = space == std::string::npos ? "" : line.substr(space + 1);
      const std::size_t equals = std::min(list.find('='), list.size());
      std::istringstream in(list.substr(0, equals));
      for (std::string cap; std::getline(in, cap, ',');) caps.insert(cap + list.substr(equals));
    }
    return files;
  }

  // The opened slot of the drive with that serial number in a run, or null.
  static const Json* SlotOf(const Json& dump, const std::string& serial) {
    for (const Json& slot : dump.at("slots"))
      if (slot.at("opened").get<bool>() && RightTrimmed(slot.at("serial")) == serial) return &slot;
    return nullptr;
  }
};

TEST_F(InstalledPackage, DpkgInstallsItWithItsDependsMet) {
  EXPECT_TRUE(sections.count("install-status 0")) << sections["install"];
  EXPECT_EQ(sections["install"].find("dependency problems"), std::string::npos) << sections["install"];
  EXPECT_NE(sections["install"].find("Setting up corva (" + version + ")"), std::string::npos) << sections["install"];
  EXPECT_EQ(sections["installed"], "corva " + version + " install ok installed\n");
}

// The capabilities docs/security.md gives, on the probe alone; installed again,
// the same.
TEST_F(InstalledPackage, OnlyTheProbeHoldsCapabilities) {
  const std::map<std::string, std::set<std::string>> expected = {
      {kProbe, {"cap_sys_rawio=ep", "cap_dac_read_search=ep", "cap_sys_admin=ep"}}};
  EXPECT_EQ(Capabilities(sections["capabilities"]), expected) << sections["capabilities"];
  EXPECT_TRUE(sections.count("reinstall-status 0")) << sections["reinstall"];
  EXPECT_EQ(Capabilities(sections["capabilities-after-reinstall"]), expected)
      << sections["capabilities-after-reinstall"];
}

// dpkg clears set-user-ID bits before it lets go of a file, not capabilities:
// the prerm takes them off, so a hard link to the probe keeps none after an
// upgrade or a purge.
TEST_F(InstalledPackage, NoHardLinkToTheProbeKeepsItsCapabilitiesAfterAnUpgradeOrAPurge) {
  EXPECT_EQ(sections["links-after-purge"], kUpgradedLink + "\n" + kPurgedLink + "\n");
  EXPECT_EQ(Capabilities(sections["capabilities-after-reinstall"]).count(kUpgradedLink), 0u)
      << sections["capabilities-after-reinstall"];
  EXPECT_TRUE(sections.count("purge-status 0")) << sections["purge"];
  EXPECT_EQ(sections["capabilities-after-purge"], "") << sections["purge"];
}

// Through the installed probe a user without privilege reads each drive's
// SMART data as root does, from the drive (not the sysfs fallback).
TEST_F(InstalledPackage, AnUnprivilegedUserReadsWhatRootReadsThroughTheInstalledProbe) {
  EXPECT_EQ(sections["root-stderr"], "");
  EXPECT_EQ(sections["user-stderr"], "");
  struct Drive {
    const char* serial;
    const char* source;
  };
  const Drive drives[] = {{kSata.serial.c_str(), "sat"}, {kNvmeSerial.c_str(), "nvme"}};
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.serial);
    const Json* asRoot = SlotOf(root, d.serial);
    const Json* asUser = SlotOf(user, d.serial);
    ASSERT_NE(asRoot, nullptr) << sections["root"] << sections["root-stderr"];
    ASSERT_NE(asUser, nullptr) << sections["user"] << sections["user-stderr"];
    EXPECT_EQ(asRoot->at("source"), d.source);
    EXPECT_EQ(asUser->at("source"), d.source);
    EXPECT_GT(asRoot->at("attributes").size(), 0u);
    for (const char* key :
         {"model", "serial", "firmware", "lba_mode", "capacity", "attribute_count", "temperature", "attributes"})
      EXPECT_EQ(asUser->at(key), asRoot->at(key)) << key;
  }
  EXPECT_EQ(RightTrimmed(SlotOf(root, kSata.serial)->at("model")), kSata.model);
}

// One CSV record: fields split at commas outside double quotes, "" in quotes
// a quote, as RFC 4180 writes them.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

class RecordingPackage : public ::testing::Test {
 protected:
  static inline std::string skip, failure, transcript;
  static inline std::map<std::string, std::string> sections;

  static void SetUpTestSuite() {
    const StagedPackage package;
    skip = package.skip;
    failure = package.failure;
    if (!skip.empty() || !failure.empty()) return;
    std::vector<std::string> args = package.satavmArgs;
    // systemd and its tools; deb-systemd-helper and deb-systemd-invoke, which
    // the maintainer scripts call, with the Perl they are written in.
    for (const char* program :
         {"/usr/lib/systemd/systemd", "systemctl", "unshare", "nsenter", "timeout", "runuser", "perl"})
      args.insert(args.end(), {"--bin", program});
    for (const char* file : {"/usr/bin/deb-systemd-helper", "/usr/bin/deb-systemd-invoke",
                             "/usr/lib/x86_64-linux-gnu/perl-base", "/usr/lib/x86_64-linux-gnu/security/pam_permit.so"})
      args.insert(args.end(), {"--file", file});
    args.insert(args.end(), {"--mem", "768", "--", package.DpkgDatabase() + RecordingScript(package.deb)});
    GuestRun run = RunGuest(args);
    transcript = std::move(run.transcript);
    sections = std::move(run.sections);
    failure = std::move(run.failure);
  }

  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(failure.empty()) << failure;
  }
};

TEST_F(RecordingPackage, TheInstallEnablesAndStartsTheHistorysTimer) {
  ASSERT_EQ(sections["manager"], "running\n") << transcript;
  EXPECT_TRUE(sections.count("install-status 0")) << sections["install"];
  EXPECT_EQ(sections["timer-enabled"], "enabled\n");
  // deb-systemd-helper links to the unit by the first of its search paths
  // that has it: /lib is /usr/lib on a merged-/usr system.
  const std::set<std::string> installedTimer = {"/lib/systemd/system/corva-record.timer\n",
                                                "/usr/lib/systemd/system/corva-record.timer\n"};
  EXPECT_EQ(installedTimer.count(sections["timer-link"]), 1u) << sections["timer-link"];
  EXPECT_EQ(sections["timer-active"], "active\n");
}

// Started by hand as the timer starts it: as root, in its sandbox, into the
// state directory systemd makes; every user reaches the file and reads it,
// only root writes it.
TEST_F(RecordingPackage, TheRecorderServiceRecordsEveryDriveIntoAFileEveryUserReads) {
  for (const char* run : {"record-1", "record-2"}) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(sections.count(std::string(run) + "-status 0")) << sections[run] << transcript;
    EXPECT_EQ(sections[run], "success\n");
  }
  EXPECT_EQ(sections["recorder-stderr"], "");
  EXPECT_EQ(sections["modes"], "/var/lib/corva 755 0:0\n/var/lib/corva/history.sqlite 644 0:0\n");
}

TEST_F(RecordingPackage, AUserWithoutPrivilegeExportsTheRecordedDrives) {
  ASSERT_TRUE(sections.count("history-status 0")) << sections["history"] << sections["history-stderr"] << transcript;
  EXPECT_EQ(sections["history-stderr"], "");
  const std::vector<std::string> lines = Lines(sections["history"]);
  ASSERT_GE(lines.size(), 3u) << sections["history"];
  const std::vector<std::string> header = CsvFields(lines[0]);
  ASSERT_GE(header.size(), 4u) << lines[0];
  EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 4),
            (std::vector<std::string>{"time", "model", "serial", "temperature"}));
  // serial -> the models and temperatures of its rows
  std::map<std::string, std::set<std::string>> models, temperatures;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = CsvFields(lines[i]);
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_TRUE(row[0].size() == 20 && row[0].back() == 'Z') << "not a UTC time: " << row[0];
    models[row[2]].insert(RightTrimmed(row[1]));
    temperatures[row[2]].insert(row[3]);
  }
  const std::map<std::string, std::set<std::string>> expectedModels = {{kSata.serial, {kSata.model}},
                                                                       {kNvmeSerial, {"QEMU NVMe Ctrl"}}};
  EXPECT_EQ(models, expectedModels) << sections["history"];
  // QEMU's NVMe drive reports 323 K.
  EXPECT_EQ(temperatures[kNvmeSerial], std::set<std::string>{"50"}) << sections["history"];
}

TEST_F(RecordingPackage, APurgeTakesTheTimerAndTheHistoryAway) {
  EXPECT_TRUE(sections.count("purge-status 0")) << sections["purge"];
  // No link left in timers.target.wants, no /var/lib/corva, the timer not active.
  EXPECT_EQ(sections["after-purge"], "inactive\n");
}

}  // namespace
