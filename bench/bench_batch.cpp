// Batches through vantic-cli, side by side with a reference in one run:
//
//   1. Memory: the peak resident memory of converting 100 and 5,000 queued
//      tiny sources (0.05 s WAV, hard links of one file) to WAV, one file at
//      a time, each run a child of its own (wait4). A waiting task holds no
//      files and no demuxer, so the 5,000 run should stay within 50 MB of
//      the 100 run (target); the cost per queued file is printed.
//   2. Speed: 40 short WAV files (--seconds each, 44.1 kHz stereo) to MP3
//      with the MP3 format's settings (libmp3lame 128 kbit/s, 44100 Hz,
//      2 channels): vantic-cli --jobs 0 (one file per core) against
//      `ls | xargs -P<cores> ffmpeg ...` with the same settings, alternating
//      after a warm-up each; for reference also vantic-cli --jobs 1 and a
//      plain loop of ffmpeg. Prints the medians and the ratio --jobs 0 /
//      xargs (target: at most 0.6 on the 2-core machine: the tool loads the
//      libraries once and keeps every core busy, while ffmpeg starts once per
//      file).
//
// Run: bench_batch [--runs N] [--seconds S] [--files N] [--queued N]
//      [--work DIR] [--no-memory] [--no-speed]
// Timings on a loaded machine are noisy; the load average is printed.

#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TOptionsCli {
  int Runs = 3;
  double Seconds = 6.0;
  int Files = 40;
  int Queued = 5000;
  std::string Work;
  bool Memory = true;
  bool Speed = true;
};

TOptionsCli gOptions;
fs::path gWork;

using bench::LoadText;
using bench::Median;
using bench::TRunResult;

// Runs args quietly (in cwd when given).
TRunResult RunProgram(const std::vector<std::string> &args, const fs::path &cwd = {}) {
  return bench::RunProgram(args, true, cwd);
}

bool MakeWav(const fs::path &path, double seconds) {
  if (fs::exists(path))
    return true;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", seconds);
  const fs::path part = path.string() + ".part.wav";
  const TRunResult r = RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i", std::string("sine=frequency=440:sample_rate=44100:duration=") + duration,
                                   "-ac", "2", "-c:a", "pcm_s16le", part.string()});
  if (!r.Ok)
    return false;
  fs::rename(part, path);
  return true;
}

// count hard links of one file in dir, named t00000.wav ...; their paths.
std::vector<std::string> LinkedSources(const fs::path &dir, const fs::path &file, int count) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%05d.wav", i);
    const fs::path p = dir / name;
    if (!fs::exists(p))
      fs::create_hard_link(file, p);
    paths.push_back(p.string());
  }
  return paths;
}

