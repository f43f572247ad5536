// corvadump --history's formats, from a history the store made under a test
// clock: the JSON read back by nlohmann, the CSV by Python's csv module (as a
// spreadsheet reads it), the table as a user reads it.
#include "tools/corvadump/history_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/history/history_fixture.h"
#include "tools/corvadump/history_drive.h"

namespace {

using nlohmann::json;

constexpr std::int64_t kHour = 1'796'083'200;      // 2026-12-01T00:00:00Z, 40 days and more before kNow
constexpr std::int64_t kNow = kHour + 41 * 86400;  // 2027-01-11T00:00:00Z

history::DriveRecord Quoted(std::optional<int> temperature, std::uint64_t reallocated) {
  history::DriveRecord d = history_test::Drive("S-A", temperature);
  d.identity.model = "Model, \"Quoted\"";
  d.attributes = {{.id = 5, .value = 100, .worst = 100, .raw = reallocated}};
  if (reallocated > 0) {
    d.judgement.verdict = health::Verdict::kWarning;
    d.judgement.reasons = {{.level = health::Level::kWarning, .id = 5u, .text = "8 reallocated sectors"}};
  }
  return d;
}

history::DriveRecord Asleep() {
  history::DriveRecord d = history_test::Drive("S-B", std::nullopt, health::Verdict::kUnknown);
  d.identity.model = "Plain";
  d.asleep = true;
  return d;
}

// Drive A: three samples in one hour 41 days back (rolled up when kNow is
// recorded), then two minutes, the second with a reallocated sector and a
// warning. Drive B: asleep at kNow.
class HistoryText : public history_test::StoreTest {
 protected:
  void SetUp() override {
    auto store = Open();
    int minute = 5;
    for (const int temperature : {30, 33, 35}) {
      clock.now = kHour + 60 * minute++;
      ASSERT_TRUE(store->Record({Quoted(temperature, 0)}).ok);
    }
    clock.now = kNow;
    ASSERT_TRUE(store->Record({Quoted(41, 0), Asleep()}).ok);
    clock.now = kNow + 60;
    ASSERT_TRUE(store->Record({Quoted(42, 8)}).ok);
    drives = ReadAll();
    ASSERT_EQ(drives.size(), 2u);
  }

  std::vector<history::DriveHistory> drives;
};

TEST_F(HistoryText, JsonIsTheDrivesWithTheirSamplesChangesAndEvents) {
  const json expected = json::parse(R"({"drives": [
    {"model": "Model, \"Quoted\"", "serial": "S-A",
     "samples": [
       {"time": "2026-12-01T00:00:00Z", "temperature": 33, "minimum": 30, "mean": 32.7, "maximum": 35, "samples": 3},
       {"time": "2027-01-11T00:00:00Z", "temperature": 41, "verdict": "ok", "asleep": false},
       {"time": "2027-01-11T00:01:00Z", "temperature": 42, "verdict": "warning", "asleep": false}],
     "changes": [
       {"time": "2026-12-01T00:05:00Z", "id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "raw": 0},
       {"time": "2027-01-11T00:01:00Z", "id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "raw": 8}],
     "events": [
       {"time": "2026-12-01T00:05:00Z", "verdict": "ok", "reasons": []},
       {"time": "2027-01-11T00:01:00Z", "verdict": "warning",
        "reasons": [{"level": "warning", "text": "8 reallocated sectors", "id": 5}]}]},
    {"model": "Plain", "serial": "S-B",
     "samples": [{"time": "2027-01-11T00:00:00Z", "temperature": null, "verdict": "unknown", "asleep": true}],
     "changes": [], "events": []}]})");
  EXPECT_EQ(json::parse(corvadump::HistoryJson(drives)), expected);
  // The order of the keys as documented: model and serial first.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(corvadump::HistoryJson(drives));
  std::vector<std::string> keys;
  for (const auto& item : ordered["drives"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "serial", "samples", "changes", "events"}));
}

TEST_F(HistoryText, ADriveKeyedByItsMapEntryNamesIt) {
  history::DriveHistory placeholder;
  placeholder.drive = {.model = "M", .serial = "", .mapEntry = "/dev/sdb"};
  EXPECT_EQ(json::parse(corvadump::HistoryJson({placeholder}))["drives"][0]["device"], "/dev/sdb");
  EXPECT_EQ(json::parse(corvadump::HistoryJson({})), json::parse(R"({"drives": []})"));
}

// What Python's csv module reads from `text`, as rows of fields.
json ReadByPythonCsv(const std::string& text) {
  corva_test::ScratchDir dir;
  history_test::Write(dir / "history.csv", text);
  const std::string command =
      "/usr/bin/python3 -c 'import csv, json, sys\n"
      "with open(sys.argv[1], newline=\"\") as f: print(json.dumps(list(csv.reader(f))))' '" +
      dir / "history.csv" + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pipe ? pclose(pipe) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return json::parse(out, nullptr, false);
}

TEST_F(HistoryText, CsvReadsBackAsOneRowPerSample) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs Debian's python3";
  const std::string csv = corvadump::HistoryCsv(drives);
  EXPECT_EQ(csv.find('\n'), csv.find("\r\n") + 1) << "RFC 4180 line ends";
  const json expected = json::parse(R"([
    ["time", "model", "serial", "temperature", "minimum", "mean", "maximum", "verdict", "asleep"],
    ["2026-12-01T00:00:00Z", "Model, \"Quoted\"", "S-A", "33", "30", "32.7", "35", "", ""],
    ["2027-01-11T00:00:00Z", "Model, \"Quoted\"", "S-A", "41", "", "", "", "ok", "0"],
    ["2027-01-11T00:01:00Z", "Model, \"Quoted\"", "S-A", "42", "", "", "", "warning", "0"],
    ["2027-01-11T00:00:00Z", "Plain", "S-B", "", "", "", "", "unknown", "1"]])");
  EXPECT_EQ(ReadByPythonCsv(csv), expected);
}

