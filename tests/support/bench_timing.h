// What the benchmarks run in a guest share: medians of per-round means, a row
// of them printed, the drives of CORVA_DRIVES, and another program (smartctl,
// corvadump) run with its output thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace corva_bench {

using Clock = std::chrono::steady_clock;

inline double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "what  median unit (rounds min .. max)"
inline void Row(const char* what, const std::vector<double>& v, const char* unit) {
  if (v.empty()) return;
  std::printf("%-26s %9.1f %s (rounds %.1f .. %.1f)\n", what, Median(v), unit, *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

// The non-empty entries of CORVA_DRIVES.
inline std::vector<std::string> Drives() {
  std::vector<std::string> drives;
  const char* list = std::getenv("CORVA_DRIVES");
  std::stringstream in(list ? list : "");
  std::string path;
  while (std::getline(in, path, ':'))
    if (!path.empty()) drives.push_back(path);
  return drives;
}

// Runs `args` (the program looked up on PATH) with stdout and stderr on
// /dev/null and waits for it: its exit status, or -1 when it could not be
// started or did not exit.
inline int RunQuietly(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  const bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  posix_spawn_file_actions_destroy(&actions);
  return ran ? WEXITSTATUS(status) : -1;
}

// Microseconds for `tool ARGS... DRIVE` run once per drive, one after another,
// as a tool-based exporter runs it per scrape.
inline double ToolPerDrive(const std::string& tool, const std::vector<std::string>& args,
                           const std::vector<std::string>& drives) {
  const auto start = Clock::now();
  for (const std::string& drive : drives) {
    std::vector<std::string> run = {tool};
    run.insert(run.end(), args.begin(), args.end());
    run.push_back(drive);
    RunQuietly(run);
  }
  return Microseconds(Clock::now() - start);
}

}  // namespace corva_bench
