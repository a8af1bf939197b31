// The transcoder against the ffmpeg program on the same generated 1080p clip
// (testsrc2, 30 fps, sine tone; H.264 + AAC in mp4) with identical settings,
// and the cost of the frame hook path per 1080p frame.
//
//   1. Side by side (before the Google Benchmark part): libx264 veryfast
//      1080p -> 720p + aac, and mpeg4 q 5 + aac. After one warm-up run each,
//      the engine and the ffmpeg program run alternately; each engine run is
//      a forked child of its own, so its wall time and peak memory are its
//      own (wait4). Prints the median seconds and the ratio engine / ffmpeg
//      (target: at most 1.05), and the engine's peak memory on a 10 s and a
//      60 s clip (target: within 10%).
//   2. Google Benchmark: the hook path on decoded 1080p pictures, excluding
//      the decoding itself: picture -> 24-bit bitmap -> hook -> back, with a
//      hook that does nothing (the engine then skips the way back), one that
//      changes a pixel in the first and the last row (the whole picture goes
//      back), and the application's renderer with brightness, contrast and a
//      text watermark. Target: at most 3 ms per frame for the first. The
//      times are per frame; on a loaded machine the CPU column is the cost.
//
// Run: bench_transcode [--runs N] [--seconds S] [--clip FILE] [--no-transcode]
//      [--no-memory] [--work DIR] [--benchmark_filter=...]
// Timings on a loaded machine are noisy; the load average is printed.

#include "BenchSupport.h"
#include "FilesRecord.h"
#include "FrameRender.h"
#include "core/AVOwners.h"
#include "core/Bitmap24.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "transcode/FFmpeg.h"
#include "video/VideoOutput.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "WatermarkTextQt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TOptionsCli {
  int Runs = 3;
  int Seconds = 20;
  std::string Clip;
  std::string Work;
  bool Transcode = true;
  bool Memory = true;
};

TOptionsCli gOptions;
fs::path gWork;
fs::path gClip;

using bench::LoadText;
using bench::Median;
using bench::RunProgram;
using bench::TRunResult;
using bench::WaitChild;

// ---------------------------------------------------------------- child processes

// One engine conversion in a forked child: the child loads the libraries,
// converts and exits; the parent has not touched them (the side-by-side part
// runs before anything else).
TRunResult RunEngine(const std::string &input, const std::string &output, const std::string &options) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0)
    return {};
  if (pid == 0) {
    int code = 1;
    try {
      if (FFLoader().LoadLibs(CONVERTER_LIBS)) {
        FFLogger().SetLogLevelByName("quiet");
        TFFmpeg task;
        task.PrepareTask();
        TOutputOptions o;
        o.ExtOptions = options;
        if (task.OpenInputFile(input)) {
          task.ApplyOutputRecord(o);
          if (task.OpenOutputFile(output, false) >= 0) {
            task.Start(false, TThreadPriority::tpNormal);
            code = task.Finished() ? 0 : 3;
            if (code != 0)
              std::fprintf(stderr, "engine: %s\n", task.ExceptionMsg().c_str());
          } else {
            std::fprintf(stderr, "engine: %s\n", task.LastErrMsg().c_str());
          }
        } else {
          std::fprintf(stderr, "engine: %s\n", task.LastErrMsg().c_str());
        }
      }
    } catch (const std::exception &e) {
      std::fprintf(stderr, "engine: %s\n", e.what());
    }
    std::fflush(stderr);
    _exit(code);
  }
  return WaitChild(pid, start);
}

std::vector<std::string> FFmpegArgs(const std::string &input, const std::string &output,
                                    const std::vector<std::string> &settings) {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", input};
  a.insert(a.end(), settings.begin(), settings.end());
  a.push_back(output);
  return a;
}

