// The device layer of a Linux system: the module's device names resolved through
// the drive map (CORVA_DRIVES, or the disks of /sys/block), drive images served
// from memory and device nodes reached through SG_IO.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/drive_map.h"
#include "devices/gate/smart_exchange.h"
#include "devices/images/image_cache.h"
#include "devices/kind/drive_kind.h"
#include "devices/kind/node_open.h"
#include "devices/sectors/health_facts.h"
#include "win/win_device.h"

namespace sat {
class SatMemory;
}  // namespace sat
namespace nvme {
class NvmeDrive;
}  // namespace nvme
namespace probe {
class ProbePass;
}  // namespace probe

namespace devices {

class DeviceMemory;
struct KnownNode;

struct LinuxDeviceOptions {
  std::string sysBlock = "/sys/block";  // where the disks are listed when CORVA_DRIVES is unset
  std::string sysRoot = "/sys";         // where a node is told to be an NVMe drive, and its size read;
                                        // where a drive is read without privilege (hwmon, identity)
  std::string devDir = "/dev";          // where their nodes are
  // The privileged probe run for a drive refused for want of privilege; empty:
  // corva-probe next to the running program, then the install's library-exec
  // directory.
  std::string probe = "";
  std::chrono::milliseconds probeTimeout{20000};  // then it is killed
  kind::OpenFunction open = kind::SystemOpen;     // device nodes and image files are opened through it
};

// GetVersionExW reports the NT family (10.0), so the module opens physical
// drives; the SMART device of the Windows 95 family does not exist here (its
// name opens nothing).
//
// Handles are small numbers counted up from kFirstHandle for the layer's life,
// never a descriptor and never handed out twice. The layer is used from one
// thread, like the module.
//
// Errors (GetLastError, errno codes), saved at the failing call:
//   ENOENT   a name that is no device of ours, a drive number beyond the map or
//            with an empty entry, a missing node or image file
//   EACCES, EPERM, ...  the node's or image file's own open(2) error
//   EINVAL   a malformed image (kMalformedImageError); a request that is not one
//            of the five SMART exchanges (nothing is sent)
//   EISDIR   an image path that is a directory
//   ENODEV   a path that is neither a device node nor an image
//   EBADF    a request on a handle that is not open
// Without privilege: a node whose open(2) fails with EACCES or EPERM, or one of
// whose commands is refused with EPERM or EACCES (SG_IO without CAP_SYS_RAWIO;
// the NVMe admin ioctl without CAP_SYS_ADMIN, which from Linux 6.2 refuses the
// health log after letting Identify through), is served from sysfs instead
// (devices/hwmon) for the rest of that handle: identity and capacity from the
// drive's attributes, the temperature from its hwmon device as attribute 194.
// The refused command itself is answered by the sysfs drive (for SATA it is
// the module's first, ENABLE). When sysfs has no identity for the drive, the
// open or the command fails as it would have, and the refusal is told with
// what would let the program read SMART. Every refresh opens the node again,
// so a privilege gained later is used.
//
// Before sysfs, the privileged probe (options.probe) is asked, at most once per
// handle, for the node's whole disk (its kernel name, one that WholeDiskKind
// accepts), and a record that checks serves the handle instead (source "sat"
// or "nvme", by the record's kind). One run serves a whole pass over the map
// (devices/probe/probe_pass.h): at the first drive of the pass refused for
// want of privilege the probe is run once for it and for every node of the
// map after it that the pass will read, and those drives, when refused in
// turn, are served from their records of that run; the next pass (Corvalog's
// next refresh, a program's next walk over the map) runs it again. No probe, a run that fails
// or times out, a record that does not check or that tells why the probe sent
// nothing (each told as a fault, once per drive and fault): sysfs as above.
// The probe asks every ATA disk CHECK POWER MODE first, whatever
// CORVA_STANDBY says: a disk it found asleep fails every exchange with EAGAIN,
// told once.
//
// What sysfs tells of a node (an NVMe drive or not, its namespace's size; the
// drive as sysfs shows it, with its hwmon folder) is asked once and kept
// between refreshes (DeviceMemory), until the drive map changes or the map
// entry's node has another device number; a drive read from sysfs whose hwmon
// folder has gone is looked up again as a whole (hwmon::KnownSysfsDrive).
//
// Sleeping disks: with CORVA_STANDBY=skip (read at every open, so a change
// shows at the next refresh; any other value, or none, changes nothing) a SATA
// or USB-SAT node this process opened itself is first asked CHECK POWER MODE, once per handle, before the
// handle's first command. A drive in standby is not woken: every command of
// that handle fails with EAGAIN without reaching it (its temperature is 0 that
// refresh), and one line per drive and process says so; only IDENTIFY (and
// ENABLE) is answered, without I/O, where sysfs keeps the disk's IDENTIFY
// sector (the ATA Information VPD page the kernel read when it found the
// disk), so that a sleeping disk is still known by its model and serial. A drive that will not
// tell its power mode is read as usual. Images, NVMe and sysfs drives are
// never asked.
inline constexpr const char* kStandbyVariable = "CORVA_STANDBY";

// Faults go to the fault reporter (one line per drive and fault for the
// process): a drive that cannot be opened, other than an empty entry or a
// number beyond the map; a node that opened but took none of a refresh's
// commands, told when its handle is closed.
class LinuxDeviceLayer : public win::DeviceLayer {
 public:
  static constexpr win::HANDLE kFirstHandle = 0x1000;

