// corvadump as a program: CORVA_DRIVES in, JSON or a table out, exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tests/platform/platform_test_support.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// exitCode stays -1 when popen fails or the program ends other than by exiting.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Wraps s in single quotes for the shell; an embedded quote closes, escapes and reopens, so it's
// becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program through the shell with CORVA_DRIVES set, reading stdout from the pipe until it
// ends and stderr from a file in a scratch directory after pclose; args are pasted in unquoted, so
// callers quote paths themselves.
Outcome Corvadump(const std::string& drives, const std::string& args) {
  corva_test::ScratchDir dir;
  const std::string command =
      "CORVA_DRIVES=" + Quote(drives) + " " + Quote(CORVADUMP_PATH) + " " + args + " 2>" + Quote(dir / "err");
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  // A run ended by a signal has no exit status and reports -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = corva_test::ReadFile(dir / "err");
  return run;
}

json Sample(const std::string& name) { return json::parse(corva_test::ReadFile(corva_test::SamplePath(name))); }

// Drops trailing spaces; for an all-space string find_last_not_of gives npos, and npos + 1 wraps
// to 0, giving an empty string.
std::string TrimmedEnd(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

TEST(Corvadump, JsonOfAJsonImageAndABinImageWithEmptySlots) {
  const std::string a = "wdc-wd800bevt_22zwt0-04.01g04.json";
  const std::string b = "intel-ssdsc2kb038tz-7cv10120.bin";
  // The two paths separated by an empty entry put the images in slots 0 and 2; slot 1 and slot 3
  // come out unopened, as checked below.
  const Outcome run = Corvadump(corva_test::SamplePath(a) + "::" + corva_test::SamplePath(b), "--json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const ordered_json out = ordered_json::parse(run.out);
  ASSERT_EQ(out.size(), 1u);
  const ordered_json& slots = out.at("slots");
  ASSERT_EQ(slots.size(), 4u);
  for (int s : {1, 3})
    EXPECT_EQ(slots[s], ordered_json::parse("{\"slot\":" + std::to_string(s) + ",\"opened\":false}"));

  std::vector<std::string> keys;
  for (const auto& item : slots[0].items()) keys.push_back(item.key());
  // Read through ordered_json so the check sees the key order as printed, not sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"slot", "opened", "model", "firmware", "serial", "lba_mode", "capacity",
                                            "buffer_size", "attribute_count", "temperature", "attributes"}));

  // Slot 2 was given the .bin image; its expected values come from the JSON sample of the same
  // drive.
  const std::vector<std::pair<int, json>> drives = {{0, Sample(a)}, {2, Sample("intel-ssdsc2kb038tz-7cv10120.json")}};
  for (const auto& [s, drive] : drives) {
    SCOPED_TRACE(s);
    // Converted to plain json to compare with the samples' values.
    const json slot = json::parse(slots[s].dump());
    EXPECT_EQ(slot["slot"], s);
    EXPECT_EQ(slot["opened"], true);
    const std::string model = slot["model"];
    // The model keeps its trailing space as held in the record; firmware and serial are compared
    // after trimming.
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
  const Outcome run =
      Corvadump(std::string(":").append(corva_test::SamplePath("seagate-st6000nm0024_1ht17z-sn05.json")), "");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = corva_test::Lines(run.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Slot 0: not opened");
  EXPECT_NE(lines[1].find("Slot 1: model \"ST6000NM0024-1HT17Z \""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("temperature 64, 21 attributes"), std::string::npos) << lines[2];
  EXPECT_EQ(lines.back(), "Slot 3: not opened");
}

TEST(Corvadump, ExitCodes) {
  struct Case {
    std::string drives, args;
    int exitCode;
    bool usageOnStderr;
  };
  // Exit 2 with usage on stderr for an unknown flag, a repeated flag, a bare word and --convert
  // with one argument; an empty drive list alone still exits 0.
  const std::vector<Case> cases = {
      {"", "--json", 0, false},
      {"", "", 0, false},
      {"", "--help", 0, false},
      {"", "--bogus", 2, true},
      {"", "--json --json", 2, true},
      {"", "json", 2, true},
      {"", "--convert only-one-argument", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Corvadump(c.drives, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind("usage: corvadump", 0) == 0, c.usageOnStderr) << run.err;
  }
  // With no drives at all, the JSON still lists slot 3 as not opened.
  const Outcome none = Corvadump("", "--json");
  EXPECT_EQ(json::parse(none.out)["slots"][3], json::parse(R"({"slot":3,"opened":false})"));
}

TEST(Corvadump, ConvertWritesTheBinImageOfAJsonImage) {
  corva_test::ScratchDir dir;
  const std::string json = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.json");
  // --convert takes a JSON image and an output path; the file written must match the shipped .bin
  // sample byte for byte.
  Outcome run = Corvadump("", "--convert " + Quote(json) + " " + Quote(dir / "out.bin"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(corva_test::ReadFile(dir / "out.bin"),
            corva_test::ReadFile(corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin")));

  // An empty JSON object fails with exit 1 and names the missing model_name on stderr.
  corva_test::WriteFile(dir / "bad.json", "{}");
  run = Corvadump("", "--convert " + Quote(dir / "bad.json") + " " + Quote(dir / "bad.bin"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("model_name is missing"), std::string::npos) << run.err;
}

}  // namespace
