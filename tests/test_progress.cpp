// The progress report numbers, the status line and its log lines.
#include "transcode/ProgressReport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds an encoded video stream for the reports. CodedQuality is on a scale where the tests pair
// 590 with q=5.0 and 236 with q=2.0, a factor of 118. Passing active as false keeps the stream out
// of the search for the first active video stream.
TReportStream Video(int frames, int quality, double time, bool active = true) {
  TReportStream s;
  s.IsVideo = true;
  s.Encoded = true;
  s.ActiveInReports = active;
  s.FrameNumber = frames;
  s.CodedQuality = quality;
  s.OutputTime = time;
  return s;
}

// Builds an encoded stream with only its output time set. IsVideo keeps its default, so the stream
// adds no frame count, fps or quality.
TReportStream Audio(double time) {
  TReportStream s;
  s.Encoded = true;
  s.OutputTime = time;
  return s;
}

// Times are in microseconds. An elapsed value of 2000000 means 2 s since TimerStart. TotalSize is
// 100 KiB, which the status line prints as 100kB. TotalDuration is passed through to Info
// unchanged.
TReportInput Input(const std::vector<TReportStream> &streams, int64_t elapsed, bool callback = true) {
  TReportInput in;
  in.Streams = streams;
  in.TimerStart = 1000000;
  in.Now = in.TimerStart + elapsed;
  in.TotalSize = 100 * 1024;
  in.TotalDuration = 95500000;
  in.FileIndex = 0;
  in.HasCallback = callback;
  return in;
}

// The time is the smallest positive stream time. Audio has 2.5, the encoded video 2.0 and the copy
// 0.0, so Time is 2.0 s, or 2000000.
TEST(ProgressReport, VideoNumbersAndStatusLine) {
  // Second video stream is a copy; the smallest positive stream time wins.
  std::vector<TReportStream> streams = {Audio(2.5), Video(50, 590, 2.0), Video(40, -1, 0.0)};
  // With Encoded false the stream is the copy. It prints q=-1.0, and its zero time is ignored
  // because only positive times count.
  streams[2].Encoded = false;
  TRunCounters counters;
  const TReportResult r = BuildReport(Input(streams, 2000000), counters);
  ASSERT_FALSE(r.Skipped);
  EXPECT_TRUE(r.CallCallback);
  EXPECT_EQ(r.Info.FrameNumber, 50);
  EXPECT_EQ(r.Info.FPS, 25); // 50 / 2 s + 0.5, truncated
  EXPECT_FLOAT_EQ(r.Info.Quality, 5.0f);
  EXPECT_EQ(r.Info.Time, 2000000);
  EXPECT_EQ(r.Info.TotalSize, 100 * 1024);
  EXPECT_EQ(r.Info.TotalDuration, 95500000);
  // 102400 bytes × 8 = 819200 bits; over 2 s that is 409600 bits/s, shown as 409.6 kbits/s.
  EXPECT_FLOAT_EQ(r.Info.BitRate, 100 * 1024 * 8 / 2.0f / 1000.0f);
  EXPECT_EQ(r.StatusLine, "frame=   50 fps= 25 q=5.0 q=-1.0 size=     100kB time=2.00 bitrate= 409.6kbits/s");
  EXPECT_TRUE(r.LogLines.empty()) << "with a callback the status line is not logged";
}

// After 0.9 s of run time FPS stays 0, even though 10 frames were encoded.
TEST(ProgressReport, FirstSecondHasNoFps) {
  const std::vector<TReportStream> streams = {Video(10, 236, 0.4)};
  TRunCounters counters;
  EXPECT_EQ(BuildReport(Input(streams, 900000), counters).Info.FPS, 0);
}

TEST(ProgressReport, NothingBeforeTheFirstVideoFrame) {
  // Even the final report is skipped while the first active video stream
  // has written nothing; an inactive one before it does not count.
  const std::vector<TReportStream> streams = {Video(0, -1, 0.0, false), Video(0, -1, 0.0), Audio(1.0)};
  TRunCounters counters;
  TReportInput in = Input(streams, 3000000);
  in.IsLast = true;
  const TReportResult r = BuildReport(in, counters);
  EXPECT_TRUE(r.Skipped);
  EXPECT_FALSE(r.CallCallback);
  EXPECT_TRUE(r.LogLines.empty());
}

// Fields that only video fills stay at -1. Time still comes from the audio: 1.5 s gives 1500000.
TEST(ProgressReport, AudioOnlyReportsWithoutVideoNumbers) {
  const std::vector<TReportStream> streams = {Audio(1.5)};
  TRunCounters counters;
  const TReportResult r = BuildReport(Input(streams, 600000), counters);
  ASSERT_FALSE(r.Skipped);
  EXPECT_TRUE(r.CallCallback);
  EXPECT_EQ(r.Info.FrameNumber, -1);
  EXPECT_EQ(r.Info.FPS, -1);
  EXPECT_FLOAT_EQ(r.Info.Quality, -1.0f);
  EXPECT_EQ(r.Info.Time, 1500000);
}

// The floor of 0.01 s is 10000 µs.
TEST(ProgressReport, TimeHasAFloorWhileNothingWasMuxed) {
  // No stream has a time yet (encoder look-ahead): the report shows 0.01 s,
  // never a huge placeholder.
  const std::vector<TReportStream> streams = {Audio(0.0), Video(3, 236, 0.0)};
  TRunCounters counters;
  const TReportResult r = BuildReport(Input(streams, 500000), counters);
  EXPECT_EQ(r.Info.Time, 10000);
}

