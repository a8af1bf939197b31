// The player against the mpv program on the same generated 1080p H.264
// clips, side by side in one run:
//
//   1. First picture: the time from Open to the first picture handed to the
//      frame sink (converted to RGB at the display size), against the time
//      from mpv's "Opening <file>" log line to its "first video frame after
//      restart shown" line (mpv --msg-time -v --vo=null --ao=null
//      --frames=1). One warm-up run each, then --runs runs alternately;
//      medians. Target: at most 1.5 x mpv's.
//   2. Seek: on a 1080p30 clip with a key picture every 10 s, opened paused,
//      the time from Seek to the new picture in the sink, against mpv
//      (--pause, JSON IPC "seek <s> absolute+keyframes", the same key-picture
//      seek the player makes, until its "playback-restart" event; a precise
//      seek is shown beside it). The same --seeks positions for both;
//      medians.
//   3. CPU: user + system time for playing 20 s of 1080p30 with its sound
//      (SDL's dummy audio driver; pictures converted to RGB at the display
//      size as the widget needs them), against mpv --vo=null --ao=null
//      --length=20 (which converts nothing). Also the pictures the player
//      dropped or skipped. Targets: no dropped pictures, CPU at most 1.3 x
//      mpv's. The same is shown for the main window's 370 x 240 preview and
//      a 1280 x 720 window, and for the pictures alone (the player without
//      sound, mpv --aid=no): SDL's dummy audio device keeps time by sleeping
//      in whole milliseconds, so with sound the pictures follow a clock
//      that wanders off by a picture every few seconds, and the player
//      rightly drops one to stay in step; without sound only the pictures'
//      own pace counts.
//
// The display area is the trim dialog's 845 x 387 (the largest player
// window of the application) unless --area says otherwise.
//
// The clips (testsrc2 pattern, sine tone; libx264 veryfast, AAC) are made
// once in --work and reused. mpv is installed from the Debian package when
// missing (apt-get, as root or through sudo).
//
// Run: bench_player [--runs N] [--seeks N] [--area WxH] [--work DIR]
//      [--no-mpv] [--only first|seek|cpu] [--realtime]
// --realtime runs both programs with real-time scheduling (needs root or
// CAP_SYS_NICE), which keeps the other load of a shared machine out of the
// figures.
// The machine's load average is printed; compare ratios, not seconds.

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "player/FFPlay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct TOptionsCli {
  int Runs = 5;
  int Seeks = 12;
  // The largest player window of the application (the trim dialog's).
  int AreaWidth = 845;
  int AreaHeight = 387;
  std::string Work = "/tmp/vantic-bench-player";
  bool Mpv = true;
  std::string Only; // "first", "seek" or "cpu": that part alone
  bool Realtime = false;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double CpuSeconds(const rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------- processes

struct TChild {
  int Status = -1;
  std::string Err; // stderr (and stdout when merged)
  rusage Usage{};
};

// Runs argv; collects its output when collect is set; waits with wait4 so
// that the resource use is this child's own.
TChild RunChild(const std::vector<std::string> &argv, bool collect = true) {
  TChild child;
  int fds[2];
  if (pipe(fds) != 0)
    return child;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(collect ? fds[1] : devnull, 1);
    dup2(collect ? fds[1] : devnull, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    child.Err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  wait4(pid, &child.Status, 0, &child.Usage);
  return child;
}

bool HaveProgram(const std::string &name) {
  return RunChild({"sh", "-c", "command -v " + name}).Status == 0;
}

bool MakeClip(const fs::path &file, double seconds, int keyInterval, int soundRate = 48000) {
  if (fs::exists(file) && fs::file_size(file) > 0)
    return true;
  std::fprintf(stderr, "making %s ...\n", file.c_str());
  const std::string d = std::to_string(seconds);
  const TChild c = RunChild({"ffmpeg",
                             "-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc2=s=1920x1080:r=30:d=" + d,
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=f=440:r=" + std::to_string(soundRate) + ":d=" + d,
                             "-c:v",
                             "libx264",
                             "-preset",
                             "veryfast",
                             "-g",
                             std::to_string(keyInterval),
                             "-keyint_min",
                             std::to_string(keyInterval),
                             "-sc_threshold",
                             "0",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "128k",
                             "-ac",
                             "2",
                             file.string() + ".part.mp4"});
  if (c.Status != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", c.Err.c_str());
    return false;
  }
  fs::rename(file.string() + ".part.mp4", file);
  return true;
}

bool EnsureMpv() {
  if (HaveProgram("mpv"))
    return true;
  std::fprintf(stderr, "mpv is missing: installing the Debian package mpv ...\n");
  const std::string sudo = geteuid() == 0 ? "" : "sudo ";
  RunChild({"sh", "-c", sudo + "apt-get install -y mpv"}, false);
  return HaveProgram("mpv");
}

// ---------------------------------------------------------------- the player

// A sink standing in for the video widget: keeps the pictures, notes when
// they came.
class BenchSink : public TFrameSink {
public:
  BenchSink(int width, int height) : FWidth(width), FHeight(height) {}
  void AreaSize(int &width, int &height, double &ratio) const override {
    width = FWidth;
    height = FHeight;
    ratio = 1.0;
  }
  void Present(TSinkPicture &picture) override {
    std::lock_guard lock(FMutex);
    std::swap(FLast, picture);
    FLastTime = Clock::now();
    ++FCount;
  }
  void Clear() override {}
  void SetListener(TFrameSinkListener *) override {}
  int Count() {
    std::lock_guard lock(FMutex);
    return FCount;
  }
  Clock::time_point LastTime() {
    std::lock_guard lock(FMutex);
    return FLastTime;
  }

private:
  int FWidth, FHeight;
  std::mutex FMutex;
  TSinkPicture FLast;
  Clock::time_point FLastTime{};
  int FCount = 0;
};

bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > until)
      return false;
    MainThread::WaitAndProcess(1ms);
  }
  return true;
}