bool MakeClip(const fs::path &path, int seconds) {
  if (fs::exists(path))
    return true;
  const std::string s = std::to_string(seconds);
  return RunProgram({"ffmpeg",    "-hide_banner",
                     "-nostdin",  "-loglevel",
                     "error",     "-y",
                     "-f",        "lavfi",
                     "-i",        "testsrc2=size=1920x1080:rate=30:duration=" + s,
                     "-f",        "lavfi",
                     "-i",        "sine=frequency=440:sample_rate=48000:duration=" + s,
                     "-c:v",      "libx264",
                     "-preset",   "veryfast",
                     "-pix_fmt",  "yuv420p",
                     "-c:a",      "aac",
                     "-b:a",      "128k",
                     "-ac",       "2",
                     "-shortest", path.string()})
      .Ok;
}

// A longer clip made of copies of a shorter one (stream copy, cheap).
bool RepeatClip(const fs::path &source, int times, const fs::path &path) {
  if (fs::exists(path))
    return true;
  const fs::path list = path.string() + ".txt";
  {
    std::ofstream out(list);
    for (int i = 0; i < times; ++i)
      out << "file '" << fs::absolute(source).string() << "'\n";
  }
  return RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
                     "-i", list.string(), "-c", "copy", path.string()})
      .Ok;
}

// The x264 option text of an output, without the thread counts.
std::string X264Settings(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  const size_t at = data.find("options: ");
  if (at == std::string::npos)
    return "";
  std::string text = data.substr(at + 9, data.find('\0', at) - at - 9);
  std::string out, word;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      if (!word.empty() && word.rfind("threads=", 0) != 0 && word.rfind("lookahead_threads=", 0) != 0 &&
          word.rfind("sliced_threads=", 0) != 0)
        out += word + " ";
      word.clear();
    } else {
      word += text[i];
    }
  }
  return out;
}

struct TCase {
  const char *Name;
  const char *EngineOptions; // the engine's extended option text
  std::vector<std::string> FFmpegSettings;
};

void SideBySide() {
  const TCase cases[] = {
      {"libx264 veryfast 1080p->720p + aac",
       "vcodec=libx264<CRLF>vpre=veryfast<CRLF>s=1280x720<CRLF>r=30<CRLF>acodec=aac<CRLF>ab=128000<CRLF>ar=48000<CRLF>"
       "ac=2",
       {"-c:v", "libx264", "-preset", "veryfast", "-s", "1280x720", "-r", "30", "-c:a", "aac", "-b:a", "128000", "-ar",
        "48000", "-ac", "2"}},
      {"mpeg4 q 5 + aac",
       "vcodec=mpeg4<CRLF>qscale=5<CRLF>r=30<CRLF>acodec=aac<CRLF>ab=128000<CRLF>ar=48000<CRLF>ac=2",
       {"-c:v", "mpeg4", "-q:v", "5", "-r", "30", "-c:a", "aac", "-b:a", "128000", "-ar", "48000", "-ac", "2"}},
  };
  std::printf("Engine against the ffmpeg program: %s, %d run(s) each after a warm-up, load average %s\n",
              gClip.filename().c_str(), gOptions.Runs, LoadText().c_str());
  std::printf("%-36s %9s %9s %7s %10s %10s %11s  %s\n", "settings", "engine s", "ffmpeg s", "ratio", "engine MB",
              "ffmpeg MB", "size ratio", "x264 settings");
  for (const TCase &c : cases) {
    const fs::path outE = gWork / "engine.mp4", outF = gWork / "ffmpeg.mp4";
    const auto ffArgs = FFmpegArgs(gClip.string(), outF.string(), c.FFmpegSettings);
    std::vector<double> e, f;
    double peakE = 0, peakF = 0;
    bool failed = false;
    for (int round = -1; round < gOptions.Runs && !failed; ++round) {
      const TRunResult re = RunEngine(gClip.string(), outE.string(), c.EngineOptions);
      const TRunResult rf = RunProgram(ffArgs);
      failed = !re.Ok || !rf.Ok;
      if (round < 0)
        continue; // warm-up
      e.push_back(re.Seconds);
      f.push_back(rf.Seconds);
      peakE = std::max(peakE, re.PeakMB);
      peakF = std::max(peakF, rf.PeakMB);
    }
    if (failed) {
      std::printf("%-36s failed (see the messages above)\n", c.Name);
      continue;
    }
    const std::string xe = X264Settings(outE), xf = X264Settings(outF);
    const char *same = xe.empty() && xf.empty() ? "-" : xe == xf ? "same" : "DIFFER";
    // The outputs' sizes should agree closely when the settings do.
    std::error_code ec;
    const double sizeE = static_cast<double>(fs::file_size(outE, ec)),
                 sizeF = static_cast<double>(fs::file_size(outF, ec));
    std::printf("%-36s %9.2f %9.2f %7.3f %10.0f %10.0f %11.3f  %s\n", c.Name, Median(e), Median(f),
                Median(e) / Median(f), peakE, peakF, sizeF > 0 ? sizeE / sizeF : 0.0, same);
    std::fflush(stdout);
  }
  std::printf("target: ratio <= 1.05; load average at the end %s\n\n", LoadText().c_str());
}