std::vector<std::string> Cli(const std::string &command, const fs::path &out, const std::vector<std::string> &extra) {
  std::vector<std::string> a = {VANTIC_CLI_PATH, "--config-dir", (gWork / "config").string(), command, "--out",
                                out.string(),    "--quiet"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

void Fresh(const fs::path &dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// ---------------------------------------------------------------- memory

void MemoryPart() {
  const fs::path tiny = gWork / "tiny.wav";
  if (!MakeWav(tiny, 0.05)) {
    std::printf("memory: cannot make the tiny source\n");
    return;
  }
  std::printf("Peak memory of one run of queued tiny sources (0.05 s WAV -> WAV, one at a time)\n");
  std::printf("%10s %10s %10s %12s\n", "sources", "seconds", "peak MB", "s per file");
  std::vector<std::pair<int, double>> peaks;
  for (int count : {100, gOptions.Queued}) {
    std::vector<std::string> args = Cli("convert", gWork / "out-memory", {"--format", "204"});
    const auto sources = LinkedSources(gWork / ("queued" + std::to_string(count)), tiny, count);
    args.insert(args.end(), sources.begin(), sources.end());
    Fresh(gWork / "out-memory");
    const TRunResult r = RunProgram(args);
    if (!r.Ok) {
      std::printf("%10d   the run failed\n", count);
      continue;
    }
    std::printf("%10d %10.1f %10.1f %12.4f\n", count, r.Seconds, r.PeakMB, r.Seconds / count);
    peaks.emplace_back(count, r.PeakMB);
  }
  if (peaks.size() == 2) {
    const double extra = peaks[1].second - peaks[0].second;
    std::printf("%d sources take %.1f MB more than 100 (%.1f KB per further file); target: within 50 MB\n\n",
                peaks[1].first, extra, extra * 1024.0 / (peaks[1].first - peaks[0].first));
  }
  fs::remove_all(gWork / "out-memory");
}

// ---------------------------------------------------------------- speed

void SpeedPart() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const fs::path one = gWork / ("short-" + std::to_string(gOptions.Seconds) + "s.wav");
  if (!MakeWav(one, gOptions.Seconds)) {
    std::printf("speed: cannot make the source\n");
    return;
  }
  const fs::path src = gWork / "short";
  fs::remove_all(src);
  fs::create_directories(src);
  std::vector<std::string> sources;
  for (int i = 0; i < gOptions.Files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%02d.wav", i);
    fs::copy_file(one, src / name);
    sources.push_back((src / name).string());
  }
  const fs::path out = gWork / "out-speed";
  // The MP3 format's records (vantic-cli options --format 200) in ffmpeg's
  // words.
  const std::string settings = "-vn -c:a libmp3lame -b:a 128k -ar 44100 -ac 2";
  const std::string ffmpeg = "ffmpeg -hide_banner -nostdin -loglevel error -y -i \"$f\" " + settings;
  const std::string xargs = "ls | xargs -P" + std::to_string(cores) + " -I{} sh -c 'f={}; " + ffmpeg + " \"" +
                            out.string() + "/${f%.wav}.mp3\"'";
  const std::string loop = "for f in *.wav; do " + ffmpeg + " \"" + out.string() + "/${f%.wav}.mp3\" || exit 1; done";

  struct TContender {
    std::string Name;
    std::vector<std::string> Args;
    fs::path Cwd;
    std::vector<double> Seconds;
    std::vector<double> Peak;
  };
  std::vector<std::string> jobs0 = Cli("convert", out, {"--format", "200", "--jobs", "0"});
  std::vector<std::string> jobs1 = Cli("convert", out, {"--format", "200", "--jobs", "1"});
  jobs0.insert(jobs0.end(), sources.begin(), sources.end());
  jobs1.insert(jobs1.end(), sources.begin(), sources.end());
  std::vector<TContender> contenders = {
      {"vantic-cli --jobs 0", jobs0, {}, {}, {}},
      {"xargs -P" + std::to_string(cores) + " ffmpeg", {"sh", "-c", xargs}, src, {}, {}},
      {"vantic-cli --jobs 1", jobs1, {}, {}, {}},
      {"ffmpeg in a loop", {"sh", "-c", loop}, src, {}, {}},
  };
  std::printf("%d WAV files of %.1f s to MP3 (128 kbit/s, 44100 Hz, stereo), %u cores; %d runs each, alternating\n",
              gOptions.Files, gOptions.Seconds, cores, gOptions.Runs);
  for (int round = -1; round < gOptions.Runs; ++round) {
    for (auto &c : contenders) {
      Fresh(out);
      const TRunResult r = RunProgram(c.Args, c.Cwd);
      const size_t made = static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
      if (!r.Ok || made != static_cast<size_t>(gOptions.Files)) {
        std::printf("%s failed (%zu outputs)\n", c.Name.c_str(), made);
        return;
      }
      if (round >= 0) { // the first round warms up
        c.Seconds.push_back(r.Seconds);
        c.Peak.push_back(r.PeakMB);
      }
    }
  }
  const double reference = Median(contenders[1].Seconds);
  std::printf("%-24s %10s %10s %16s\n", "program", "median s", "peak MB", "ratio to xargs");
  for (const auto &c : contenders)
    std::printf("%-24s %10.2f %10.1f %16.2f\n", c.Name.c_str(), Median(c.Seconds), Median(c.Peak),
                Median(c.Seconds) / reference);
  std::printf("target: vantic-cli --jobs 0 / xargs at most 0.6 on 2 cores; load average at the end %s\n\n",
              LoadText().c_str());
  fs::remove_all(out);
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--runs")
      gOptions.Runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--seconds")
      gOptions.Seconds = std::max(0.1, std::atof(next().c_str()));
    else if (a == "--files")
      gOptions.Files = std::max(1, std::atoi(next().c_str()));
    else if (a == "--queued")
      gOptions.Queued = std::max(101, std::atoi(next().c_str()));
    else if (a == "--work")
      gOptions.Work = next();
    else if (a == "--no-memory")
      gOptions.Memory = false;
    else if (a == "--no-speed")
      gOptions.Speed = false;
    else {
      std::fprintf(stderr, "usage: bench_batch [--runs N] [--seconds S] [--files N] [--queued N] [--work DIR] "
                           "[--no-memory] [--no-speed]\n");
      return 64;
    }
  }
  gWork = gOptions.Work.empty() ? fs::temp_directory_path() / "vantic-bench-batch" : fs::path(gOptions.Work);
  fs::create_directories(gWork);
  std::printf("load average at the start %s\n\n", LoadText().c_str());
  if (gOptions.Memory)
    MemoryPart();
  if (gOptions.Speed)
    SpeedPart();
  return 0;
}
