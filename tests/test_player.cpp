// The player component end to end without a window: a sink that keeps the
// pictures it is given stands in for the video widget, SDL plays sound
// through its dummy (or disk) driver. Pictures are checked by colour
// (a clip that is red for a second, then blue), times against ffprobe.
//
// Test labels: threads

#include "TestSupport.h"
#include "core/Bitmap24.h"
#include "core/FFmpegLoader.h"
#include "core/MainThread.h"
#include "player/FFPlay.h"
#include "probe/AVProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vt::fs::path;

// A frame sink that keeps the last picture.
class TestSink : public TFrameSink {
public:
  TestSink(int width = 160, int height = 120, double ratio = 1.0) : FWidth(width), FHeight(height), FRatio(ratio) {}

  void AreaSize(int &width, int &height, double &ratio) const override {
    std::lock_guard lock(FMutex);
    width = FWidth;
    height = FHeight;
    ratio = FRatio;
  }
  void Present(TSinkPicture &picture) override {
    std::lock_guard lock(FMutex);
    std::swap(FLast, picture);
    ++FPresents;
  }
  void Clear() override {
    std::lock_guard lock(FMutex);
    ++FClears;
  }
  void SetListener(TFrameSinkListener *listener) override {
    std::lock_guard lock(FMutex);
    FListener = listener;
  }

  int Presents() const {
    std::lock_guard lock(FMutex);
    return FPresents;
  }
  int Clears() const {
    std::lock_guard lock(FMutex);
    return FClears;
  }
  TSinkPicture Last() const {
    std::lock_guard lock(FMutex);
    return FLast;
  }
  bool HasListener() const {
    std::lock_guard lock(FMutex);
    return FListener != nullptr;
  }
  // As a window does when the user resizes it.
  void Resize(int width, int height) {
    std::lock_guard lock(FMutex);
    FWidth = width;
    FHeight = height;
    if (FListener)
      FListener->SinkResized(width, height);
  }

private:
  mutable std::mutex FMutex;
  int FWidth, FHeight;
  double FRatio;
  TSinkPicture FLast;
  int FPresents = 0;
  int FClears = 0;
  TFrameSinkListener *FListener = nullptr;
};

// The colour at the centre of a sink picture, as 0xRRGGBB.
uint32_t CentreColour(const TSinkPicture &picture) {
  if (picture.Width <= 0 || picture.Height <= 0)
    return 0xFFFFFFFFu;
  const uint8_t *p =
      picture.Pixels.data() + static_cast<size_t>(picture.Height / 2) * picture.Stride + (picture.Width / 2) * 4;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

uint32_t BitmapColour(const TBitmap24 &bitmap, int x, int y) {
  const uint8_t *p = bitmap.ScanLine(y) + x * 3;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Red, green and blue far enough from each other for a lossy codec.
bool IsRed(uint32_t c) {
  return (c >> 16 & 0xff) > 180 && (c >> 8 & 0xff) < 70 && (c & 0xff) < 70;
}
bool IsBlue(uint32_t c) {
  return (c >> 16 & 0xff) < 70 && (c >> 8 & 0xff) < 70 && (c & 0xff) > 180;
}
bool IsGreen(uint32_t c) {
  return (c >> 16 & 0xff) < 70 && (c >> 8 & 0xff) > 180 && (c & 0xff) < 70;
}

// Waits for pred, running the main thread's pending calls meanwhile.
bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    MainThread::WaitAndProcess(5ms);
  }
  return true;
}
void Pump(std::chrono::milliseconds time) {
  WaitUntil([] { return false; }, time);
}

// What a player reported, filled by its handlers in the main thread.
struct Recorder {
  std::mutex Mutex;
  std::vector<TPlayState> States;
  std::vector<int64_t> Positions;
  std::vector<int64_t> HookPts;

  void Attach(VUDOdadud &player) {
    player.SetOnState([this](TCustomPlayer *, TPlayState state) {
      std::lock_guard lock(Mutex);
      States.push_back(state);
    });
    player.SetOnPosition([this](TCustomPlayer *, int64_t pts) {
      std::lock_guard lock(Mutex);
      Positions.push_back(pts);
    });
  }
  int Count(TPlayState state) {
    std::lock_guard lock(Mutex);
    return static_cast<int>(std::count(States.begin(), States.end(), state));
  }
  bool Has(TPlayState state) { return Count(state) > 0; }
};

class PlayerTest : public vt::SharedMediaTest<PlayerTest> {
public:
  static void MakeMedia(const path &dir) {
    MainThread::SetMainThread();
    if (!FFLoader().LoadLibs(PLAYER_LIBS))
      GTEST_FAIL() << "cannot load the media libraries and SDL: " << FFLoader().LastErrMsg();
    // Red for a second, then blue, with sound; a key picture every 5.
    vt::Run({"ffmpeg",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "color=c=red:s=160x120:r=25:d=1",
             "-f",
             "lavfi",
             "-i",
             "color=c=blue:s=160x120:r=25:d=1",
             "-f",
             "lavfi",
             "-i",
             "sine=f=440:r=44100:d=2",
             "-filter_complex",
             "[0:v][1:v]concat=n=2:v=1:a=0[v]",
             "-map",
             "[v]",
             "-map",
             "2:a",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-g",
             "5",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-shortest",
             (dir / "redblue.mp4").string()});
  }
  static path Media(const std::string &name) { return SharedMediaTest::Media->path() / name; }

protected:
  void TearDown() override {
    // The players' SDL stops in the main thread.
    MainThread::ProcessPendingCalls();
  }
};

TEST_F(PlayerTest, OpenPausedShowsOnePictureThenReportsPause) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink, true)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(psPause); }));
  ASSERT_TRUE(WaitUntil([&] { return sink.Presents() >= 1; }));
  Pump(400ms);
  EXPECT_EQ(sink.Presents(), 1);
  EXPECT_TRUE(IsRed(CentreColour(sink.Last())));
  EXPECT_TRUE(player.IsPaused());
  player.Resume();
  EXPECT_TRUE(WaitUntil([&] { return sink.Presents() > 5; }));
  player.Stop(true);
  EXPECT_TRUE(rec.Has(psStop));
}

} // namespace