void MemoryGrowth() {
  const fs::path c10 = gWork / "clip10.mp4", c60 = gWork / "clip60.mp4";
  if (!fs::exists(c10) && !RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                                       gClip.string(), "-t", "10", "-c", "copy", c10.string()})
                               .Ok) {
    std::printf("memory: cannot cut the 10 s clip\n");
    return;
  }
  if (!RepeatClip(c10, 6, c60)) {
    std::printf("memory: cannot make the 60 s clip\n");
    return;
  }
  const char *options = "vcodec=libx264<CRLF>vpre=veryfast<CRLF>s=1280x720<CRLF>r=30<CRLF>acodec=aac<CRLF>ab=128000";
  const TRunResult a = RunEngine(c10.string(), (gWork / "m10.mp4").string(), options);
  const TRunResult b = RunEngine(c60.string(), (gWork / "m60.mp4").string(), options);
  if (!a.Ok || !b.Ok) {
    std::printf("memory: a conversion failed\n");
    return;
  }
  std::printf("Engine peak memory, libx264 veryfast 720p: 10 s clip %.0f MB, 60 s clip %.0f MB (%+.1f%%; target "
              "within 10%%)\n\n",
              a.PeakMB, b.PeakMB, (b.PeakMB / a.PeakMB - 1.0) * 100.0);
  std::fflush(stdout);
}

// ---------------------------------------------------------------- hook path

// The first decoded pictures of the clip.
std::vector<TFramePtr> DecodePictures(const fs::path &file, int count) {
  std::vector<TFramePtr> pictures;
  AVFormatContext *opened = nullptr;
  if (ff.avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0)
    return pictures;
  const TInputFormatPtr input(opened);
  AVFormatContext *ic = input.get();
  TCodecContext decoder;
  const TPacketPtr packet(ff.av_packet_alloc());
  const TFramePtr decoded(ff.av_frame_alloc());
  AVPacket *pkt = packet.get();
  AVFrame *frame = decoded.get();
  const AVCodec *codec = nullptr;
  int index = -1;
  if (ff.avformat_find_stream_info(ic, nullptr) >= 0)
    index = ff.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index >= 0 && codec)
    decoder.Reset(ff.avcodec_alloc_context3(codec));
  AVCodecContext *dec = decoder.get();
  if (dec && pkt && frame && ff.avcodec_parameters_to_context(dec, ic->streams[index]->codecpar) >= 0 &&
      decoder.Open(codec, nullptr) >= 0) {
    bool eof = false;
    while (static_cast<int>(pictures.size()) < count) {
      if (!eof) {
        const int r = ff.av_read_frame(ic, pkt);
        if (r < 0) {
          eof = true;
          ff.avcodec_send_packet(dec, nullptr);
        } else {
          if (pkt->stream_index == index)
            ff.avcodec_send_packet(dec, pkt);
          ff.av_packet_unref(pkt);
        }
      }
      int got = 0;
      while (static_cast<int>(pictures.size()) < count && ff.avcodec_receive_frame(dec, frame) >= 0) {
        pictures.emplace_back(ff.av_frame_clone(frame));
        ff.av_frame_unref(frame);
        ++got;
      }
      if (eof && !got)
        break;
    }
  }
  return pictures;
}

const std::vector<TFramePtr> &Pictures() {
  static const std::vector<TFramePtr> pictures = DecodePictures(gClip, 8);
  return pictures;
}

