/*
 * Sends one SCSI command through SG_IO, reading any data into the caller's buffer, and turns the
 * kernel's verdict into a ScsiReply. The checks run in order: the transport's errno, then host
 * status, then driver status, then the SCSI status byte. Each failing check returns a reply
 * carrying only systemError. A CHECK CONDITION counts as an answer only when its sense parses, so
 * callers get its key and registers.
 */
#include "devices/sgio/scsi_command.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "devices/sgio/sg_io.h"

namespace sgio {
namespace {

constexpr unsigned char kSenseRoom = 32;

// The mask drops the two outer bits, so a raw status of 03h reads as CHECK CONDITION.
constexpr std::uint8_t kScsiStatusMask = 0x3E;
constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint8_t kScsiBusy = 0x08;
constexpr std::uint8_t kScsiReservationConflict = 0x18;
constexpr std::uint8_t kScsiTaskSetFull = 0x28;

constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidBusBusy = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidBadTarget = 0x04;
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned short kDriverSense = 0x08;

int HostErrno(unsigned short host) {
  switch (host) {
    case kDidTimeOut:
      return ETIMEDOUT;
    case kDidNoConnect:
    case kDidBadTarget:
      return ENODEV;
    case kDidBusBusy:
      return EBUSY;
    default:
      return EIO;
  }
}

ScsiReply Failed(int error) {
  ScsiReply reply;
  reply.systemError = error;
  return reply;
}

}  // namespace

ScsiReply RunScsiCommand(int fd, const ScsiCommand& command) {
  std::array<std::uint8_t, kSenseRoom> sense{};
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.cmdp = const_cast<unsigned char*>(command.cdb.data());  // the kernel only reads it
  h.cmd_len = static_cast<unsigned char>(command.cdb.size());
  h.sbp = sense.data();
  h.mx_sb_len = kSenseRoom;
  h.timeout = command.timeoutMs;
  if (command.dataIn.empty()) {
    h.dxfer_direction = SG_DXFER_NONE;
  } else {
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = command.dataIn.data();
    h.dxfer_len = static_cast<unsigned>(command.dataIn.size());
  }
  if (const int error = CurrentSgTransport().Submit(fd, h)) return Failed(error);

  if (h.host_status != 0) return Failed(HostErrno(h.host_status));
  // DRIVER_SENSE only says that sense was written, so it passes along with zero.
  const unsigned short driver = h.driver_status & 0x0F;
  if (driver == kDriverTimeout) return Failed(ETIMEDOUT);
  if (driver != 0 && driver != kDriverSense) return Failed(EIO);

  ScsiReply reply;
  // Only the bytes the kernel says it wrote are parsed, at most the 32 reserved.
  reply.sense = ParseSense(std::span(sense).first(std::min<std::size_t>(h.sb_len_wr, sense.size())));
  const std::uint8_t status = h.status & kScsiStatusMask;
  if (status == kScsiCheckCondition) {
    if (!reply.sense) return Failed(EIO);
    reply.checkCondition = true;
  } else if (status == kScsiBusy || status == kScsiTaskSetFull || status == kScsiReservationConflict) {
    return Failed(EBUSY);
  } else if (status != kScsiGood) {
    return Failed(EIO);
  }
  // A residue the kernel cannot have meant leaves none of the data to trust.
  reply.missing = h.resid >= 0 ? std::min<std::size_t>(static_cast<std::size_t>(h.resid), command.dataIn.size())
                               : command.dataIn.size();
  return reply;
}

}  // namespace sgio
