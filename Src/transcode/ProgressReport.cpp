/*
 * Turns one snapshot of the run's streams and counters into a progress report: BuildReport fills
 * the progress info, the status line and any log lines and decides whether the callback is due,
 * and DeliverReport then logs those lines and calls the callback. A histogram of rounded video
 * quality values, shared process-wide through atomics, can be appended to the status line as hex
 * digits.
 */
#include "transcode/ProgressReport.h"

#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr double kLambdaPerQp = 118.0; // the libraries' FF_QP2LAMBDA

// Indexed by the rounded quality value; QpHistogramText shows only the first 32 slots.
std::array<std::atomic<uint64_t>, 52> gQpHistogram{};

void AppendFmt(std::string &text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void AppendFmt(std::string &text, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  text += VFormat(fmt, ap);
  va_end(ap);
}

double Psnr(double d) {
  return -10.0 * std::log10(d);
}

float QualityOf(const TReportStream &s) {
  if (!s.Encoded || s.CodedQuality < 0)
    return -1.0f;
  // The coded quality is in lambda units, so 590 gives a quality of 5.0.
  return static_cast<float>(s.CodedQuality / kLambdaPerQp);
}

} // namespace

std::string QpHistogramText() {
  std::string text;
  // Each count c becomes one digit, lrint(log2(c + 1)): 0 gives "0", 7 gives "3", 1000 gives "A".
  for (int j = 0; j < 32; ++j)
    AppendFmt(text, "%X", static_cast<unsigned>(std::lrint(std::log2(static_cast<double>(gQpHistogram[j]) + 1))));
  return text;
}

void ResetQpHistogram() {
  for (auto &c : gQpHistogram)
    c = 0;
}

TReportResult BuildReport(const TReportInput &in, TRunCounters &counters) {
  TReportResult r;
  TProgressInfo &info = r.Info;
  info.FileIndex = in.FileIndex;
  info.FrameNumber = -1;
  info.FPS = -1;
  info.Quality = -1.0f;
  info.TotalSize = in.TotalSize;
  info.TotalDuration = in.TotalDuration;

  std::string &line = r.StatusLine;
  line.reserve(256);
  double time = -1.0; // seconds; no stream time known yet
  bool videoSeen = false;
  for (const TReportStream &s : in.Streams) {
    // Only the first video stream active in reports is described in full; every later video stream
    // adds just its q value.
    if (s.IsVideo && videoSeen) {
      AppendFmt(line, "q=%2.1f ", QualityOf(s));
    } else if (s.IsVideo && s.ActiveInReports) {
      videoSeen = true;
      const float t = static_cast<float>(in.Now - in.TimerStart) / 1000000.0f;
      // No frame encoded yet: the whole report is skipped, and DeliverReport then neither logs nor
      // calls back.
      if (s.FrameNumber < 1) {
        r.Skipped = true;
        r.StatusLine.clear();
        return r;
      }
      info.FrameNumber = s.FrameNumber;
      // Rounded to the nearest whole rate and 0 during the first second; 250 frames after 10 s
      // give 25.
      info.FPS = t > 1.0f ? static_cast<int32_t>(static_cast<float>(s.FrameNumber) / t + 0.5f) : 0;
      info.Quality = QualityOf(s);
      AppendFmt(line, "frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS, info.Quality);
      if (in.IsLast)
        line += 'L';
      if (in.QpHistogram) {
        // A missing quality of -1 rounds to -1 and is not counted.
        const long qp = std::lrint(info.Quality);
        if (qp >= 0 && qp < static_cast<long>(gQpHistogram.size()))
          gQpHistogram[static_cast<size_t>(qp)].fetch_add(1, std::memory_order_relaxed);
        line += QpHistogramText();
      }
      if (s.ComputesPsnr) {
        static const char planes[3] = {'Y', 'U', 'V'};
        double errorSum = 0.0, scaleSum = 0.0;
        line += "PSNR=";
        for (int j = 0; j < 3; ++j) {
          double error, scale;
          // The last report uses the error summed over all frames, the others only the latest
          // frame's; chroma planes have a quarter of the luma area, hence the scale divided by 4.
          if (in.IsLast) {
            error = static_cast<double>(s.TotalError[j]);
            scale = s.Width * static_cast<double>(s.Height) * 255.0 * 255.0 * s.FrameNumber;
          } else {
            error = static_cast<double>(s.FrameError[j]);
            scale = s.Width * static_cast<double>(s.Height) * 255.0 * 255.0;
          }
          if (j)
            scale /= 4;
          errorSum += error;
          scaleSum += scale;
          AppendFmt(line, "%c:%2.2f ", planes[j], Psnr(error / scale));
        }
        AppendFmt(line, "*:%2.2f ", Psnr(errorSum / scaleSum));
      }
    }
    // The report time is the smallest positive output time among the streams.
    if (s.OutputTime > 0.0 && (time < 0.0 || s.OutputTime < time))
      time = s.OutputTime;
  }
  // Until some stream has muxed a packet no time is known; the floor keeps
  // the report (and the bit rate computed from it) meaningful.
  if (time < 0.01)
    time = 0.01;
  info.Time = static_cast<int64_t>(time * 1000000.0);

  if (in.HasCallback || in.Verbose > 0 || in.IsLast) {
    // For example, 500000 bytes after 4 s give 500000 * 8 / 4 / 1000 = 1000 kbit/s.
    info.BitRate = static_cast<float>(static_cast<double>(in.TotalSize) * 8.0 / time / 1000.0);
    AppendFmt(line, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(in.TotalSize) / 1024.0, time,
              static_cast<double>(info.BitRate));
    if (counters.DuplicatedFrames || counters.DroppedFrames)
      AppendFmt(line, " dup=%d drop=%d", counters.DuplicatedFrames.load(), counters.DroppedFrames.load());
    // A drop or duplicate gets the line logged once even while a callback takes the reports;
    // clearing the flag keeps the next reports from logging again.
    if (counters.DropOrDup && in.Verbose >= 0 && in.HasCallback) {
      counters.DropOrDup = false;
      r.LogLines.push_back(line);
    }
    if (in.HasCallback)
      r.CallCallback = true;
    else if (in.Verbose >= 0)
      r.LogLines.push_back(line);
  }

  if (in.IsLast && in.Verbose >= 0) {
    const int64_t videoBytes = counters.VideoBytes, audioBytes = counters.AudioBytes,
                  headerBytes = counters.GlobalHeaderBytes;
    const double payload = static_cast<double>(videoBytes + audioBytes + headerBytes);
    // An output without any payload has no meaningful overhead ratio.
    const double overhead = payload > 0 ? 100.0 * (static_cast<double>(in.TotalSize) - payload) / payload : 0.0;
    std::string summary;
    AppendFmt(summary, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
              static_cast<double>(videoBytes) / 1024.0, static_cast<double>(audioBytes) / 1024.0,
              static_cast<double>(headerBytes) / 1024.0, overhead);
    r.LogLines.push_back(std::move(summary));
  }
  return r;
}

void DeliverReport(const TReportResult &result, const void *sender,
                   const std::function<void(const TProgressInfo &)> &callback) {
  if (result.Skipped)
    return;
  for (const std::string &line : result.LogLines)
    FFLogger().Log(sender, llVerbose, line);
  if (result.CallCallback && callback)
    callback(result.Info);
}
