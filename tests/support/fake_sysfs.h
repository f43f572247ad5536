// A sysfs tree in a scratch directory, laid out as the kernel's: devices
// under devices/, class entries and `device` entries as links to them, device
// numbers under dev/{block,char}. Removed with the scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/sectors.h"

namespace corva_test {

class FakeSysfs {
 public:
  const std::string& Root() const { return dir_.path(); }
  std::string Path(const std::string& relative) const { return Root() + "/" + relative; }

  void File(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  // `relative` -> `target`, both under the root.
  void Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::filesystem::create_symlink(Path(target), Path(relative));
  }
  // dev/KIND/M:m -> `target` as written ("block" or "char"; the kernel's
  // links are relative: "../../devices/...").
  void Link(const std::string& kind, unsigned major, unsigned minor, const std::string& target) const {
    const std::string dir = Path("dev/" + kind);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(target, dir + "/" + std::to_string(major) + ":" + std::to_string(minor));
  }

  // class/block/NAME/size holding `text`.
  void Size(const std::string& name, const std::string& text) const { File("class/block/" + name + "/size", text); }
  void RemoveSizes() const { std::filesystem::remove_all(Path("class")); }

  // Controller nvmeN on PCI function `pci`, its namespace nvmeNn1 of `sectors`.
  std::string Nvme(int n, const std::string& model, const std::string& serial, const std::string& firmware,
                   std::uint64_t sectors) {
    const std::string name = "nvme" + std::to_string(n);
    const std::string pci = "devices/pci0000:00/0000:0" + std::to_string(n) + ":00.0";
    const std::string controller = pci + "/nvme/" + name;
    File(controller + "/model", model + "\n");
    File(controller + "/serial", serial + "\n");
    File(controller + "/firmware_rev", firmware + "\n");
    Link(controller + "/device", pci);
    Link("class/nvme/" + name, controller);
    const std::string space = controller + "/" + name + "n1";
    File(space + "/size", std::to_string(sectors) + "\n");
    Link(space + "/device", controller);
    Link("class/block/" + name + "n1", space);
    return controller;
  }

  // SCSI disk `name` at SCSI address `address`; vpd_pg89 holds `identify` when given.
  std::string Disk(const std::string& name, const std::string& address, const std::string& model,
                   const std::string& rev, std::uint64_t sectors, const corva_test::Sector* identify) {
    const std::string device = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/" + address;
    File(device + "/model", model + "\n");
    File(device + "/rev", rev + "\n");
    if (identify) {
      std::string page(60, '\0');
      page[1] = static_cast<char>(0x89);
      page[2] = 0x02;
      page[3] = 0x38;
      page.append(identify->begin(), identify->end());
      File(device + "/vpd_pg89", page);
    }
    File(device + "/block/" + name + "/size", std::to_string(sectors) + "\n");
    Link(device + "/block/" + name + "/device", device);
    Link("class/block/" + name, device + "/block/" + name);
    const std::string generic = device + "/scsi_generic/sg" + std::to_string(sgCount_++);
    Link(generic + "/device", device);
    Link("class/scsi_generic/" + std::string(std::filesystem::path(generic).filename()), generic);
    return device;
  }

  // hwmonK named `name` whose device is `device`, with temp1_input holding
  // `millidegrees` (a folder in its place when empty: unreadable).
  void Hwmon(int k, const std::string& name, const std::string& device, const std::string& millidegrees) {
    const std::string hwmon = device + "/hwmon/hwmon" + std::to_string(k);
    File(hwmon + "/name", name + "\n");
    if (millidegrees.empty())
      std::filesystem::create_directories(Path(hwmon + "/temp1_input"));
    else
      File(hwmon + "/temp1_input", millidegrees + "\n");
    Link(hwmon + "/device", device);
    Link("class/hwmon/hwmon" + std::to_string(k), hwmon);
  }

 private:
  ScratchDir dir_;
  int sgCount_ = 0;
};

}  // namespace corva_test