TEST_F(HistoryText, TableNumbersTheDrivesAndShowsEachPart) {
  const std::string table = corvadump::HistoryTable(drives);
  for (const char* line : {
           "Drive 0: model \"Model, \"Quoted\"\", serial \"S-A\"\n",
           "  2026-12-01T00:00:00Z  33 °C        hour of 3 samples: minimum 30 °C, mean 32.7 °C, maximum 35 °C\n",
           "  2027-01-11T00:01:00Z  42 °C        warning\n",
           "  2027-01-11T00:01:00Z  5 Reallocated_Sector_Ct: value 100, worst 100, raw 8\n",
           "  2027-01-11T00:01:00Z  warning: 8 reallocated sectors (5)\n",
           "Drive 1: model \"Plain\", serial \"S-B\"\n",
           "  2027-01-11T00:00:00Z  asleep\n",
       })
    EXPECT_NE(table.find(line), std::string::npos) << line << "in\n" << table;
}

TEST_F(HistoryText, DriveBySerialOrByPlace) {
  struct Case {
    const char* which;
    std::vector<std::size_t> places;  // empty: no drive meant
  };
  const Case cases[] = {
      {"S-B", {1}}, {"S-A", {0}}, {"0", {0}}, {"1", {1}}, {"2", {}}, {"-1", {}}, {"1x", {}}, {"", {}}, {"S-C", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    const auto chosen = corvadump::ChooseDrive(drives, c.which);
    ASSERT_EQ(chosen.has_value(), !c.places.empty());
    if (chosen) {
      EXPECT_EQ(*chosen, c.places);
    }
  }
  // A serial that is a number is the drive with that serial, not a place.
  std::vector<history::DriveHistory> numbered = drives;
  numbered[1].drive.serial = "0";
  EXPECT_EQ(corvadump::ChooseDrive(numbered, "0"), std::optional(std::vector<std::size_t>{1}));
  // The table numbers a chosen drive by its place in the whole list.
  EXPECT_EQ(corvadump::HistoryTable({drives[1]}, {1}).rfind("Drive 1: model \"Plain\"", 0), 0u);
}

TEST(IsoUtc, SecondsAsIso8601Utc) {
  EXPECT_EQ(corvadump::IsoUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(corvadump::IsoUtc(1'797'025'080), "2026-12-11T21:38:00Z");
  EXPECT_EQ(corvadump::IsoUtc(951'782'400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(corvadump::IsoUtc(-1), "1969-12-31T23:59:59Z");
  // As the C library has it, from 1901 to 2100, at a step that meets every
  // month, leap day and second of the day in turn.
  for (std::int64_t t = -2'200'000'000; t < 4'110'000'000; t += 86'413 * 7 + 1) {
    const std::time_t c = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_TRUE(gmtime_r(&c, &tm));
    char expected[40];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &tm);
    ASSERT_EQ(corvadump::IsoUtc(t), expected) << t;
  }
}

}  // namespace
