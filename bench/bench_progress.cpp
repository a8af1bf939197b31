// How responsive the window stays while it converts: the lateness of a
// 10 ms timer on the window thread (how long a click or a repaint would
// wait) while the progress window runs a conversion of a generated 1080p
// clip with the preview on, side by side in one run with the same timer on
// an idle event loop (the reference) and with the conversion without
// preview pictures. Runs alternate; the 50th and 99th percentiles and the
// largest lateness of all ticks of each kind are printed. Target: 99th
// percentile under 50 ms with the preview on.
//
// The run goes through the program's own TProgressRun and TfrmProgress
// (the modal window, its 100 ms picture timer, the preview copies on the
// window thread); only the prompts are answered by the benchmark. The
// offscreen platform is used unless a display is set (run under xvfb-run for
// a real X server).
//
// Run: bench_progress [--runs N] [--seconds S] [--work DIR]
// The machine's load average is printed; compare the kinds, not absolute
// figures.

#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "ProbeAdapters.h"
#include "WinProgress.h"
#include "component/FFmpegVCL.h"
#include "ui/QtServices.h"
#include "ui/VanticApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TArgs {
  int Runs = 3;
  double Seconds = 10;
  std::string Work = "/tmp/vantic-bench-progress";
};

// Answers every question with its first button and says nothing.
class TQuietPrompts : public TUiPrompts {
public:
  QMessageBox::StandardButton Message(QWidget *, QMessageBox::Icon, const QString &, const QString &text,
                                      QMessageBox::StandardButtons buttons) override {
    std::fprintf(stderr, "  (message: %s)\n", text.toUtf8().constData());
    return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  }
  QStringList ChooseFiles(QWidget *, const QString &) override { return {}; }
  QString ChooseFolder(QWidget *) override { return {}; }
};

class TNoOpener : public TDesktopOpener {
public:
  bool OpenFolder(const std::string &) override { return true; }
  bool OpenAddress(const std::string &) override { return true; }
};

// Lateness of every tick of a 10 ms timer, in milliseconds.
class TTickRecorder {
public:
  TTickRecorder() {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const qint64 now = FClock.nsecsElapsed();
      if (FLast >= 0)
        Lateness.push_back(std::max(0.0, (static_cast<double>(now - FLast) / 1e6) - 10.0));
      FLast = now;
    });
  }
  void Start() {
    FLast = -1;
    FClock.start();
    FTimer.start();
  }
  void Stop() { FTimer.stop(); }
  std::vector<double> Lateness;

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = -1;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) -
                                              (p > 0 ? 1 : 0));
  return v[i];
}

bool MakeClip(const fs::path &file, double seconds) {
  if (fs::exists(file))
    return true;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000 -t " +
                          std::to_string(seconds) +
                          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest '" +
                          file.string() + "'";
  return std::system(cmd.c_str()) == 0 && fs::exists(file);
}

} // namespace

int main(int argc, char **argv) {
  TArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (s == "--runs")
      a.Runs = std::max(1, std::atoi(next().c_str()));
    else if (s == "--seconds")
      a.Seconds = std::max(1.0, std::atof(next().c_str()));
    else if (s == "--work")
      a.Work = next();
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--seconds S] [--work DIR]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(a.Work);
  const fs::path clip = fs::path(a.Work) / ("clip1080-" + std::to_string(static_cast<int>(a.Seconds)) + "s.mp4");
  if (!MakeClip(clip, a.Seconds)) {
    std::fprintf(stderr, "cannot make %s with the ffmpeg program\n", clip.c_str());
    return 1;
  }
  const fs::path out = fs::path(a.Work) / "out";
  const fs::path config = fs::path(a.Work) / "config";
  fs::create_directories(out);
  setenv("VANTIC_CONFIG_DIR", config.c_str(), 1);

  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  AttachEngineToEventLoop();

  TGlobalObject global;
  if (!PrepareSettingsFiles(global)) {
    std::fprintf(stderr, "cannot prepare the settings folder %s\n", config.c_str());
    return 1;
  }
  {
    TIniFile s = global.Settings();
    s.WriteString("settings", "FormatCode", "102"); // MP4
    s.WriteString("settings", "OutPutDir", out.string());
  }
  TFFmpegVCL component;
  if (!component.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", component.LastErrMsg().c_str());
    return 1;
  }
  TFileListModel list;
  if (list.AddFiles(global, {clip.string()}, MakeDurationProbe(component)).Added != 1) {
    std::fprintf(stderr, "cannot add %s\n", clip.c_str());
    return 1;
  }

  TQuietPrompts prompts;
  TNoOpener opener;
  QWidget owner;
  TRunServices services;
  services.Prompts = &prompts;
  services.Opener = &opener;
  services.UserIsHere = [] { return true; };
  TProgressRun runner(global, component, list, services, &owner);

  double loadavg[3] = {0, 0, 0};
  if (getloadavg(loadavg, 3) < 0)
    loadavg[0] = NAN;
  std::printf("1080p30 H.264 clip of %.0f s to MP4, %d runs, load average %.2f, platform %s\n", a.Seconds, a.Runs,
              loadavg[0], QGuiApplication::platformName().toUtf8().constData());

  const char *kinds[] = {"idle event loop (reference)", "converting, preview on", "converting, preview off"};
  std::map<int, std::vector<double>> lateness;
  std::map<int, std::vector<double>> wall;
  for (int run = 0; run < a.Runs; ++run) {
    for (int kind = 0; kind < 3; ++kind) {
      TTickRecorder ticks;
      QElapsedTimer clock;
      clock.start();
      ticks.Start();
      if (kind == 0) {
        // As long as the last conversion took (or the clip's length).
        const double ms = wall[1].empty() ? a.Seconds * 1000 : wall[1].back() * 1000;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
        loop.exec();
      } else {
        list.SetChecked(0, true);
        fs::remove_all(out);
        fs::create_directories(out);
        // The run's own switch: the window's TConversionRun asks for preview
        // pictures unless told not to, so "off" clears the component's flags
        // once the run has set them.
        if (kind == 2)
          QTimer::singleShot(0, &owner, [&] {
            component.SetPreview(false);
            component.SetPreviewBitmap(false);
          });
        runner.Start();
      }
      ticks.Stop();
      wall[kind].push_back(static_cast<double>(clock.elapsed()) / 1000.0);
      lateness[kind].insert(lateness[kind].end(), ticks.Lateness.begin(), ticks.Lateness.end());
      std::printf("  run %d, %-30s %6.2f s, ticks %5zu, p99 %6.1f ms\n", run + 1, kinds[kind], wall[kind].back(),
                  ticks.Lateness.size(), Percentile(ticks.Lateness, 99));
      std::fflush(stdout);
    }
  }
  std::printf("\n%-32s %8s %8s %8s %8s %8s\n", "timer lateness (10 ms timer)", "ticks", "p50 ms", "p99 ms", "max ms",
              "wall s");
  for (int kind = 0; kind < 3; ++kind) {
    const auto &v = lateness[kind];
    double w = 0;
    for (double x : wall[kind])
      w += x;
    std::printf("%-32s %8zu %8.1f %8.1f %8.1f %8.2f\n", kinds[kind], v.size(), Percentile(v, 50), Percentile(v, 99),
                v.empty() ? NAN : *std::max_element(v.begin(), v.end()), w / static_cast<double>(wall[kind].size()));
  }
  const double p99 = Percentile(lateness[1], 99);
  std::printf("\ntarget: p99 with the preview on under 50 ms: %s (%.1f ms)\n", p99 < 50 ? "met" : "NOT met", p99);
  DetachEngineFromEventLoop();
  return 0;
}