// With a callback, the status line goes to the callback and is not logged. Without one, it is
// logged only at Verbose 1 when not last. A last report also logs the summary, except at Verbose
// -1.
TEST(ProgressReport, WhereTheStatusLineGoes) {
  struct Case {
    bool callback;
    int verbose;
    bool last;
    bool callbackCalled;
    size_t logLines; // status line and summary
  } cases[] = {
      {true, 1, false, true, 0},   {false, 1, false, false, 1}, {false, 0, false, false, 0},
      {false, -1, true, false, 0}, {false, 0, true, false, 2},  {true, 0, true, true, 1},
  };
  const std::vector<TReportStream> streams = {Video(5, 236, 0.2)};
  for (const Case &c : cases) {
    TRunCounters counters;
    TReportInput in = Input(streams, 200000, c.callback);
    in.Verbose = c.verbose;
    in.IsLast = c.last;
    const TReportResult r = BuildReport(in, counters);
    SCOPED_TRACE(testing::Message() << "callback " << c.callback << " verbose " << c.verbose << " last " << c.last);
    EXPECT_EQ(r.CallCallback, c.callbackCalled);
    EXPECT_EQ(r.LogLines.size(), c.logLines);
    // The final status line carries " L" after the quality. Quality 236 reads as q=2.0.
    if (c.last && !r.StatusLine.empty()) {
      EXPECT_NE(r.StatusLine.find("q=2.0 L"), std::string::npos) << r.StatusLine;
    }
  }
}

// While DropOrDup is set, the dup and drop line is logged once, even with a callback, and the flag
// is cleared. After that the counts only appear in the status line.
TEST(ProgressReport, DupDropIsLoggedOnceEvenWithACallback) {
  const std::vector<TReportStream> streams = {Video(30, 236, 1.2)};
  TRunCounters counters;
  counters.DuplicatedFrames = 2;
  counters.DroppedFrames = 1;
  counters.DropOrDup = true;
  TReportResult r = BuildReport(Input(streams, 1500000), counters);
  EXPECT_TRUE(r.CallCallback);
  ASSERT_EQ(r.LogLines.size(), 1u);
  EXPECT_NE(r.LogLines[0].find(" dup=2 drop=1"), std::string::npos) << r.LogLines[0];
  EXPECT_FALSE(counters.DropOrDup);
  r = BuildReport(Input(streams, 2000000), counters);
  EXPECT_TRUE(r.LogLines.empty());
  EXPECT_NE(r.StatusLine.find(" dup=2 drop=1"), std::string::npos) << "the counts stay in the line";
}

// The container wrote 100 kB for 80 + 16 + 0 = 96 kB of payload, so the overhead is 100 / 96 − 1 =
// 4.166667%. FileIndex -1 reaches Info unchanged.
TEST(ProgressReport, FinalSummary) {
  const std::vector<TReportStream> streams = {Video(25, 236, 1.0), Audio(1.0)};
  TRunCounters counters;
  counters.VideoBytes = 80 * 1024;
  counters.AudioBytes = 16 * 1024;
  counters.GlobalHeaderBytes = 0;
  TReportInput in = Input(streams, 1000000, false);
  in.IsLast = true;
  in.FileIndex = -1;
  const TReportResult r = BuildReport(in, counters);
  ASSERT_EQ(r.LogLines.size(), 2u);
  EXPECT_EQ(r.Info.FileIndex, -1);
  EXPECT_EQ(r.LogLines[1], "video:80kB audio:16kB global headers:0kB muxing overhead 4.166667%\r\n");

  // Nothing written: no division by zero in the overhead.
  TRunCounters empty;
  // With all byte counters at zero, the overhead prints as 0.000000%.
  const TReportResult e = BuildReport(in, empty);
  EXPECT_EQ(e.LogLines.back(), "video:0kB audio:0kB global headers:0kB muxing overhead 0.000000%\r\n");
}

// The Y scale is width × height × 255². An error of scale / 10 gives 10·log10(10) = 10 dB. The U
// and V planes are a quarter size, and an error of scale / 4 / 100 gives 20 dB.
TEST(ProgressReport, PsnrAndQuantizerHistogram) {
  TReportStream v = Video(1, 2 * 118, 0.04);
  v.ComputesPsnr = true;
  v.Width = 16;
  v.Height = 16;
  // Errors giving 10 dB on Y (error = scale / 10) and 20 dB on U and V.
  const double scaleY = 16.0 * 16 * 255 * 255;
  v.FrameError[0] = static_cast<uint64_t>(scaleY / 10);
  v.FrameError[1] = v.FrameError[2] = static_cast<uint64_t>(scaleY / 4 / 100);
  const std::vector<TReportStream> streams = {v};
  // The histogram is reset through a free function, not through counters, so it is reset here so
  // that counts from other calls do not show in the digits.
  ResetQpHistogram();
  TRunCounters counters;
  TReportInput in = Input(streams, 100000);
  in.QpHistogram = true;
  const TReportResult r = BuildReport(in, counters);
  // One count at quantizer 2: digit 2 is log2(2) = 1.
  EXPECT_NE(r.StatusLine.find("q=2.0 00100000000000000000000000000000PSNR=Y:10.00 U:20.00 V:20.00 *:"),
            std::string::npos)
      << r.StatusLine;
}

// Start takes a start of 1000 and an interval of 500000. Due at 501000 is exactly one interval
// after the start and is not due; one more unit is. After firing at 501001, 900000 is not due, and
// 1001002, which is 500001 later, is.
TEST(ProgressReport, TimerIsDueAfterTheInterval) {
  TReportTimer timer;
  timer.Start(1000, 500000);
  EXPECT_FALSE(timer.Due(501000)); // exactly the interval: not yet
  EXPECT_TRUE(timer.Due(501001));
  EXPECT_FALSE(timer.Due(900000));
  EXPECT_TRUE(timer.Due(1001002));
}

} // namespace
