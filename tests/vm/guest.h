// What every guest test needs around tests/vm/satavm: running a program with
// its output captured, a guest script's output cut into marked sections, and
// a guest set up or the reason there is none.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corva::vm {

struct Result {
  int status = -1;
  std::string output;
};

// Runs argv with stdout and stderr captured together.
Result RunProgram(const std::vector<std::string>& args);

// The variable's value, or "" when unset.
std::string Env(const char* name);

std::string RightTrimmed(std::string s);

// A guest script prints this and a name before each part of its output.
inline constexpr const char* kMark = "@@corva-vm@@ ";

// The output after each mark, by the mark's name.
std::map<std::string, std::string> Sections(const std::string& output);

// A guest script's run: its whole output, its sections, and why it is no
// whole run ("" when it is: exit status 0 and an "end" section printed last).
struct GuestRun {
  std::string transcript;
  std::map<std::string, std::string> sections;
  std::string failure;
};
GuestRun RunGuest(const std::vector<std::string>& satavmArgs);

// Fills satavm's cache (installing its packages where it may). "" when a guest
// can be had; otherwise why not.
std::string SetUpSatavm(const std::string& satavm);

// Without a guest a test skips, except in CI, where it fails.
inline bool MaySkipWithoutGuest() { return Env("CI").empty(); }

}  // namespace corva::vm