double PlayerFirstPicture(const TOptionsCli &o, const fs::path &clip) {
  BenchSink sink(o.AreaWidth, o.AreaHeight);
  VUDOdadud player;
  const auto start = Clock::now();
  if (!player.Open(clip.string(), &sink)) {
    std::fprintf(stderr, "Open failed: %s\n", player.LastErrMsg().c_str());
    return NAN;
  }
  if (!WaitUntil([&] { return sink.Count() > 0; }, 10s))
    return NAN;
  const double ms = Ms(sink.LastTime() - start);
  player.Stop(true);
  return ms;
}

std::vector<double> PlayerSeeks(const TOptionsCli &o, const fs::path &clip, const std::vector<double> &targets) {
  std::vector<double> times;
  BenchSink sink(o.AreaWidth, o.AreaHeight);
  VUDOdadud player;
  if (!player.Open(clip.string(), &sink, true) || !WaitUntil([&] { return sink.Count() > 0; }, 10s))
    return times;
  std::this_thread::sleep_for(300ms);
  for (const double seconds : targets) {
    const int before = sink.Count();
    const auto start = Clock::now();
    player.Seek(0, static_cast<int64_t>(seconds * 1e6));
    if (!WaitUntil([&] { return sink.Count() > before; }, 10s))
      continue;
    times.push_back(Ms(sink.LastTime() - start));
    std::this_thread::sleep_for(100ms);
  }
  player.Stop(true);
  return times;
}

struct TPlayRun {
  double Cpu = NAN;
  double Wall = NAN;
  int64_t Dropped = 0, Skipped = 0, Shown = 0;
};

