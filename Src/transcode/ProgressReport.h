#pragma once
// The progress report of a running task: the TProgressInfo numbers, the
// status line and the final byte summary, built from plain counters so that
// the computation has no library state and tests can feed it directly.
//
// The transcoder owns one TRunCounters per run (the video and audio outputs
// grow it) and one TReportTimer; after each packet it asks the timer whether
// a report is due, fills a TReportInput from its output streams and calls
// BuildReport, then DeliverReport (or its own equivalent) hands the result to
// the log and to the progress callback.
//
// Threads: everything here runs on the task's worker thread. The quantizer
// histogram is process-wide and shared by all tasks (atomic counters).

#include "component/FFmpegTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Counters of one run that the outputs grow and the report reads. A video
// output may grow them on a thread of its own while the report reads them.
struct TRunCounters {
  std::atomic<int64_t> VideoBytes{0};        // encoded or copied video packet bytes
  std::atomic<int64_t> AudioBytes{0};        // encoded or copied audio packet bytes
  std::atomic<int64_t> GlobalHeaderBytes{0}; // sum of the encoders' extradata sizes
  std::atomic<int32_t> DroppedFrames{0};
  std::atomic<int32_t> DuplicatedFrames{0};
  std::atomic<bool> DropOrDup{false}; // a drop or duplicate happened since it was last logged
};

// What the report needs of one output stream, in output stream table order.
struct TReportStream {
  bool IsVideo = false;
  bool ActiveInReports = true;
  bool Encoded = false;      // false: stream copy
  int32_t FrameNumber = 0;   // frames written for this stream
  int32_t CodedQuality = -1; // last coded frame's quality in lambda units (118 per quantizer step); < 0 none
  double OutputTime = 0.0;   // seconds: the stream's current output timestamp × its time base
  // PSNR (encoders opened with the PSNR flag): picture size, the last coded
  // frame's squared errors per plane and the encoder's accumulated ones.
  bool ComputesPsnr = false;
  int Width = 0;
  int Height = 0;
  uint64_t FrameError[3] = {0, 0, 0};
  uint64_t TotalError[3] = {0, 0, 0};
};

struct TReportInput {
  std::span<const TReportStream> Streams;
  int64_t TotalSize = 0;      // bytes of the first output file (0 without I/O)
  int64_t Now = 0;            // wall clock, microseconds
  int64_t TimerStart = 0;     // wall clock at the start of the loop, microseconds
  int64_t TotalDuration = -1; // microseconds
  int32_t FileIndex = 0;      // input file read last; -1 in the final report
  bool IsLast = false;
  bool HasCallback = false; // a progress callback is installed
  int Verbose = 1;
  bool QpHistogram = false; // option "qphist"
};

struct TReportResult {
  // The first video stream has written no frame yet: nothing is reported at
  // all (no event, no log line, no final summary).
  bool Skipped = false;
  bool CallCallback = false; // hand Info to the progress callback
  TProgressInfo Info;        // TaskIndex is left for the component
  std::string StatusLine;
  // Lines for the engine log at verbose level, in order.
  std::vector<std::string> LogLines;
};

// Builds one report. Clears counters.DropOrDup when the dup/drop line goes to
// the log. Pure apart from the process-wide quantizer histogram.
TReportResult BuildReport(const TReportInput &input, TRunCounters &counters);

// Writes result.LogLines to the engine log (verbose level, sender as given)
// and calls callback with result.Info when result.CallCallback is set.
void DeliverReport(const TReportResult &result, const void *sender,
                   const std::function<void(const TProgressInfo &)> &callback);

// "%X" digits of the quantizer histogram, for tests.
std::string QpHistogramText();
void ResetQpHistogram();

// Rate limit of the reports: Due(now) is true when more than Interval
// microseconds passed since the last due report (and then restarts).
class TReportTimer {
public:
  void Start(int64_t now, int64_t interval) {
    FLast = now;
    FInterval = interval;
  }
  bool Due(int64_t now) {
    if (now - FLast <= FInterval)
      return false;
    FLast = now;
    return true;
  }
  int64_t Interval() const { return FInterval; }

private:
  int64_t FLast = 0;
  int64_t FInterval = 500000;
};
