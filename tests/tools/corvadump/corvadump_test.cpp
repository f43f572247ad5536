// corvadump as a program: CORVA_DRIVES in, JSON or a table out, exit codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/devices/devices_test_support.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// exitCode stays -1 when popen fails or when the child did not end by exiting.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Single-quotes a word for sh. Each embedded quote becomes '\'' (close the quote, add an escaped
// quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the binary through sh with CORVA_DRIVES set for that command alone. Stdout comes back
// through the pipe, and stderr goes to a file in a scratch directory that is read after the child
// exits. args are pasted in unquoted, so a test can pass shell redirections such as >/dev/full or
// >&-.
Outcome Corvadump(const std::string& drives, const std::string& args) {
  corva_test::ScratchDir dir;
  // A run that blocks (on a FIFO, say) is ended rather than stalling the tests.
  const std::string command = "CORVA_DRIVES=" + Quote(drives) + " timeout 60 " + Quote(CORVADUMP_PATH) + " " + args +
                              " 2>" + Quote(dir / "err");
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  // WEXITSTATUS is meaningful only when WIFEXITED holds; any other ending is recorded as -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = corva_test::ReadFile(dir / "err");
  return run;
}

// The sample images carry x_expected_* keys, which the tests compare against what corvadump
// reports.
json Sample(const std::string& name) { return json::parse(corva_test::ReadFile(corva_test::SamplePath(name))); }

