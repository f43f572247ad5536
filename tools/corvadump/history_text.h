// The history as corvadump --history prints it: a readable table, CSV for a
// spreadsheet, or JSON. Times are ISO 8601 UTC ("2026-12-16T21:38:00Z").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_export.h"

namespace corvadump {

// "2026-12-16T21:38:00Z".
std::string IsoUtc(std::int64_t seconds);

// Per drive (numbered by its place in the history's list, the number --drive
// takes: `places[i]` for drives[i] where given, else i): its temperature
// series, its attribute changes and its verdict's events.
std::string HistoryTable(const std::vector<history::DriveHistory>& drives, const std::vector<std::size_t>& places = {});

// RFC 4180: a header row and one row per sample, CRLF line ends, a field
// quoted where it holds a comma, a quote or a line end.
// time,model,serial,temperature,minimum,mean,maximum,verdict,asleep: a minute
// sample has its temperature, verdict and asleep (0 or 1); an hour rolled up
// its minimum, mean and maximum, the mean rounded as its temperature.
std::string HistoryCsv(const std::vector<history::DriveHistory>& drives);

// {"drives":[{"model","serial","samples":[...],"changes":[...],"events":[...]}]};
// a drive keyed by its drive-map entry (a placeholder serial) has "device" too.
// A minute sample: {"time","temperature","verdict","asleep"}; an hour:
// {"time","temperature","minimum","mean","maximum","samples"}, the temperature
// its mean rounded. A change: {"time","id","name","value","worst","raw"}. An
// event: {"time","verdict","reasons":[{"level","text","id"?}]}. A temperature
// not read is null.
std::string HistoryJson(const std::vector<history::DriveHistory>& drives);

}  // namespace corvadump
