// The Debian package installed the way a user installs it, in a throw-away
// QEMU guest (tests/vm/satavm) with a SATA and an NVMe drive: the host's
// dpkg, staged into the guest, installs build/package's .deb into a dpkg
// database that lists the package's Depends as installed (the host's own
// status entries: the guest runs the host's libraries). Its postinst gives
// corva-probe its capabilities; then the installed corvadump runs as root and
// as an unprivileged user, who must read the same SMART data through the
// installed probe.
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

// The guest's work, in one boot. Programs are called by path: the guest's
// shell would otherwise run busybox's own dpkg and tar.
std::string GuestScript(const std::string& deb, const std::string& status) {
  std::ostringstream s;
  s << "M='" << kMark << "'\n"
    << "export DPKG_COLORS=never\n"
    << "mkdir -p /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers /var/log\n"
    << "cp '" << status
    << "' /var/lib/dpkg/status; : >/var/lib/dpkg/available\n"
    // Their files are the host's, staged by satavm, not dpkg's to list.
    << "for p in $(sed -n 's/^Package: //p' /var/lib/dpkg/status); do\n"
    << "  : >/var/lib/dpkg/info/$p.list; : >/var/lib/dpkg/info/$p:$(/usr/bin/dpkg --print-architecture).list\n"
    << "done\n"
    << "echo \"${M}install\"; /usr/bin/dpkg -i '" << deb << "'; echo \"${M}install-status $?\"\n"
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

class InstalledPackage : public ::testing::Test {
 protected:
  static inline std::string skip, failure, transcript, version;
  static inline std::map<std::string, std::string> sections;
  static inline Json root, user;

  static void Fail(const std::string& why, bool maySkip) { (maySkip ? skip : failure) = why; }

  static void SetUpTestSuite() {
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
      Fail("expected one corva_*.deb in " + packageDir + " (./dev package makes it), found " +
               std::to_string(debs.size()),
           MaySkipWithoutGuest());
      return;
    }
    const std::string deb = fs::absolute(debs[0]).string();
    if (const std::string why = SetUpSatavm(satavm); !why.empty()) {
      Fail(why, MaySkipWithoutGuest());
      return;
    }

    // The packaged corvadump, unpacked on the host only so that satavm stages
    // the libraries it needs; the guest runs the one dpkg installs.
    const fs::path work = fs::temp_directory_path() / ("corva-package-vm-" + std::to_string(getpid()));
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
      fs::remove_all(work);
      return;
    }
    const std::string statusFile = (work / "status").string();
    {
      std::ofstream out(statusFile);
      out << status.output << "\n";
    }

    const std::vector<std::string> args = {"bash",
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
                                           (work / "unpacked/usr/bin/corvadump").string(),
                                           "--bin",
                                           "dpkg",
                                           "--bin",
                                           "dpkg-deb",
                                           "--bin",
                                           "dpkg-split",
                                           "--bin",
                                           "dpkg-query",
                                           "--bin",
                                           "tar",
                                           "--bin",
                                           "ldconfig",
                                           "--bin",
                                           "start-stop-daemon",
                                           "--bin",
                                           "setcap",
                                           "--bin",
                                           "getcap",
                                           "--",
                                           GuestScript(deb, statusFile)};
    GuestRun run = RunGuest(args);
    fs::remove_all(work);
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

}  // namespace
