/*
 * Stands in for the SG_IO ioctl. Submit records each request as a SeenRequest, asks the test's
 * `respond` callback for a KernelAnswer, and writes that answer back into the header the way the
 * kernel would. Data and sense are copied only within the room the caller gave.
 */
#include "tests/devices/sgio/fake_sg_transport.h"

#include <algorithm>
#include <cstring>

namespace corva_test {

int FakeSgTransport::Submit(int fd, sg_io_hdr_t& h) {
  SeenRequest request;
  request.fd = fd;
  request.cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
  request.direction = h.dxfer_direction;
  request.dxferLength = h.dxfer_len;
  request.hasDataBuffer = h.dxferp != nullptr;
  request.timeoutMs = h.timeout;
  request.senseRoom = h.mx_sb_len;
  seen.push_back(request);

  const KernelAnswer answer = respond(request.cdb);
  // A failing ioctl returns before touching the header, just as the kernel fills nothing in then.
  if (answer.ioctlError) return answer.ioctlError;
  if (h.dxfer_direction == SG_DXFER_FROM_DEV && h.dxferp) {
    // resid counts unwritten bytes from the end and is clamped to the buffer. With length 512,
    // resid 12 copies 500 bytes; resid 4096 copies none.
    const unsigned transferred = h.dxfer_len - std::min<unsigned>(h.dxfer_len, answer.resid);
    std::memcpy(h.dxferp, data.data(), std::min<std::size_t>(transferred, data.size()));
  }
  h.status = answer.scsiStatus;
  h.masked_status = answer.scsiStatus >> 1;
  h.host_status = answer.hostStatus;
  h.driver_status = answer.driverStatus;
  h.resid = answer.resid;
  // Sense is cut to the room the caller gave, and sb_len_wr reports the length actually copied.
  h.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(answer.sense.size(), h.mx_sb_len));
  if (h.sbp && h.sb_len_wr) std::memcpy(h.sbp, answer.sense.data(), h.sb_len_wr);
  // Any nonzero status marks the request SG_INFO_CHECK, so callers must look at the statuses.
  h.info = (answer.scsiStatus || answer.hostStatus || answer.driverStatus) ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

}  // namespace corva_test