  explicit LinuxDeviceLayer(LinuxDeviceOptions options = {});
  ~LinuxDeviceLayer() override;
  LinuxDeviceLayer(const LinuxDeviceLayer&) = delete;
  LinuxDeviceLayer& operator=(const LinuxDeviceLayer&) = delete;

  win::HANDLE CreateFile(std::u16string_view name, win::DWORD access, win::DWORD share, win::DWORD disposition,
                         win::DWORD flags) override;
  win::BOOL DeviceIoControl(win::HANDLE device, win::DWORD code, const void* in, win::DWORD inLength, void* out,
                            win::DWORD outLength, win::DWORD* bytesReturned) override;
  win::BOOL CloseHandle(win::HANDLE handle) override;
  void GetVersion(win::OSVERSIONINFOW& info) override;

  // The drive map in force: CORVA_DRIVES when it is set (even empty), else the
  // disks of sysBlock, listed now. The opens read the variable at every open
  // and list sysBlock once per refresh (at the refresh's first open, which a
  // listing made here just before stands for), so a change shows at the next
  // refresh. A map that changed drops what the layer has learnt of its drives.
  const DriveMap& CurrentMap();

  // The module reads four physical drives; a larger map is shown to it four at
  // a time: from now on physical drive N is drive `first` + N of the map (as
  // is every number SourceOf, DeviceOf and FactsOf take). 0 at start.
  void ShowDrivesFrom(unsigned first) { first_ = first; }

  // The backend that served physical drive `number` at its last open (None when
  // that open failed or there was none).
  kind::DriveKind SourceOf(unsigned number) const;

  // Physical drive `number` was found in standby at its last open and left
  // asleep (CORVA_STANDBY=skip, or the probe's answer): none of its commands
  // reached it, so the module holds nothing of it but, where sysfs kept the
  // disk's IDENTIFY sector (the ATA Information VPD page), its identity.
  bool AsleepOf(unsigned number) const;

  // The drive map's entry (device node or image path) that physical drive
  // `number` was opened from at its last open; "" when that open failed or
  // there was none. Kept from the open itself: the map may have changed since.
  std::string DeviceOf(unsigned number) const;

  // What physical drive `number` told at its last open that the module's
  // copies do not keep, for its health verdict: word 217 of the IDENTIFY
  // sector it answered (whatever the backend: a node, an image, the probe's
  // record, sysfs), and for an NVMe drive (live, probed or an image) the
  // critical warning and temperature limit once its health log was read.
  // Empty when that open failed or there was none.
  sectors::HealthFacts FactsOf(unsigned number) const;

 private:
  struct OpenDevice {
    win::HANDLE handle = win::INVALID_HANDLE_VALUE;
    std::shared_ptr<KnownNode> known;  // what the layer keeps of its node between refreshes
    unsigned number = 0;               // physical drive number
    std::string path;                  // as the drive map names it, for messages
    int fd = -1;                       // device node
    std::unique_ptr<gate::AtaDrive> node;
    bool answered = false;                                        // a command to the node succeeded
    bool askPowerMode = false;                                    // CORVA_STANDBY=skip and a SATA node not yet asked
    bool asleep = false;                                          // it said it is in standby: left alone
    std::shared_ptr<const sectors::DriveSectors> asleepIdentity;  // its IDENTIFY as sysfs kept it, when asleep
    int lastError = 0;                                            // of its last failed command
    bool probed = false;                                          // the privileged probe has been run for it
    std::shared_ptr<const sectors::DriveSectors> image;
    kind::DriveKind source = kind::DriveKind::None;
    nvme::NvmeDrive* nvme = nullptr;  // `node` where it is a live NVMe drive
    sectors::HealthFacts facts;
  };

  win::HANDLE Register(OpenDevice device);
  bool ServeFromSysfs(OpenDevice& device, const std::string& why);
  bool ServeFromProbe(OpenDevice& device);
  win::HANDLE OpenNode(const DriveEntry& entry, unsigned number);
  OpenDevice* Find(win::HANDLE handle);
  const DriveMap& MapForOpen(unsigned slot);
  void Remap(DriveMap map);
  void NoteFacts(OpenDevice& device, gate::SmartExchange exchange, const void* out, win::DWORD bytesReturned);

  LinuxDeviceOptions options_;
  images::ImageCache images_;
  std::vector<OpenDevice> open_;
  std::string mapSource_;  // the CORVA_DRIVES text map_ was parsed from
  bool mapFromVariable_ = false;
  DriveMap map_;
  std::map<unsigned, kind::DriveKind> sources_;     // by physical drive number
  std::map<unsigned, std::string> devices_;         // by physical drive number: the map entry opened
  std::map<unsigned, sectors::HealthFacts> facts_;  // by physical drive number
  std::set<unsigned> asleep_;                       // physical drive numbers left asleep
  win::HANDLE nextHandle_ = kFirstHandle;
  unsigned first_ = 0;                           // the map's drive that is physical drive 0
  std::unique_ptr<sat::SatMemory> satMemory_;    // what SAT drives have learnt, for the layer's life
  std::unique_ptr<DeviceMemory> memory_;         // what each node of the map is, until the map changes
  std::optional<unsigned> lastSlot_;             // the slot opened last: a refresh opens them in rising order
  bool listedAhead_ = false;                     // CurrentMap listed sysBlock for the coming refresh
  std::unique_ptr<probe::ProbePass> probePass_;  // the probe's records of the pass under way
};

}  // namespace devices