TPlayRun PlayerCpu(const TOptionsCli &o, const fs::path &clip, bool sound = true) {
  TPlayRun run;
  BenchSink sink(o.AreaWidth, o.AreaHeight);
  VUDOdadud player;
  player.SetDisableAudio(!sound);
  std::atomic<bool> ended{false};
  player.SetTriggerEventInMainThread(false);
  player.SetOnState([&](TCustomPlayer *, TPlayState state) { ended = ended || state == psEnd; });
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  if (!player.Open(clip.string(), &sink))
    return run;
  // Nothing else runs in this process meanwhile.
  while (!ended && Clock::now() - start < 40s)
    MainThread::WaitAndProcess(50ms);
  getrusage(RUSAGE_SELF, &after);
  run.Wall = Ms(Clock::now() - start) / 1000;
  run.Cpu = CpuSeconds(after) - CpuSeconds(before);
  run.Dropped = player.DroppedPictures();
  run.Skipped = player.SkippedPictures();
  run.Shown = player.ShownPictures();
  player.Stop(true);
  return run;
}

// ---------------------------------------------------------------- mpv

double LogTime(const std::string &log, const std::string &needle) {
  const size_t at = log.find(needle);
  if (at == std::string::npos)
    return NAN;
  const size_t line = log.rfind('\n', at);
  const size_t open = log.find('[', line == std::string::npos ? 0 : line + 1);
  return open == std::string::npos ? NAN : std::atof(log.c_str() + open + 1);
}

double MpvFirstPicture(const fs::path &clip) {
  const TChild c =
      RunChild({"mpv", "--no-config", "--msg-time", "-v", "--vo=null", "--ao=null", "--frames=1", clip.string()});
  const double opening = LogTime(c.Err, "Opening " + clip.string());
  const double shown = LogTime(c.Err, "first video frame after restart shown");
  return (shown - opening) * 1000.0;
}

// A client of mpv's JSON IPC socket.
class MpvIpc {
public:
  bool Connect(const std::string &socketPath) {
    for (int i = 0; i < 200; ++i) {
      FFd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
      if (connect(FFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return true;
      close(FFd);
      FFd = -1;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  ~MpvIpc() {
    if (FFd >= 0)
      close(FFd);
  }
  void Send(const std::string &json) {
    const std::string line = json + "\n";
    if (write(FFd, line.data(), line.size()) < 0)
      std::perror("ipc write");
  }
  // Waits for a line containing needle; false on time-out.
  bool WaitFor(const std::string &needle, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      size_t nl;
      while ((nl = FBuffer.find('\n')) != std::string::npos) {
        const std::string line = FBuffer.substr(0, nl);
        FBuffer.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos)
          return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0)
        return false;
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0)
        return false;
      char buf[4096];
      const ssize_t n = read(FFd, buf, sizeof buf);
      if (n <= 0)
        return false;
      FBuffer.append(buf, static_cast<size_t>(n));
    }
  }

private:
  int FFd = -1;
  std::string FBuffer;
};

std::vector<double> MpvSeeks(const fs::path &clip, const std::vector<double> &targets, const char *mode,
                             const fs::path &work) {
  std::vector<double> times;
  const std::string sock = (work / "mpv.sock").string();
  fs::remove(sock);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("mpv", "mpv", "--no-config", "--pause", "--vo=null", "--ao=null", "--keep-open=yes",
           ("--input-ipc-server=" + sock).c_str(), clip.c_str(), nullptr);
    _exit(127);
  }
  {
    MpvIpc ipc;
    if (ipc.Connect(sock)) {
      ipc.Send(R"({"command":["observe_property",1,"pause"]})");
      // The first picture of the paused file.
      ipc.WaitFor("\"playback-restart\"", 10s);
      std::this_thread::sleep_for(300ms);
      for (const double seconds : targets) {
        const auto start = Clock::now();
        ipc.Send(std::string(R"({"command":["seek",)") + std::to_string(seconds) + ",\"" + mode + "\"]}");
        if (ipc.WaitFor("\"playback-restart\"", 10s))
          times.push_back(Ms(Clock::now() - start));
        std::this_thread::sleep_for(100ms);
      }
      ipc.Send(R"({"command":["quit"]})");
    }
  }
  int status;
  waitpid(pid, &status, 0);
  return times;
}

