// The probe's records for one pass of a program over the drive map: one run
// of the probe for every drive the pass will read, at the first drive it
// cannot read itself; the records serve that pass alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/probe/probe_record.h"

namespace probe {

// What a run brought back for one name: its record, or why there is none.
struct ProbeOutcome {
  std::optional<Record> record;
  std::string fault;  // "" when there is a record
};

// A pass is what a program reads in one go: the module's refresh opens slots
// 0 to 3 in turn, and a program that reads more than four drives shows the
// map to it four at a time, forward (corvadump: drives 0-3, 4-7, ...). So a
// pass goes on while the opens go forward through the map, and the first open
// that does not (a refresh from slot 0 of a group not past the previous one,
// or a drive opened again) starts the next pass and forgets every record: a
// record is never served to a refresh but the one it was made for, so a
// program refreshing every minute runs the probe every minute.
class ProbePass {
 public:
  // The module opens physical drive `slot` while drive `first` of the map is
  // its physical drive 0.
  void NoteOpen(unsigned first, unsigned slot);

  // The end of the map this pass is expected to read: on the first pass the
  // whole map, after that as far as the previous pass went (a program that
  // shows four drives of twelve runs the probe for those four), and at least
  // to the end of the current group.
  std::size_t Reach(std::size_t mapSize) const;

  // What the probe told this pass of the whole disk at `path`; nothing when
  // `path` is no whole disk of our families listed in `sysBlock` (the probe
  // is not run for it). Where the pass has not asked the probe about that
  // disk yet, it runs `probe` once for it and for the disks at `later` (the
  // map's nodes after it that the pass will read, not yet asked), at most
  // kMaxNames in all, and keeps each one's outcome for the pass.
  const ProbeOutcome* OutcomeFor(const std::string& probe, const std::string& path,
                                 const std::vector<std::string>& later, const std::string& sysBlock,
                                 std::chrono::milliseconds timeout);

  // How many times this object has run the probe, for its whole life.
  unsigned Runs() const { return runs_; }

 private:
  void Run(const std::string& probe, const std::vector<std::string>& names, std::chrono::milliseconds timeout);

  std::map<std::string, ProbeOutcome> outcomes_;  // by kernel name, this pass
  bool started_ = false;
  unsigned groupFirst_ = 0;  // `first` of the group being opened
  unsigned last_ = 0;        // the map drive opened last
  unsigned highest_ = 0;     // the highest map drive opened this pass
  std::optional<std::size_t> reach_;
  unsigned runs_ = 0;
};

}  // namespace probe