void RunHookBenchmark(benchmark::State &state, TCustomHookFunc hook) {
  const auto &pictures = Pictures();
  if (pictures.empty()) {
    state.SkipWithError("no decoded pictures");
    return;
  }
  TVideoPreprocessConfig config;
  config.CustomHook = std::move(hook);
  TVideoPreprocessor pre(config);
  size_t i = 0;
  for (auto _ : state) {
    const AVFrame *picture = pictures[i++ % pictures.size()].get();
    const AVFrame *out = pre.Process(picture, static_cast<int64_t>(i) * 33333);
    benchmark::DoNotOptimize(out);
  }
}

void BM_HookPathNothing(benchmark::State &state) {
  RunHookBenchmark(state, [](TBitmap24 *, int32_t, int64_t, bool &, bool &) {});
}

void BM_HookPathFullWayBack(benchmark::State &state) {
  RunHookBenchmark(state, [](TBitmap24 *bitmap, int32_t frame, int64_t, bool &, bool &) {
    bitmap->ScanLine(0)[0] ^= static_cast<uint8_t>(frame | 1);
    bitmap->ScanLine(bitmap->Height() - 1)[0] ^= static_cast<uint8_t>(frame | 1);
  });
}

void BM_HookPathEffectsAndText(benchmark::State &state) {
  auto rec = std::make_shared<TlvFilesRecord>();
  rec->Brightness = 300;
  rec->Contrast = 20;
  TWmRec wm;
  wm.Kind = wmkText;
  wm.Text = "Vantic benchmark";
  wm.Font.Face = "DejaVu Sans";
  wm.Font.Size = 48;
  wm.Font.Color = 0xFFFFFF;
  wm.TextX = 40;
  wm.TextY = 40;
  wm.TextOpacity = 255;
  wm.Start = 0;
  wm.End = 36000;
  const TTextExtent extent = MeasureWatermarkText(wm.Font, wm.Text);
  wm.TextWidth = extent.Width;
  wm.TextHeight = extent.Height;
  rec->Watermarks.push_back(wm);
  auto renderer = std::make_shared<TFrameRenderer>();
  RunHookBenchmark(state, [rec, renderer](TBitmap24 *bitmap, int32_t, int64_t pts, bool &, bool &) {
    renderer->Render(*bitmap, pts, *rec);
  });
}

BENCHMARK(BM_HookPathNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookPathFullWayBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookPathEffectsAndText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char *name) -> const char * {
      if (a == name && i + 1 < argc)
        return argv[++i];
      return nullptr;
    };
    if (const char *v = value("--runs"))
      gOptions.Runs = std::max(1, std::atoi(v));
    else if (const char *v2 = value("--seconds"))
      gOptions.Seconds = std::max(1, std::atoi(v2));
    else if (const char *v3 = value("--clip"))
      gOptions.Clip = v3;
    else if (const char *v4 = value("--work"))
      gOptions.Work = v4;
    else if (a == "--no-transcode")
      gOptions.Transcode = false;
    else if (a == "--no-memory")
      gOptions.Memory = false;
    else
      rest.push_back(argv[i]);
  }
  gWork = gOptions.Work.empty() ? fs::temp_directory_path() / "vantic-bench-transcode" : fs::path(gOptions.Work);
  fs::create_directories(gWork);
  gClip = gOptions.Clip.empty() ? gWork / ("clip1080p_" + std::to_string(gOptions.Seconds) + "s.mp4")
                                : fs::path(gOptions.Clip);
  if (!MakeClip(gClip, gOptions.Seconds)) {
    std::fprintf(stderr, "cannot generate %s (is the ffmpeg program installed?)\n", gClip.c_str());
    return 1;
  }

  // Forks first, while this process has no library state and no threads.
  if (gOptions.Transcode)
    SideBySide();
  if (gOptions.Memory)
    MemoryGrowth();

  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv); // text watermarks are drawn with Qt
  InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());
  if (!FFLoader().LoadLibs(CONVERTER_LIBS)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  int benchArgc = static_cast<int>(rest.size());
  benchmark::Initialize(&benchArgc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
