/*
 * Runs host programs with their output captured, cuts a guest script's output at marker lines into
 * named sections, and turns satavm's setup and run into either an empty reason or a failure text.
 * RunGuest builds on RunProgram and Sections: a run counts as failed when its exit status is not
 * zero or no "end" section appears.
 */
#include "guest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace corva::vm {

Result RunProgram(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // stdout and stderr both go to the pipe's write end, so the captured text interleaves them as
    // they were written.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; _exit leaves the forked copy without running the parent's exit
    // handlers, and 127 is the shell's status for a command not found.
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 once the child and its descendants have
  // closed theirs.
  close(pipeFds[1]);
  Result r;
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, as a shell does.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::map<std::string, std::string> Sections(const std::string& output) {
  std::map<std::string, std::string> sections;
  std::istringstream in(output);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind(kMark, 0) == 0) {
      name = line.substr(std::string(kMark).size());
      // Creates the entry at once, so a mark followed by no lines still counts, as "end" does;
      // lines before the first mark are dropped.
      sections[name];
    } else if (!name.empty()) {
      sections[name] += line + "\n";
    }
  }
  return sections;
}

std::string SetUpSatavm(const std::string& satavm) {
  const Result setup = RunProgram({"bash", satavm, "--setup"});
  return setup.status == 0 ? "" : "satavm cannot set up a guest on this machine:\n" + setup.output;
}

GuestRun RunGuest(const std::vector<std::string>& satavmArgs) {
  const Result run = RunProgram(satavmArgs);
  GuestRun guest{run.output, Sections(run.output), ""};
  if (run.status != 0 || !guest.sections.count("end"))
    guest.failure = "the guest run failed (status " + std::to_string(run.status) + "):\n" + run.output;
  return guest;
}

}  // namespace corva::vm
