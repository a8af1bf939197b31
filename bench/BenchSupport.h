#pragma once
// What the side-by-side benchmarks share: the median of repeated runs, the
// machine's load for the report, and child programs whose wall time and peak
// memory are their own (wait4).
//
// Threads: the benchmark's main thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  if (v.empty())
    return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The 1, 5 and 15 minute load averages as "0.52 0.61 0.70"; "?" when unknown.
inline std::string LoadText() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3)
    return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return buf;
}

struct TRunResult {
  bool Ok = false; // exited with 0
  double Seconds = 0.0;
  double PeakMB = 0.0;
};

// Waits for the child pid; its wall time counts from start.
inline TRunResult WaitChild(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  TRunResult r;
  if (wait4(pid, &status, 0, &usage) != pid)
    return r;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.PeakMB = usage.ru_maxrss / 1024.0;
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs args (no shell) in a child, in cwd when given, with its stdout and
// stderr sent to /dev/null when quiet.
inline TRunResult RunProgram(const std::vector<std::string> &args, bool quiet = false,
                             const std::filesystem::path &cwd = {}) {
  std::fflush(nullptr); // the child must not write this process's buffered text again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0)
    return {};
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
      _exit(126);
    if (quiet) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
    }
    std::vector<char *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return WaitChild(pid, start);
}

} // namespace bench
