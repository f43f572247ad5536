/*
 * Decides where one pass over the drive map ends and the next begins, and runs the probe in
 * batches so that a pass asks it about each kernel disk name once. NoteOpen moves the pass state
 * forward on each open, and at a new pass it clears outcomes_. OutcomeFor looks a disk up in
 * outcomes_; on a miss, Run launches the probe for that disk and later ones and stores an outcome
 * under every name it gave.
 */
#include "devices/probe/probe_pass.h"

#include <algorithm>

#include "devices/probe/probe_drive.h"
#include "devices/probe/probe_run.h"

namespace probe {

void ProbePass::NoteOpen(unsigned first, unsigned slot) {
  const unsigned number = first + slot;
  // Example: after slots 0-3 at first=0, an open at first=4 slot 0 is a new group that continues
  // the pass because 4 > 0. A later open at first=0 slot 0 starts a new pass.
  const bool newGroup = !started_ || slot == 0 || first != groupFirst_ || number <= last_;
  // A later group of the same walk over the map keeps the pass going.
  if (newGroup && !(started_ && first > groupFirst_)) {
    // Remembers how far the ending pass went. If it opened map drives up to 7, the next pass
    // reaches 8.
    if (started_) reach_ = std::size_t{highest_} + 1;
    outcomes_.clear();
    highest_ = number;
    started_ = true;
  }
  if (newGroup) groupFirst_ = first;
  last_ = number;
  highest_ = std::max(highest_, number);
}

std::size_t ProbePass::Reach(std::size_t mapSize) const {
  if (!reach_) return mapSize;
  // Example: reach_=4, groupFirst_=4, mapSize=12 gives max(4, 8) = 8, so the current group of four
  // is always covered.
  return std::min(mapSize, std::max(*reach_, std::size_t{groupFirst_} + 4));
}

const ProbeOutcome* ProbePass::OutcomeFor(const std::string& probe, const std::string& path,
                                          const std::vector<std::string>& later, const std::string& sysBlock,
                                          std::chrono::milliseconds timeout) {
  const std::optional<std::string> name = KernelDiskName(path, sysBlock);
  if (!name) return nullptr;
  if (!outcomes_.contains(*name)) {
    std::vector<std::string> names{*name};
    for (const std::string& other : later) {
      // The disk asked for is always names[0], so the batch can hold kMaxNames-1 later disks at
      // most.
      if (names.size() == kMaxNames) break;
      const std::optional<std::string> otherName = KernelDiskName(other, sysBlock);
      // Skips disks already asked this pass, duplicates (two links to one disk), and paths that
      // are no whole disk.
      if (otherName && !outcomes_.contains(*otherName) &&
          std::find(names.begin(), names.end(), *otherName) == names.end())
        names.push_back(*otherName);
    }
    Run(probe, names, timeout);
  }
  // Run stores an outcome for every name, names[0] included, so at() finds it.
  return &outcomes_.at(*name);
}

void ProbePass::Run(const std::string& probe, const std::vector<std::string>& names,
                    std::chrono::milliseconds timeout) {
  ++runs_;
  // One byte beyond the expected records, so any extra output shows up as too long. For example, 2
  // names allow 2*sizeof(Record)+1 bytes.
  const ProbeRun run = RunProbe(probe, names, timeout, names.size() * sizeof(Record) + 1);
  std::optional<std::vector<Record>> records;
  std::string fault = run.fault;
  if (fault.empty()) {
    records = ParseProbeRecords(run.output, names);
    if (!records)
      fault = "the probe's answer is " +
              (names.size() == 1 ? std::string("no record") : "not " + std::to_string(names.size()) + " records") +
              " of this version (" + std::to_string(run.output.size()) + " bytes)";
  }
  // A run fault or a parse failure gives every name the same fault and no record.
  for (std::size_t i = 0; i < names.size(); ++i)
    outcomes_[names[i]] = records ? ProbeOutcome{(*records)[i], ""} : ProbeOutcome{std::nullopt, fault};
}

}  // namespace probe
