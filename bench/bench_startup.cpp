// Start-up of the window program: the time from starting the process to the
// first painted frame of its main window (the program prints "vantic: first
// paint" on stderr at that moment when VANTIC_STARTUP_REPORT is set, and
// ends there with "quit"). The target is under one second.
//
// Runs the built program with a fresh settings folder per run (a first
// start, with the format definition file copied and every format's section
// seeded) and with a settings folder that exists (every later start). Uses
// the offscreen platform unless a display is set; run it under xvfb-run for
// a real X server.
//
// Run: bench_startup [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Starts the program and returns the seconds until its first paint; -1 when
// it ended without painting.
double StartToFirstPaint(const fs::path &configDir) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return -1;
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "VANTIC_", 7) != 0)
      env.emplace_back(*e);
  env.push_back("VANTIC_STARTUP_REPORT=quit");
  env.push_back("VANTIC_CONFIG_DIR=" + configDir.string());
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = VANTIC_APP_PATH;
  char *argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  double seconds = -1;
  if (rc == 0) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      if (seconds < 0 && text.find("vantic: first paint") != std::string::npos)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return seconds;
}

void Run(benchmark::State &state, bool firstStart) {
  const fs::path base = fs::temp_directory_path() / ("vantic-bench-startup-" + std::to_string(getpid()));
  int round = 0;
  double worst = 0;
  for (auto _ : state) {
    const fs::path config = base / (firstStart ? std::to_string(round++) : std::string("kept"));
    const double s = StartToFirstPaint(config);
    if (s < 0) {
      state.SkipWithError("the program ended without painting its window");
      break;
    }
    worst = std::max(worst, s);
    state.SetIterationTime(s);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  state.counters["worst_ms"] = worst * 1000;
}

void BM_StartToFirstPaint_FirstStart(benchmark::State &state) {
  Run(state, true);
}
void BM_StartToFirstPaint(benchmark::State &state) {
  Run(state, false);
}

} // namespace

BENCHMARK(BM_StartToFirstPaint_FirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