TPlayRun MpvCpu(const fs::path &clip, bool sound = true) {
  TPlayRun run;
  const auto start = Clock::now();
  const TChild c = RunChild(
      {"mpv", "--no-config", "--vo=null", "--ao=null", sound ? "--aid=auto" : "--aid=no", "--length=20", clip.string()},
      false);
  run.Wall = Ms(Clock::now() - start) / 1000;
  run.Cpu = CpuSeconds(c.Usage);
  return run;
}

double LoadAverage() {
  double load[1] = {NAN};
  getloadavg(load, 1);
  return load[0];
}

} // namespace

int main(int argc, char **argv) {
  TOptionsCli o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--runs")
      o.Runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--seeks")
      o.Seeks = std::max(1, std::atoi(next().c_str()));
    else if (a == "--area")
      std::sscanf(next().c_str(), "%dx%d", &o.AreaWidth, &o.AreaHeight);
    else if (a == "--work")
      o.Work = next();
    else if (a == "--no-mpv")
      o.Mpv = false;
    else if (a == "--only")
      o.Only = next();
    else if (a == "--realtime")
      o.Realtime = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--seeks N] [--area WxH] [--work DIR] [--no-mpv] [--only first|seek|cpu] "
                   "[--realtime]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.Realtime) {
    // Both programs under the same real-time scheduling (inherited by every
    // thread and by mpv), so that other load on the machine does not decide
    // the figures.
    sched_param param{};
    param.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
      std::perror("real-time scheduling refused");
      o.Realtime = false;
    }
  }
  if (!std::getenv("SDL_AUDIODRIVER"))
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  MainThread::SetMainThread();
  if (!FFLoader().LoadLibs(PLAYER_LIBS)) {
    std::fprintf(stderr, "cannot load the libraries: %s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  FFLogger().SetLogLevel(llQuiet);
  fs::create_directories(o.Work);
  const fs::path play = fs::path(o.Work) / "play-1080p30-20s.mp4";
  const fs::path seek = fs::path(o.Work) / "seek-1080p30-gop10s.mp4";
  // The same at 32 kHz: SDL's dummy sound device sleeps whole milliseconds
  // per buffer of 1024 samples, so at 48 kHz (21.33 ms) it plays about 1 %
  // fast and the pictures must drop now and then to keep in step with it; at
  // 32 kHz (32 ms) it keeps time as a sound card does.
  const fs::path play32 = fs::path(o.Work) / "play-1080p30-20s-32k.mp4";
  if (!MakeClip(play, 20, 30) || !MakeClip(seek, 60, 300) || !MakeClip(play32, 20, 30, 32000))
    return 1;
  if (o.Mpv && !EnsureMpv()) {
    std::fprintf(stderr, "mpv could not be installed; measuring the player alone\n");
    o.Mpv = false;
  }
  std::printf("bench_player: display area %dx%d, %d runs, %d seeks, load average %.2f, %u cores, %s scheduling\n",
              o.AreaWidth, o.AreaHeight, o.Runs, o.Seeks, LoadAverage(), std::thread::hardware_concurrency(),
              o.Realtime ? "real-time" : "normal");

  auto wanted = [&](const char *part) { return o.Only.empty() || o.Only == part; };
  // 1. First picture: a warm-up each, then alternately.
  if (wanted("first")) {
    PlayerFirstPicture(o, play);
    if (o.Mpv)
      MpvFirstPicture(play);
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < o.Runs && wanted("first"); ++r) {
    ours.push_back(PlayerFirstPicture(o, play));
    if (o.Mpv)
      theirs.push_back(MpvFirstPicture(play));
  }

  // 2. Seeks to the same spread of positions, away from the key pictures.
  std::vector<double> targets;
  for (int i = 0; i < o.Seeks; ++i)
    targets.push_back(std::fmod(3.7 + i * 17.3, 56.0) + 1.0);
  std::vector<double> ourSeeks, mpvSeeks, mpvPrecise;
  if (wanted("seek"))
    ourSeeks = PlayerSeeks(o, seek, targets);
  if (o.Mpv && wanted("seek")) {
    mpvSeeks = MpvSeeks(seek, targets, "absolute+keyframes", o.Work);
    mpvPrecise = MpvSeeks(seek, targets, "absolute+exact", o.Work);
  }

  // 3. CPU for 20 s of playing.
  TPlayRun ourPlay, mpvPlay, smallPlay, bigPlay, ourSilent, mpvSilent, ourPlay32;
  if (wanted("cpu")) {
    ourPlay = PlayerCpu(o, play);
    ourPlay32 = PlayerCpu(o, play32);
    ourSilent = PlayerCpu(o, play, false);
    // The main window's preview, and a big window.
    TOptionsCli small = o, big = o;
    small.AreaWidth = 370, small.AreaHeight = 240;
    big.AreaWidth = 1280, big.AreaHeight = 720;
    smallPlay = PlayerCpu(small, play);
    bigPlay = PlayerCpu(big, play);
  }
  if (o.Mpv && wanted("cpu")) {
    mpvPlay = MpvCpu(play);
    mpvSilent = MpvCpu(play, false);
  }

  auto ratio = [](double a, double b) { return b > 0 ? a / b : NAN; };
  const double firstOurs = Median(ours), firstMpv = Median(theirs);
  const double seekOurs = Median(ourSeeks), seekMpv = Median(mpvSeeks);
  std::printf("\n%-44s %10s %10s %7s %s\n", "measure", "player", "mpv", "ratio", "target");
  std::printf("%-44s %10.1f %10.1f %7.2f %s\n", "first picture, ms (median)", firstOurs, firstMpv,
              ratio(firstOurs, firstMpv), "<= 1.5");
  std::printf("%-44s %10.1f %10.1f %7.2f %s\n", "seek to new picture, ms (median, key pictures)", seekOurs, seekMpv,
              ratio(seekOurs, seekMpv), "");
  std::printf("%-44s %10s %10.1f %7s %s\n", "  mpv's precise seek, ms (median)", "-", Median(mpvPrecise), "", "");
  std::printf("%-44s %10.2f %10.2f %7.2f %s\n", "CPU for 20 s of 1080p30, s (user + system)", ourPlay.Cpu, mpvPlay.Cpu,
              ratio(ourPlay.Cpu, mpvPlay.Cpu), "<= 1.3");
  std::printf("%-44s %10.1f %10.1f\n", "  wall time of that play, s", ourPlay.Wall, mpvPlay.Wall);
  std::printf("%-44s %10lld %10s %7s %s\n", "  pictures dropped + skipped (of 600)",
              static_cast<long long>(ourPlay.Dropped + ourPlay.Skipped), "-", "", "0");
  std::printf("%-44s %10lld\n", "  pictures shown", static_cast<long long>(ourPlay.Shown));
  std::printf("%-44s %10lld %10s %7s %s\n", "  the same, sound at 32 kHz: dropped + skipped",
              static_cast<long long>(ourPlay32.Dropped + ourPlay32.Skipped), "-", "", "0");
  std::printf("%-44s %10.2f\n", "  CPU of that play, s", ourPlay32.Cpu);
  std::printf("%-44s %10.2f %10.2f %7.2f %s\n", "CPU for the pictures alone (no sound), s", ourSilent.Cpu,
              mpvSilent.Cpu, ratio(ourSilent.Cpu, mpvSilent.Cpu), "<= 1.3");
  std::printf("%-44s %10lld %10s %7s %s\n", "  pictures dropped + skipped (of 600)",
              static_cast<long long>(ourSilent.Dropped + ourSilent.Skipped), "-", "", "0");
  for (const auto &[name, run] : {std::pair{"370x240", smallPlay}, std::pair{"1280x720", bigPlay}}) {
    const std::string label = std::string("  CPU with a ") + name + " display, s";
    std::printf("%-44s %10.2f %10.2f %7.2f   (%lld dropped + skipped)\n", label.c_str(), run.Cpu, mpvPlay.Cpu,
                ratio(run.Cpu, mpvPlay.Cpu), static_cast<long long>(run.Dropped + run.Skipped));
  }
  std::printf("\nload average at the end %.2f\n", LoadAverage());
  return 0;
}