// Strips trailing spaces only. If the string is all spaces, find_last_not_of gives npos, and npos
// + 1 wraps to 0, so the result is empty.
std::string TrimmedEnd(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

TEST(Corvadump, JsonOfAJsonImageAndABinImageWithEmptySlots) {
  const std::string a = "wdc-wd800bevt_22zwt0-04.01g04.json";
  const std::string b = "intel-ssdsc2kb038tz-7cv10120.bin";
  // In the map "a::b", the empty entry between the colons is slot 1, so a lands in slot 0 and b in
  // slot 2. The output still has four slots, and slot 3 lies past the end of the map.
  const Outcome run = Corvadump(corva_test::SamplePath(a) + "::" + corva_test::SamplePath(b), "--json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const ordered_json out = ordered_json::parse(run.out);
  ASSERT_EQ(out.size(), 1u);
  const ordered_json& slots = out.at("slots");
  ASSERT_EQ(slots.size(), 4u);
  // An empty slot, and a slot past the end of the map, each come out as nothing but slot and
  // opened:false.
  for (int s : {1, 3})
    EXPECT_EQ(slots[s], ordered_json::parse("{\"slot\":" + std::to_string(s) + ",\"opened\":false}"));

  // ordered_json keeps the keys in the order corvadump wrote them. Plain json would sort them,
  // which would hide any change in the order.
  std::vector<std::string> keys;
  for (const auto& item : slots[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"slot", "opened", "source", "device", "model", "firmware", "serial",
                                            "lba_mode", "capacity", "buffer_size", "attribute_count", "temperature",
                                            "health", "attributes"}));

  // The .bin image in slot 2 is checked against the JSON image of the same drive, so converting to
  // .bin must keep every value shown here.
  const std::vector<std::pair<int, json>> drives = {{0, Sample(a)}, {2, Sample("intel-ssdsc2kb038tz-7cv10120.json")}};
  for (const auto& [s, drive] : drives) {
    SCOPED_TRACE(s);
    // The slot is re-parsed as plain json so that it is compared with the sample, which is also
    // plain json.
    const json slot = json::parse(slots[s].dump());
    EXPECT_EQ(slot["slot"], s);
    EXPECT_EQ(slot["opened"], true);
    EXPECT_EQ(slot["source"], "image");
    EXPECT_EQ(slot["device"], corva_test::SamplePath(s == 0 ? a : b));
    const std::string model = slot["model"];
    // The model keeps one trailing space as corvadump reports it. Firmware and serial are compared
    // only after their trailing spaces are stripped.
    EXPECT_EQ(model, drive["x_expected_model"].get<std::string>() + " ");  // as the record holds it
    EXPECT_EQ(TrimmedEnd(slot["firmware"]), drive["x_expected_firmware"]);
    EXPECT_EQ(TrimmedEnd(slot["serial"]), drive["x_expected_serial"]);
    EXPECT_EQ(slot["lba_mode"], drive["x_expected_lba_mode"]);
    EXPECT_EQ(slot["capacity"], drive["x_expected_capacity"]);
    EXPECT_EQ(slot["temperature"], drive["x_expected_temperature"]);
    const json& table = drive["ata_smart_attributes"]["table"];
    EXPECT_EQ(slot["attribute_count"], table.size());
    ASSERT_EQ(slot["attributes"].size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const json& attr = slot["attributes"][i];
      // index is the attribute's position in the table. The other fields map to the sample's own
      // key names, such as thresh for threshold and raw.value for raw.
      EXPECT_EQ(attr["index"], i);
      EXPECT_EQ(attr["id"], table[i]["id"]);
      EXPECT_EQ(attr["flags"], table[i]["flags"]["value"]);
      EXPECT_EQ(attr["value"], table[i]["value"]);
      EXPECT_EQ(attr["worst"], table[i]["worst"]);
      EXPECT_EQ(attr["raw"], table[i]["raw"]["value"]);
      EXPECT_EQ(attr["threshold"], table[i]["thresh"]);
    }
  }
}

TEST(Corvadump, TableByDefault) {
  // The map ":path" leaves slot 0 empty and puts the drive in slot 1. Expected lines, in order:
  // slot 0 not opened, slot 1's model, its health, its summary, and last of all slot 3 not opened.
  const Outcome run =
      Corvadump(std::string(":").append(corva_test::SamplePath("seagate-st6000nm0024_1ht17z-sn05.json")), "");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = corva_test::Lines(run.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Slot 0: not opened");
  EXPECT_NE(lines[1].find("Slot 1: model \"ST6000NM0024-1HT17Z \""), std::string::npos) << lines[1];
  // Both reasons share one health line, separated by "; ". Each ends with its attribute id in
  // parentheses: 190 for the airflow temperature and 194 for the temperature limit.
  EXPECT_EQ(lines[2],
            "  health: WARNING: Airflow_Temperature_Cel is 36, at or below its threshold of 40 (190); temperature 64 "
            "°C is at or above the limit of 60 °C (194)");
  EXPECT_NE(lines[3].find("temperature 64, 21 attributes"), std::string::npos) << lines[3];
  EXPECT_EQ(lines.back(), "Slot 3: not opened");
}

TEST(Corvadump, ExitCodes) {
  struct Case {
    std::string drives, args;
    int exitCode;
    bool usageOnStderr;
  };
  // Every malformed command line exits 2 with a usage line on stderr. This includes repeated
  // options, options that cannot go together and a missing operand. The last two cases also exit 2
  // but print no usage line: their options are well formed, and only a value (a duration of "3x",
  // or a date that does not exist) is refused.
  const std::vector<Case> cases = {
      {"", "--json", 0, false},
      {"", "", 0, false},
      {"", "--help", 0, false},
      {"", "--bogus", 2, true},
      {"", "--json --json", 2, true},
      {"", "json", 2, true},
      {"", "--convert only-one-argument", 2, true},
      {"", "--prometheus", 0, false},
      {"", "--prometheus --json", 2, true},
      {"", "--prometheus --prometheus", 2, true},
      {"", "--output", 2, true},
      {"", "--output ''", 2, true},
      {"", "--output /dev/null --output /dev/null", 2, true},
      {"", "--output /dev/null --help", 2, true},
      {"", "--check --json", 2, true},
      {"", "--check --check", 2, true},
      {"", "--check --output /dev/null", 2, true},
      {"", "--record --json", 2, true},
      {"", "--record --db", 2, true},
      {"", "--record --db a --db b", 2, true},
      {"", "--history --csv --json", 2, true},
      {"", "--history --since", 2, true},
      {"", "--history --since 1d --since 2d", 2, true},
      {"", "--history --record", 2, true},
      {"", "--history --output /dev/null", 2, true},
      {"", "--history --since 3x", 2, false},
      {"", "--history --until 2026-02-30", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Corvadump(c.drives, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind("usage: corvadump", 0) == 0, c.usageOnStderr) << run.err;
  }
  // Even with no drives at all, the JSON holds four slots, and slot 3 is unopened.
  const Outcome none = Corvadump("", "--json");
  EXPECT_EQ(json::parse(none.out)["slots"][3], json::parse(R"({"slot":3,"opened":false})"));
}

// Images from the drive directory given at build time, as opposed to the samples that SamplePath
// finds.
std::string DrivePath(const std::string& name) { return std::string(CORVADUMP_DRIVES_DIR) + "/" + name; }

// A map of ten images, more than two groups of the module's four: a warning
// and a failing drive among them, an NVMe drive, a .bin image.
struct TenDrives {
  struct Drive {
    std::string path;
    // The NVMe image's verdict is left unpinned: the health checks below skip it, but its presence
    // is still checked in every format.
    const char* verdict;  // nullptr: not pinned here
  };
  std::vector<Drive> drives = {
      {corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json"), "ok"},
      {corva_test::SamplePath("hitachi-hts725050a9a364-pc4och0a.json"), "warning"},
      {corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.json"), "ok"},
      {corva_test::SamplePath("seagate-st6000nm0024_1ht17z-sn05.json"), "warning"},
      {corva_test::SamplePath("toshiba-mg09aca16te_03lc279d7b74223len-tja3.json"), "ok"},
      {corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin"), "ok"},
      {DrivePath("crucial-ct1000mx500ssd1-m3cr020.json"), "warning"},
      {DrivePath("hgst-huh721212aln604-legnw3d0.json"), "ok"},
      {corva_test::SamplePath("nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json"), nullptr},
      {DrivePath("hgst-huh721212aln604-reallocated-at-threshold.json"), "failing"},
  };
  // Joins the paths with ':' and no leading colon, so path i becomes slot i.
  std::string Map() const {
    std::string map;
    for (const Drive& d : drives) map += (map.empty() ? "" : ":") + d.path;
    return map;
  }
};

// Each drive in the slot of its place in the map, read whole, with its verdict
// and its attributes' names.
TEST(Corvadump, JsonHoldsEveryDriveOfTheMap) {
  const TenDrives ten;
  const Outcome run = Corvadump(ten.Map(), "--json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json slots = json::parse(run.out).at("slots");
  ASSERT_EQ(slots.size(), 10u);
  for (std::size_t s = 0; s < 10; ++s) {
    SCOPED_TRACE(s);
    const json& slot = slots[s];
    EXPECT_EQ(slot["slot"], s);
    EXPECT_EQ(slot["opened"], true);
    EXPECT_EQ(slot["device"], ten.drives[s].path);
    if (ten.drives[s].verdict) {
      EXPECT_EQ(slot["health"]["verdict"], ten.drives[s].verdict);
    }
    ASSERT_FALSE(slot["attributes"].empty());
    for (const json& a : slot["attributes"]) EXPECT_FALSE(a.at("name").get<std::string>().empty()) << a;
    // Only the JSON images carry x_expected_* keys, so the .bin image in slot 5 is checked for its
    // slot, verdict and names only.
    if (ten.drives[s].path.ends_with(".json")) {
      const json drive = json::parse(corva_test::ReadFile(ten.drives[s].path));
      EXPECT_EQ(slot["model"], drive["x_expected_model"].get<std::string>() + " ");
      EXPECT_EQ(slot["temperature"], drive["x_expected_temperature"]);
    }
  }
  // Slot 9's failure comes from its attribute 5 sitting exactly at its threshold. Slot 6's warning
  // comes from a reallocated-sector count with the same id, 5.
  EXPECT_EQ(slots[9]["health"]["reasons"],
            json::parse(R"([{"level":"failing","id":5,"text":"pre-failure attribute Reallocated_Sector_Ct is 5, )"
                        R"(at or below its threshold of 5"}])"));
  EXPECT_EQ(slots[6]["health"]["reasons"],
            json::parse(R"([{"level":"warning","id":5,"text":"18 reallocated sectors"}])"));
}

// The same ten drives in the table, the metrics and the check.
TEST(Corvadump, EveryFormatShowsEveryDriveOfTheMap) {
  const TenDrives ten;
  const Outcome table = Corvadump(ten.Map(), "");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const Outcome metrics = Corvadump(ten.Map(), "--prometheus");
  ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
  for (std::size_t s = 0; s < 10; ++s) {
    SCOPED_TRACE(s);
    const std::string slot = std::to_string(s);
    EXPECT_NE(table.out.find("Slot " + slot + ": model "), std::string::npos);
    EXPECT_NE(metrics.out.find("corva_drive_info{slot=\"" + slot + "\",device=\"" + ten.drives[s].path + "\""),
              std::string::npos);
    // Drives with an unpinned verdict are only checked for presence, in the table and in the info
    // metric.
    if (!ten.drives[s].verdict) continue;
    // The health metric is one-hot: there is one sample per verdict for each drive, 1 for the
    // drive's own verdict and 0 for each of the other three.
    for (const char* verdict : {"ok", "warning", "failing", "unknown"}) {
      const std::string sample = "corva_drive_health{slot=\"" + slot + "\",verdict=\"" + verdict + "\"} ";
      EXPECT_NE(metrics.out.find(sample + (std::string(verdict) == ten.drives[s].verdict ? "1\n" : "0\n")),
                std::string::npos)
          << sample;
    }
  }
  // There are exactly ten slots, 0 to 9, because the map has ten entries.
  EXPECT_EQ(table.out.find("Slot 10"), std::string::npos);
  EXPECT_NE(table.out.find("  health: FAILING: pre-failure attribute Reallocated_Sector_Ct is 5, at or below its "
                           "threshold of 5 (5)\n"),
            std::string::npos);
  EXPECT_NE(metrics.out.find("corva_smart_attribute_value{slot=\"9\",id=\"5\",name=\"Reallocated_Sector_Ct\"} 5\n"),
            std::string::npos);

  // One failing drive makes the check CRITICAL, which is exit 2. Its reason comes first, ahead of
  // the warnings, with each drive named by its image's file name. The hottest temperature, 64,
  // comes from slot 3, and the perfdata starts with slot 0.
  const Outcome check = Corvadump(ten.Map(), "--check");
  EXPECT_EQ(check.exitCode, 2) << check.err;
  const std::vector<std::string> lines = corva_test::Lines(check.out);
  ASSERT_EQ(lines.size(), 1u) << check.out;
  EXPECT_EQ(lines[0].rfind("CORVA CRITICAL - hgst-huh721212aln604-reallocated-at-threshold.json: pre-failure "
                           "attribute Reallocated_Sector_Ct is 5, at or below its threshold of 5; "
                           "hitachi-hts725050a9a364-pc4och0a.json: ",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("; 10 drives, hottest 64 °C | 'wdc-wd800bevt_22zwt0-04.01g04.json_temp'=27;60 "),
            std::string::npos)
      << lines[0];
}

// --check's exit status is the state of the worst drive: 0 OK, 1 WARNING,
// 2 CRITICAL, and 3 UNKNOWN where no drive could be read.
TEST(Corvadump, CheckExitStatusForEachVerdict) {
  corva_test::ScratchDir dir;
  const std::string bad = dir / "bad.json";
  // A model_name that is a number makes the image malformed. That image, together with a missing
  // file, leaves no drive read, which gives UNKNOWN and exit 3, the same as an empty map.
  corva_test::WriteFile(bad, "{\"model_name\": 7}");
  const std::string ok = corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json");
  const std::string warning = DrivePath("crucial-ct1000mx500ssd1-m3cr020.json");
  const std::string failing = DrivePath("hgst-huh721212aln604-reallocated-at-threshold.json");
  struct Case {
    std::string drives;
    int exitCode;
    std::string start;
  };
  const std::vector<Case> cases = {
      {ok, 0, "CORVA OK - 1 drive, hottest 27 °C | 'wdc-wd800bevt_22zwt0-04.01g04.json_temp'=27;60\n"},
      {ok + ":" + warning, 1,
       "CORVA WARNING - crucial-ct1000mx500ssd1-m3cr020.json: 18 reallocated sectors; 2 drives, hottest 38 °C"},
      {warning + ":" + failing + ":" + ok, 2, "CORVA CRITICAL - hgst-huh721212aln604-reallocated-at-threshold.json: "},
      {"", 3, "CORVA UNKNOWN - no drive could be read\n"},
      {bad + "::" + dir / "missing.json", 3, "CORVA UNKNOWN - no drive could be read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives);
    const Outcome run = Corvadump(c.drives, "--check");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
  }
}

// --convert takes two operands. The .bin it writes must equal, byte for byte, the .bin sample of
// the same drive.
TEST(Corvadump, ConvertWritesTheBinImageOfAJsonImage) {
  corva_test::ScratchDir dir;
  const std::string json = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.json");
  Outcome run = Corvadump("", "--convert " + Quote(json) + " " + Quote(dir / "out.bin"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(corva_test::ReadFile(dir / "out.bin"),
            corva_test::ReadFile(corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin")));

  corva_test::WriteFile(dir / "bad.json", "{}");
  // An image without model_name fails the conversion with exit 1 and names the missing key.
  run = Corvadump("", "--convert " + Quote(dir / "bad.json") + " " + Quote(dir / "bad.bin"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("model_name is missing"), std::string::npos) << run.err;
}

// Every input that is not an image's regular file, and every output the system
// refuses, ends the run with exit 1 and one line giving the system's reason.
TEST(Corvadump, ConvertReportsEachInputAndOutputFault) {
  corva_test::ScratchDir dir;
  const std::string json = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.json");
  // A FIFO with no reader makes a non-blocking open for writing fail with ENXIO ("No such device
  // or address"). As input it is refused for not being a regular file.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // with neither reader nor writer
  corva_test::WriteFile(dir / "large.json", "");
  // This creates a sparse 64 MiB file: 64 << 20 = 67108864 bytes, the size the error message
  // reports.
  ASSERT_EQ(::truncate((dir / "large.json").c_str(), 64 << 20), 0);
  // The number 1e400 overflows a double. Its first digit is at offset 44 of this text, which is
  // byte 45 counting from 1.
  corva_test::WriteFile(dir / "1e400.json", R"({"model_name":"M","user_capacity":{"blocks":1e400}})");
  struct Case {
    std::string in, out, line;
  };
  const std::vector<Case> cases = {
      {dir.path(), dir / "a.bin", dir.path() + ": is a directory, not a drive image"},
      {dir / "fifo", dir / "a.bin", dir / "fifo: is not a regular file, so not a drive image"},
      {"/dev/zero", dir / "a.bin", "/dev/zero: is not a regular file, so not a drive image"},
      {dir / "missing.json", dir / "a.bin",
       dir / "missing.json: cannot open the drive image: No such file or directory"},
      {dir / "large.json", dir / "a.bin",
       dir / "large.json: malformed drive image: 67108864 bytes, more than any image holds"},
      {dir / "1e400.json", dir / "a.bin",
       dir / "1e400.json: malformed drive image: a number beyond the range of a double (1e400) at byte 45"},
      {json, "/dev/full", "/dev/full: cannot write: No space left on device"},
      {json, dir.path(), dir.path() + ": cannot write: Is a directory"},
      {json, dir / "no/such/dir.bin", dir / "no/such/dir.bin: cannot write: No such file or directory"},
      {json, dir / "fifo", dir / "fifo: cannot write: No such device or address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    const Outcome run = Corvadump("", "--convert " + Quote(c.in) + " " + Quote(c.out));
    EXPECT_EQ(run.exitCode, 1);
    // Each fault gives exactly one line, in the program's name, and nothing at all on stdout.
    EXPECT_EQ(run.err, "corvadump: " + c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
  struct stat st;
  // a.bin was the output of every case whose input failed, and it must never have been created.
  EXPECT_NE(::stat((dir / "a.bin").c_str(), &st), 0);  // nothing written for an input that failed
}

// Output that did not arrive is a failure, not an exit status of 0 after
// truncated JSON.
TEST(Corvadump, AFailedWriteOfTheOutputFailsTheRun) {
  const std::string drives = corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json");
  struct Case {
    std::string args, reason;
  };
  // With stdout on /dev/full the final write fails with ENOSPC. With stdout closed (>&-) it fails
  // with EBADF. Both give exit 1 and one line, and --help is held to the same rule.
  const std::vector<Case> cases = {
      {"--json >/dev/full", "No space left on device"},
      {">/dev/full", "No space left on device"},
      {"--help >/dev/full", "No space left on device"},
      {"--json >&-", "Bad file descriptor"},
      {">&-", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Corvadump(drives, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "corvadump: cannot write the output: " + c.reason + "\n");
  }
}

// Lists the names in a directory, so a stray temporary file shows up as a difference.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Four slots: the Seagate image in slot 0, the .bin in slot 1, an empty slot 2 and the WDC image
// in slot 3.
const std::string kFourDrives = corva_test::SamplePath("seagate-st6000nm0024_1ht17z-sn05.json") + ":" +
                                corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin") +
                                "::" + corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json");

// --output holds exactly what stdout would have shown, in each format, in a
// file a collector running as another user may read, over the old one.
TEST(Corvadump, OutputReplacesTheFileWithWhatStdoutShows) {
  corva_test::ScratchDir dir;
  // For each format, the same drives are run once to stdout and once with --output. The file must
  // hold exactly what stdout showed.
  for (const std::string format : {"", "--json", "--prometheus"}) {
    SCOPED_TRACE(format);
    const std::string file = dir / "corva.prom";
    corva_test::WriteFile(file, "old\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const Outcome printed = Corvadump(kFourDrives, format);
    // The file starts at 0600 and the run uses umask 077, so a final mode of 0644 must be set by
    // corvadump itself. The umask is put back right after the run.
    const mode_t umask = ::umask(077);
    const Outcome saved = Corvadump(kFourDrives, format + " --output " + Quote(file));
    ::umask(umask);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_EQ(saved.err, "");
    // Requiring more than 1000 bytes means an empty or truncated output cannot pass just by
    // matching an equally empty stdout.
    EXPECT_GT(printed.out.size(), 1000u);
    EXPECT_EQ(corva_test::ReadFile(file), printed.out);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"corva.prom"});
  }
}

// Every place the file cannot be written fails the run with one line and exit
// 1, and leaves the directory as it was: no new file beside the old, the old
// one whole. These faults hold for root too (CI runs as root): a file-size
// limit makes the write itself fail half way.
TEST(Corvadump, OutputThatCannotBeWrittenFailsAndLeavesNothing) {
  corva_test::ScratchDir dir;
  const std::string old = "old content\n";
  corva_test::WriteFile(dir / "corva.prom", old);
  corva_test::WriteFile(dir / "plain", "");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  struct Case {
    std::string file, reason;
    rlim_t sizeLimit = RLIM_INFINITY;
  };
  // Missing parent, the target being a directory (with or without a trailing slash), and a parent
  // that is a plain file each give the errno shown. The last case needs the size limit to make the
  // write itself fail.
  const std::vector<Case> cases = {
      {dir / "missing/corva.prom", "No such file or directory"},
      {dir / "sub", "Is a directory"},
      {dir / "sub/", "Is a directory"},
      {dir / "plain/corva.prom", "Not a directory"},
      {dir / "corva.prom", "File too large", 4096},
  };
  const std::set<std::string> before = Names(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // rlim_cur can never be raised above rlim_max by an unprivileged process, so the limit is
    // capped at the current hard limit. The shell and corvadump inherit it from this process
    // through popen.
    limited.rlim_cur = std::min(c.sizeLimit, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome run = Corvadump(kFourDrives, "--prometheus --output " + Quote(c.file));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "corvadump: " + c.file + ": cannot write: " + c.reason + "\n");
    EXPECT_EQ(run.out, "");
    // Nothing new appears in the directory, sub stays empty, and the old corva.prom keeps its
    // content.
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    EXPECT_EQ(corva_test::ReadFile(dir / "corva.prom"), old);
  }
}

// --output follows no link on the way that a user other than root or the
// caller could have put there (node_exporter's textfile directory belongs to
// its own account, which could swap it for a link while root writes): one
// line, exit 1, and nothing where the link points. Here the link sits in a
// directory everyone may write, as /tmp; the rule for each owner and mode is
// tested with the walk itself (tests/files/trusted_directory_test.cpp).
TEST(Corvadump, OutputFollowsNoLinkAnotherUserMayHavePlanted) {
  corva_test::ScratchDir dir;
  // shared/node-exporter is a link to elsewhere. The output path goes through that link.
  const std::string shared = dir / "shared", elsewhere = dir / "elsewhere", link = shared + "/node-exporter";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  // Mode 01777 makes shared writable by everyone, with the sticky bit, as /tmp is. It is set only
  // after the link is made, and chmod sets the exact mode whatever the umask.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

  const Outcome run = Corvadump(kFourDrives, "--prometheus --output " + Quote(link + "/corva.prom"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "corvadump: " + link + "/corva.prom: cannot write: not following the symbolic link " + link +
                         ": another user may change it\n");
  // elsewhere staying empty shows that the refusal came before anything was created through the
  // link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace

namespace {

// Splits on '\n'. Text after the last newline is dropped, so an unterminated final line is not
// counted, and empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Every fault of the device code comes out as one line in the program's own
// name, whichever backend found it.
TEST(Corvadump, EachDriveFaultIsOneLineInTheProgramsName) {
  corva_test::ScratchDir dir;
  const std::string bad = dir / "bad.json";
  // A model_name that is a number makes this JSON image malformed, so slot 0 does not open.
  corva_test::WriteFile(bad, "{\"model_name\": 7}");
  // A .bin image is used byte for byte: spoil its READ DATA sector's checksum.
  std::string bin = corva_test::ReadFile(corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin"));
  // Byte 612 lies in the file's second 512-byte sector. Raising one byte by one breaks the
  // sector's sum-to-zero rule, while every value stays readable.
  ++bin[512 + 100];
  const std::string spoilt = dir / "spoilt.bin";
  corva_test::WriteFile(spoilt, bin);

  // The three kinds of fault come from three different backends: a malformed image, /dev/null
  // opened as a device whose ioctls fail with ENOTTY, and a .bin with a bad checksum. None of them
  // changes the exit status.
  const Outcome run = Corvadump(bad + ":/dev/null:" + spoilt, "--json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = LinesOf(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  // Counts the lines that start with a given prefix. Each fault must appear exactly once and not
  // be repeated.
  const auto said = [&lines](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(said("corvadump: " + bad + ": malformed drive image: "), 1) << run.err;
  EXPECT_EQ(said("corvadump: /dev/null: no SMART command got through (Inappropriate ioctl for device)"), 1) << run.err;
  EXPECT_EQ(said("corvadump: " + spoilt + ": SMART data sector has a wrong checksum; passed on as the drive sent it"),
            1)
      << run.err;
  const ordered_json slots = ordered_json::parse(run.out).at("slots");
  EXPECT_EQ(slots[0]["opened"], false);
  EXPECT_EQ(slots[1]["opened"], true);  // opened, and said why it reads nothing
  EXPECT_EQ(slots[1]["source"], "sat");
  EXPECT_EQ(slots[2]["opened"], true);  // the values are shown all the same
}

}  // namespace

namespace {

// corvadump --record and --history as programs: a map of images recorded,
// the history read back.
class History : public testing::Test {
 protected:
  // The map puts the WDC image in slot 0, leaves slot 1 empty and puts the failing HGST image in
  // slot 2. The dir member is declared before file, so it already exists when file is built from
  // its path.
  const std::string map = corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json") +
                          "::" + DrivePath("hgst-huh721212aln604-reallocated-at-threshold.json");
  corva_test::ScratchDir dir;
  // The state directory does not exist before the first Record, and the recording run creates it.
  const std::string file = dir / "state/history.sqlite";

  Outcome Record() const { return Corvadump(map, "--record --db " + Quote(file)); }
  json Read(const std::string& args = "") const {
    const Outcome run = Corvadump("", "--history --json --db " + Quote(file) + " " + args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Parsing without exceptions turns malformed output into a discarded value, so the test fails
    // on its checks instead of throwing.
    return json::parse(run.out, nullptr, false);
  }
};

// The store keeps one sample per drive and second: the next run waits for the next.
void NextSecond() {
  // Sleeps until 20 ms past the next whole second. For example, at x.730 s it sleeps 270 + 20 =
  // 290 ms and wakes at (x+1).020 s.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                              std::chrono::milliseconds(20));
}

TEST_F(History, EachRunRecordsEveryDriveSilently) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run > 1) NextSecond();
    const Outcome recorded = Record();
    EXPECT_EQ(recorded.exitCode, 0);
    EXPECT_EQ(recorded.out, "");
    EXPECT_EQ(recorded.err, "");
    const json history = Read();
    // Only opened drives are recorded, so the empty slot 1 adds nothing. Each run adds one sample
    // per drive, but only one event, because the verdict never changes.
    ASSERT_EQ(history["drives"].size(), 2u) << "the slot that did not open is not recorded";
    EXPECT_EQ(history["drives"][0]["model"], Sample("wdc-wd800bevt_22zwt0-04.01g04.json")["x_expected_model"]);
    for (const json& drive : history["drives"]) {
      ASSERT_EQ(drive["samples"].size(), static_cast<std::size_t>(run));
      EXPECT_EQ(drive["events"].size(), 1u) << "the verdict did not change";
    }
    EXPECT_EQ(history["drives"][1]["samples"].back()["verdict"], "failing");
  }
  // --drive and --since choose.
  const json one = Read("--drive 1");
  ASSERT_EQ(one["drives"].size(), 1u);
  EXPECT_EQ(one["drives"][0]["samples"][0]["verdict"], "failing");
  // A --since far in the future and an --until an hour ago both leave every sample of these runs
  // out.
  EXPECT_EQ(Read("--since 2099-01-01")["drives"][0]["samples"].size(), 0u);
  EXPECT_EQ(Read("--until 1h")["drives"][0]["samples"].size(), 0u);
  // Asking for a drive the history lacks fails with exit 1 and one line.
  const Outcome none = Corvadump("", "--history --drive 7 --db " + Quote(file));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(LinesOf(none.err).size(), 1u) << none.err;
}

TEST_F(History, FaultsAreOneLine) {
  struct Case {
    const char* name;
    std::string content;  // of the file before the run
    int exitCode;
    const char* said;
    bool stored;
  };
  // A file that is not a database is moved aside, and a new history is recorded in its place (exit
  // 0). A database of a newer schema is refused with exit 1 and left untouched.
  const Case cases[] = {
      {"damaged", std::string(4096, 'x'), 0, "not a history database or damaged; moved aside to ", true},
      {"newer", "", 1, "is newer than this Corva reads", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "state");
    std::filesystem::create_directories(dir / "state");
    corva_test::WriteFile(file, c.content);
    if (std::string(c.name) == "newer") {
      // The newer-schema case needs a real SQLite file. Python's sqlite3 turns the empty file into
      // a database and sets user_version to 999.
      ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute(\"PRAGMA "
                             "user_version = 999\")' " +
                             Quote(file))
                                .c_str()),
                0);
    }
    // before is read after the schema is set, so "left as it was" compares against the database as
    // written.
    const std::string before = corva_test::ReadFile(file);
    const Outcome run = Record();
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::vector<std::string> lines = LinesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // The one line starts with the program's name and the database path.
    EXPECT_EQ(lines[0].rfind("corvadump: " + file, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    if (c.stored) {
      EXPECT_EQ(Read()["drives"].size(), 2u);
    } else {
      EXPECT_EQ(corva_test::ReadFile(file), before) << "left as it was";
    }
  }
}

// Every user reads the history root recorded, without write access to it.
TEST_F(History, NobodyReadsWhatRootRecorded) {
  if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "needs root and runuser";
  // mkdtemp creates the scratch directory as 0700. Opening it to 0755 lets nobody reach the
  // database beneath it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(Record().exitCode, 0);
  const std::string command = "runuser -u nobody -- " + Quote(CORVADUMP_PATH) + " --history --csv --db " + Quote(file);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  const std::vector<std::string> lines = LinesOf(out);
  // The CSV has a header and one sample for each of the two recorded drives. Its lines end in
  // CRLF, and LinesOf splits only on '\n', so each line keeps a trailing '\r'.
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], "time,model,serial,temperature,minimum,mean,maximum,verdict,asleep\r");
}

}  // namespace
