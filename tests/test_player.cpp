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
#include <cstring>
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

std::vector<int64_t> FfprobeFramePts(const path &file) {
  std::string out;
  vt::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
           file.string()},
          &out);
  std::vector<int64_t> pts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty())
      pts.push_back(std::llround(std::stod(line) * 1000000.0));
  return pts;
}

// The colour ffmpeg itself shows at (x, y) of the first picture (turned
// upright its own way), as 0xRRGGBB.
uint32_t FfmpegColour(const path &file, int width, int x, int y) {
  const path raw = file.string() + ".rgb";
  vt::Run({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
           raw.string()});
  const std::string bytes = vt::ReadFileBytes(raw);
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  if (bytes.size() < at + 3)
    return 0xFFFFFFFFu;
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 | static_cast<uint8_t>(bytes[at + 2]);
}

class PlayerTest : public vt::SharedMediaTest<PlayerTest> {
public:
  static void MakeMedia(const path &dir) {
    MainThread::SetMainThread();
    if (!FFLoader().LoadLibs(PLAYER_LIBS))
      GTEST_FAIL() << "cannot load the media libraries and SDL: " << FFLoader().LastErrMsg();
    auto ffmpeg = [](std::vector<std::string> args) {
      args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
      std::string out;
      if (vt::Run(args, &out) != 0)
        ADD_FAILURE() << "ffmpeg failed: " << out;
    };
    // Red for a second, then blue, with sound; a key picture every 5.
    vt::MakeRedBlueClip(dir / "redblue.mp4", 5);
    // The same pictures in a file that does not tell its duration.
    ffmpeg({"-i", (dir / "redblue.mp4").string(), "-map", "0:v", "-c", "copy", "-f", "matroska", "-live", "1",
            (dir / "noduration.mkv").string()});
    // Pictures reordered by the decoder (B pictures).
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
            "-g", "12", "-pix_fmt", "yuv420p", (dir / "bframes.mp4").string()});
    // A first picture that takes a while: large and reordered (it comes out
    // of the decoder after three packets).
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=0.2", "-c:v", "libx264", "-preset", "ultrafast", "-bf",
            "2", "-pix_fmt", "yuv420p", (dir / "slowstart.mp4").string()});
    // Pictures without any time (a raw stream).
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
            "-f", "h264", (dir / "notimes.h264").string()});
    // Sound only.
    ffmpeg(
        {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", "-ac", "2", "-c:a", "pcm_s16le", (dir / "tone.wav").string()});
    // An odd picture size.
    ffmpeg({"-f", "lavfi", "-i", "color=c=lime:s=320x240:r=25:d=1,format=rgb24,scale=321:241", "-c:v", "ffv1",
            "-pix_fmt", "yuv420p", (dir / "odd.mkv").string()});
    // Left half red, right half blue, to be shown turned (a phone clip).
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=80x60:r=25:d=0.4,drawbox=x=40:y=0:w=40:h=60:color=blue:t=fill", "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", (dir / "flat.mp4").string()});
    ffmpeg({"-i", (dir / "flat.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
            (dir / "turned.mp4").string()});
    // Subtitles only: nothing the player can play.
    std::ofstream(dir / "words.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    std::ofstream(dir / "garbage.mp4") << std::string(4096, 'x');
  }
  static path Media(const std::string &name) { return SharedMediaTest::Media->path() / name; }

protected:
  void TearDown() override {
    // The players' SDL stops in the main thread.
    MainThread::ProcessPendingCalls();
  }
  // Opens paused and waits for the first picture.
  static void OpenPaused(VUDOdadud &player, Recorder &rec, TestSink &sink, const path &file) {
    rec.Attach(player);
    ASSERT_TRUE(player.Open(file.string(), &sink, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return rec.Has(psPause) && sink.Presents() >= 1; }));
  }
};

TEST_F(PlayerTest, OpenPausedShowsOnePictureThenReportsPause) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, Media("redblue.mp4"));
  Pump(400ms);
  EXPECT_EQ(sink.Presents(), 1);
  EXPECT_TRUE(IsRed(CentreColour(sink.Last())));
  EXPECT_TRUE(player.IsPaused());
  player.Resume();
  EXPECT_TRUE(WaitUntil([&] { return sink.Presents() > 5; }));
  player.Stop(true);
  EXPECT_TRUE(rec.Has(psStop));
  EXPECT_FALSE(sink.HasListener());
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheNewPictureAndStaysPaused) {
  // The second file does not tell its duration: the seek must not be
  // limited to it (it would go back to the start). The third is paused
  // while it plays, with pictures made for playing still queued.
  const struct {
    const char *Name;
    bool OpenPaused;
  } cases[] = {{"redblue.mp4", true}, {"noduration.mkv", true}, {"redblue.mp4", false}};
  for (const auto &c : cases) {
    const std::string name = c.Name;
    SCOPED_TRACE(name + (c.OpenPaused ? ", opened paused" : ", paused while playing"));
    TestSink sink;
    Recorder rec;
    VUDOdadud player;
    int64_t duration = 0;
    player.SetOnFileOpen([&](TCustomPlayer *, int64_t d, int, int, int &, int &) { duration = d; });
    if (c.OpenPaused) {
      OpenPaused(player, rec, sink, Media(name));
    } else {
      ASSERT_TRUE(player.Open(Media(name).string(), &sink)) << player.LastErrMsg();
      ASSERT_TRUE(WaitUntil([&] { return sink.Presents() > 3; }));
      player.Pause();
    }
    EXPECT_EQ(duration, name == "redblue.mp4" ? 2000000 : -1);
    player.Seek(0, 1500000, true);
    EXPECT_TRUE(WaitUntil([&] { return IsBlue(CentreColour(sink.Last())); }, 5s));
    EXPECT_TRUE(player.IsPaused());
    int64_t pts = 0;
    const TBitmap24 *bitmap = player.CurrentFrame(pts);
    ASSERT_EQ(bitmap->Width(), 160);
    EXPECT_TRUE(IsBlue(BitmapColour(*bitmap, 80, 60)));
    EXPECT_NEAR(static_cast<double>(pts), 1500000.0, 250000.0);
    // And back to the start.
    player.Seek(0, 0, true);
    EXPECT_TRUE(WaitUntil([&] { return IsRed(CentreColour(sink.Last())); }, 5s));
  }
}

TEST_F(PlayerTest, EndOfFileIsReportedOnceAndKeepsTheLastPicture) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return rec.Has(psEnd); }, 15s));
  Pump(500ms);
  EXPECT_EQ(rec.Count(psEnd), 1);
  EXPECT_TRUE(IsBlue(CentreColour(sink.Last())));
  int64_t pts = 0;
  const TBitmap24 *bitmap = player.CurrentFrame(pts);
  ASSERT_FALSE(bitmap->Empty());
  EXPECT_TRUE(IsBlue(BitmapColour(*bitmap, 80, 60)));
  EXPECT_NEAR(static_cast<double>(pts), 1960000.0, 1000.0);
  {
    std::lock_guard lock(rec.Mutex);
    ASSERT_FALSE(rec.Positions.empty());
    EXPECT_EQ(rec.Positions.back(), player.AVProbe()->FormatContext()->duration);
  }
  player.Stop(true);
  EXPECT_TRUE(rec.Has(psStop));
}

TEST_F(PlayerTest, HookedPicturesCarryTheirPresentationTimes) {
  // Pictures the decoder reorders keep their own times; pictures without
  // any time follow their predecessor by a picture's duration.
  std::vector<int64_t> steady(25);
  for (size_t i = 0; i < steady.size(); ++i)
    steady[i] = static_cast<int64_t>(i) * 40000;
  const struct {
    const char *File;
    std::vector<int64_t> Expected;
  } cases[] = {{"bframes.mp4", FfprobeFramePts(Media("bframes.mp4"))}, {"notimes.h264", steady}};
  ASSERT_EQ(cases[0].Expected.size(), 50u);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    TestSink sink;
    Recorder rec;
    VUDOdadud player;
    rec.Attach(player);
    player.DecodeSettings.FrameDrop = false;
    player.SetHook(true);
    player.SetOnHook([&](TCustomPlayer *, TBitmap24 *bitmap, int64_t pts) {
      {
        std::lock_guard lock(rec.Mutex);
        rec.HookPts.push_back(pts);
      }
      // What the hook draws is what the screen shows.
      for (int y = 0; y < bitmap->Height(); ++y)
        for (int x = 0; x < bitmap->Width(); ++x) {
          uint8_t *p = bitmap->ScanLine(y) + x * 3;
          p[0] = 0, p[1] = 255, p[2] = 0;
        }
    });
    ASSERT_TRUE(player.Open(Media(c.File).string(), &sink)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return rec.Has(psEnd); }, 15s));
    EXPECT_TRUE(IsGreen(CentreColour(sink.Last())));
    player.Stop(true);
    std::lock_guard lock(rec.Mutex);
    ASSERT_EQ(rec.HookPts.size(), c.Expected.size());
    for (size_t i = 0; i < c.Expected.size(); ++i)
      EXPECT_NEAR(static_cast<double>(rec.HookPts[i]), static_cast<double>(c.Expected[i]), 50.0) << "picture " << i;
  }
}

TEST_F(PlayerTest, CaptureOfAnOddSizeStaysInsideThePicture) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, Media("odd.mkv"));
  int64_t pts = -5;
  const TBitmap24 *bitmap = player.CurrentFrame(pts);
  ASSERT_EQ(bitmap->Width(), 321);
  ASSERT_EQ(bitmap->Height(), 241);
  EXPECT_EQ(pts, 0);
  EXPECT_TRUE(IsGreen(BitmapColour(*bitmap, 0, 0)));
  EXPECT_TRUE(IsGreen(BitmapColour(*bitmap, 319, 239)));
  // Pixels the even-sized picture does not have are black.
  EXPECT_EQ(BitmapColour(*bitmap, 320, 100), 0u);
  EXPECT_EQ(BitmapColour(*bitmap, 100, 240), 0u);
}

TEST_F(PlayerTest, CurrentFrameWithoutAFileIsEmpty) {
  VUDOdadud player;
  int64_t pts = 0;
  const TBitmap24 *bitmap = player.CurrentFrame(pts);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(pts, -1);
  EXPECT_TRUE(player.IsPaused());
}

TEST_F(PlayerTest, TurnedClipPlaysUpright) {
  TestSink sink(120, 120);
  Recorder rec;
  VUDOdadud player;
  int width = 0, height = 0;
  player.SetOnFileOpen([&](TCustomPlayer *, int64_t, int w, int h, int &, int &) {
    width = w;
    height = h;
  });
  OpenPaused(player, rec, sink, Media("turned.mp4"));
  EXPECT_EQ(width, 60);
  EXPECT_EQ(height, 80);
  int64_t pts = 0;
  const TBitmap24 *bitmap = player.CurrentFrame(pts);
  ASSERT_EQ(bitmap->Width(), 60);
  ASSERT_EQ(bitmap->Height(), 80);
  // As ffmpeg shows it: top and bottom of the turned picture.
  const uint32_t top = FfmpegColour(Media("turned.mp4"), 60, 30, 5);
  const uint32_t bottom = FfmpegColour(Media("turned.mp4"), 60, 30, 74);
  ASSERT_TRUE(IsBlue(top) || IsRed(top)) << std::hex << top;
  EXPECT_NE(IsBlue(top), IsBlue(bottom));
  EXPECT_EQ(IsBlue(BitmapColour(*bitmap, 30, 5)), IsBlue(top));
  EXPECT_EQ(IsRed(BitmapColour(*bitmap, 30, 74)), IsRed(bottom));
  // Fitted upright into the area: a portrait picture, full height.
  EXPECT_EQ(sink.Last().Height, 120);
  EXPECT_EQ(sink.Last().Width, 90);
}

TEST_F(PlayerTest, OpenFailuresAnswerFalseWithTheReason) {
  vt::TempDir dir;
  // A name longer than the 1024 characters the libraries took, whose first
  // 1024 characters name a playable file: it must not open that one.
  std::string cut = dir.path().string();
  while (cut.size() + 201 < 1024) {
    cut += "/" + std::string(200, 'd');
    vt::fs::create_directory(cut);
  }
  cut += "/" + std::string(1024 - cut.size() - 1, 'f');
  ASSERT_EQ(cut.size(), 1024u);
  vt::fs::copy_file(Media("redblue.mp4"), cut);
  const std::string tooLong = cut + "x";

  struct Case {
    std::string File;
    std::string Reason;
  } cases[] = {
      {Media("missing.mp4").string(), Media("missing.mp4").string() + ": No such file or directory"},
      {Media("garbage.mp4").string(), Media("garbage.mp4").string() + ": Invalid data found when processing input"},
      {Media("words.srt").string(), Media("words.srt").string() + ": could not open codecs, no stream to play."},
      {tooLong, tooLong + ": Error number " + std::to_string(AVERROR(ENAMETOOLONG)) + " occurred"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File.substr(0, 80));
    TestSink sink;
    VUDOdadud player;
    EXPECT_FALSE(player.Open(c.File, &sink));
    EXPECT_EQ(player.LastErrMsg(), c.Reason);
    EXPECT_FALSE(sink.HasListener());
    EXPECT_TRUE(player.IsPaused());
  }
}

TEST_F(PlayerTest, NamesTheLibrariesWouldMisreadOpen) {
  vt::TempDir dir;
  const path file = dir / "clip:1.mp4";
  vt::fs::copy_file(Media("redblue.mp4"), file);
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, file);
  EXPECT_TRUE(IsRed(CentreColour(sink.Last())));
  EXPECT_EQ(player.FileName(), file.string());
}

TEST_F(PlayerTest, StepShowsOnePictureAtATime) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, Media("redblue.mp4"));
  int64_t previous = 0, pts = 0;
  player.CurrentFrame(previous);
  for (int step = 1; step <= 3; ++step) {
    const int before = sink.Presents();
    player.StepToNextFrame();
    ASSERT_TRUE(WaitUntil([&] { return sink.Presents() > before; }));
    Pump(200ms);
    EXPECT_TRUE(player.IsPaused());
    player.CurrentFrame(pts);
    EXPECT_GT(pts, previous);
    previous = pts;
  }
  EXPECT_TRUE(rec.Has(psStep));
  player.Resume();
  EXPECT_TRUE(WaitUntil([&] { return rec.Has(psResume); }));
  EXPECT_FALSE(player.IsPaused());
}

TEST_F(PlayerTest, ASeekBackToTheStartShowsAndReportsTimeZero) {
  // From the middle of the file while paused, and from its end (the rewind
  // the windows make there, as the preview does it and as the trim dialog).
  const struct {
    bool FromEnd;
    int Flags;
  } cases[] = {{false, 0}, {true, SEEK_FLAG_ANY}, {true, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "from the end " << c.FromEnd << ", flags " << c.Flags);
    TestSink sink;
    Recorder rec;
    VUDOdadud player;
    if (c.FromEnd) {
      rec.Attach(player);
      ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink)) << player.LastErrMsg();
      ASSERT_TRUE(WaitUntil([&] { return rec.Has(psEnd); }, 15s));
      player.Pause();
    } else {
      OpenPaused(player, rec, sink, Media("redblue.mp4"));
      player.Seek(0, 1500000, true);
      ASSERT_TRUE(WaitUntil([&] { return IsBlue(CentreColour(sink.Last())); }, 5s));
    }
    player.Seek(c.Flags, 0, true);
    EXPECT_TRUE(WaitUntil([&] { return IsRed(CentreColour(sink.Last())); }, 5s));
    int64_t pts = -1;
    player.CurrentFrame(pts);
    EXPECT_EQ(pts, 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::lock_guard lock(rec.Mutex);
          return !rec.Positions.empty() && rec.Positions.back() == 0;
        },
        3s));
  }
}

TEST_F(PlayerTest, TheLatestSeekWins) {
  // Seeks asked for faster than the player carries them out (keys held
  // down, a dragged bar): the last target counts, not the first.
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, Media("redblue.mp4"));
  for (const int64_t target : {1500000, 1700000, 600000, 200000})
    player.Seek(0, target);
  int64_t pts = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        player.CurrentFrame(pts);
        return !player.Seeking() && pts == 200000;
      },
      5s))
      << pts;
  Pump(300ms);
  player.CurrentFrame(pts);
  EXPECT_EQ(pts, 200000);
  EXPECT_TRUE(IsRed(CentreColour(sink.Last())));
  EXPECT_TRUE(player.IsPaused());
}

TEST_F(PlayerTest, PausedShowsNoNewPictures) {
  // Paused while playing, and at the end rewound and paused at once in the
  // end's handler (as the windows do): once paused, nothing moves.
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "rewound at the end" : "paused while playing");
    TestSink sink;
    VUDOdadud player;
    std::atomic<bool> rewound{false};
    player.SetOnState([&](TCustomPlayer *sender, TPlayState state) {
      if (atEnd && state == psEnd && !rewound) {
        sender->Seek(0, 0);
        sender->Pause();
        rewound = true;
      }
    });
    ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink)) << player.LastErrMsg();
    int64_t pts = -1;
    if (atEnd) {
      ASSERT_TRUE(WaitUntil([&] { return rewound.load(); }, 15s));
      ASSERT_TRUE(WaitUntil([&] { return IsRed(CentreColour(sink.Last())); }, 5s));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return sink.Presents() > 5; }));
      player.Pause();
    }
    ASSERT_TRUE(player.IsPaused());
    const int presents = sink.Presents();
    int64_t paused = -1;
    player.CurrentFrame(paused);
    Pump(1000ms);
    EXPECT_EQ(sink.Presents(), presents);
    player.CurrentFrame(pts);
    EXPECT_EQ(pts, paused);
    // Near the start: the seek's picture, or one or two more shown before
    // the pause took hold.
    EXPECT_TRUE(!atEnd || pts < 200000) << pts;
  }
}

TEST_F(PlayerTest, PauseOrResumeAtOnceAfterOpen) {
  // The state reports keep the order of what was done, and a Pause before
  // the first picture (one that takes a while) still shows that picture.
  const struct {
    const char *File;
    bool OpenPaused;
    TPlayState Then;
  } cases[] = {{"slowstart.mp4", false, psPause}, {"redblue.mp4", true, psResume}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Then == psPause ? "paused at once" : "opened paused and resumed at once");
    TestSink sink;
    Recorder rec;
    VUDOdadud player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(Media(c.File).string(), &sink, c.OpenPaused)) << player.LastErrMsg();
    if (c.Then == psPause)
      player.Pause();
    else
      player.Resume();
    EXPECT_TRUE(WaitUntil([&] { return sink.Presents() >= (c.Then == psPause ? 1 : 5); }, 5s));
    const int presents = sink.Presents();
    Pump(300ms);
    EXPECT_EQ(player.LastState(), c.Then);
    EXPECT_EQ(player.IsPaused(), c.Then == psPause);
    {
      std::lock_guard lock(rec.Mutex);
      ASSERT_FALSE(rec.States.empty());
      EXPECT_EQ(rec.States.back(), c.Then);
    }
    if (c.Then == psPause) {
      EXPECT_EQ(sink.Presents(), presents);
    }
  }
}

TEST_F(PlayerTest, ScreenSizeChosenAtOpenAndResizesAreFollowed) {
  TestSink sink(200, 200, 2.0); // a HiDPI window: 400 x 400 device pixels
  Recorder rec;
  VUDOdadud player;
  player.SetOnFileOpen([](TCustomPlayer *, int64_t, int, int, int &width, int &height) {
    width = 80;
    height = 60;
  });
  OpenPaused(player, rec, sink, Media("redblue.mp4"));
  TSinkPicture picture = sink.Last();
  EXPECT_EQ(picture.Width, 160);
  EXPECT_EQ(picture.Height, 120);
  EXPECT_EQ(picture.Left, (400 - 160) / 2);
  EXPECT_EQ(picture.Top, (400 - 120) / 2);
  // A resize while paused shows the picture again at the new size.
  sink.Resize(100, 50);
  ASSERT_TRUE(WaitUntil([&] { return sink.Last().Height == 100; }));
  picture = sink.Last();
  EXPECT_EQ(picture.Width, 132); // 100 x 4:3, made even
  EXPECT_EQ(picture.Left, (200 - 132) / 2);
  EXPECT_EQ(player.ScreenWidth(), 100);
  EXPECT_TRUE(IsRed(CentreColour(picture)));
}

TEST_F(PlayerTest, AspectRatioChoosesTheShownShape) {
  // A 4:3 picture in a 200 x 100 area.
  TestSink sink(200, 100);
  Recorder rec;
  VUDOdadud player;
  OpenPaused(player, rec, sink, Media("redblue.mp4"));
  const struct {
    float Aspect;
    int Width, Height;
  } cases[] = {{0.0f, 132, 100}, {1.0f, 100, 100}, {-1.0f, 200, 100}, {3.0f, 200, 66}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Aspect);
    player.SetAspectRatio(c.Aspect);
    EXPECT_TRUE(WaitUntil([&] { return sink.Last().Width == c.Width && sink.Last().Height == c.Height; }, 3s));
    EXPECT_EQ(sink.Last().Left, (200 - c.Width) / 2);
    EXPECT_EQ(sink.Last().Top, (100 - c.Height) / 2);
  }
}

TEST_F(PlayerTest, PlayLengthLoopsOrStops) {
  for (const int endAction : {2, 1}) {
    SCOPED_TRACE(endAction);
    TestSink sink;
    Recorder rec;
    VUDOdadud player;
    rec.Attach(player);
    player.StartPosition = 400000;
    player.PlayLength = 500000;
    player.EndAction = endAction;
    ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink)) << player.LastErrMsg();
    if (endAction == 1) {
      EXPECT_TRUE(WaitUntil([&] { return rec.Has(psStop); }));
      std::lock_guard lock(rec.Mutex);
      EXPECT_LT(rec.Positions.back(), 1300000);
      continue;
    }
    // Back to the range's start at least once, never to the file's end.
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(rec.Mutex);
      for (size_t i = 1; i < rec.Positions.size(); ++i)
        if (rec.Positions[i] + 200000 < rec.Positions[i - 1])
          return true;
      return false;
    }));
    std::lock_guard lock(rec.Mutex);
    EXPECT_LT(*std::max_element(rec.Positions.begin(), rec.Positions.end()), 1300000);
    // (Before the first picture the position is the start of the file.)
    const auto shown = std::find_if(rec.Positions.begin(), rec.Positions.end(), [](int64_t p) { return p > 0; });
    ASSERT_NE(shown, rec.Positions.end());
    EXPECT_GE(*std::min_element(shown, rec.Positions.end()), 200000);
    EXPECT_EQ(std::count(rec.States.begin(), rec.States.end(), psEnd), 0);
  }
}

TEST_F(PlayerTest, EventsOnTheEventThreadWhenNotInTheMainThread) {
  TestSink sink;
  VUDOdadud player;
  player.SetTriggerEventInMainThread(false);
  std::mutex mutex;
  std::vector<bool> onMain;
  player.SetOnState([&](TCustomPlayer *, TPlayState) {
    std::lock_guard lock(mutex);
    onMain.push_back(MainThread::IsMainThread());
  });
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink, true));
  // Nobody drains the main thread's calls here.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    std::lock_guard lock(mutex);
    if (!onMain.empty())
      break;
  }
  player.Stop(true);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(onMain.empty());
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), true), 0);
}

TEST_F(PlayerTest, PositionBurstsCollapseIntoTheLatest) {
  TestSink sink;
  Recorder rec;
  VUDOdadud player;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink)) << player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(rec.Mutex);
    return !rec.Positions.empty();
  }));
  // The main thread is busy for a while: the positions made meanwhile wait
  // as one entry.
  std::this_thread::sleep_for(700ms);
  size_t before;
  int64_t last;
  {
    std::lock_guard lock(rec.Mutex);
    before = rec.Positions.size();
    last = rec.Positions.back();
  }
  MainThread::ProcessPendingCalls();
  MainThread::WaitAndProcess(20ms);
  MainThread::WaitAndProcess(20ms);
  std::lock_guard lock(rec.Mutex);
  EXPECT_LE(rec.Positions.size() - before, 3u);
  EXPECT_GE(rec.Positions.back() - last, 500000);
}

TEST_F(PlayerTest, SoundOnlyFileShowsTheWaveform) {
  TestSink sink(200, 100);
  Recorder rec;
  VUDOdadud player;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(Media("tone.wav").string(), &sink)) << player.LastErrMsg();
  // A loud sine lights most columns of the upper channel's band.
  ASSERT_TRUE(WaitUntil([&] {
    const TSinkPicture picture = sink.Last();
    if (picture.Width != 200 || picture.Height != 100)
      return false;
    int lit = 0;
    for (int x = 0; x < picture.Width; ++x)
      for (int y = 0; y < 50; ++y)
        if (picture.Pixels[static_cast<size_t>(y) * picture.Stride + x * 4] == 255) {
          ++lit;
          break;
        }
    return lit > 150;
  }));
  int64_t pts = 0;
  EXPECT_TRUE(player.CurrentFrame(pts)->Empty());
}

using vt::EnvScope;

TEST_F(PlayerTest, MuteAndVolumeZeroWriteSilenceWhileTheClockRunsOn) {
  // SDL's disk driver writes what the player hands it into a file.
  // The tone peaks at 2896 (an eighth of full scale, spread over two
  // channels); half volume halves it.
  const struct {
    bool Mute;
    int Volume;
    int Peak;
  } cases[] = {{false, 128, 2896}, {true, 128, 0}, {false, 0, 0}, {false, 64, 1448}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mute " << c.Mute << ", volume " << c.Volume);
    vt::TempDir dir;
    const path out = dir / "sound.raw";
    EnvScope driver("SDL_AUDIODRIVER", "disk");
    EnvScope file("SDL_DISKAUDIOFILE", out.string());
    Recorder rec;
    VUDOdadud player;
    rec.Attach(player);
    player.SetMute(c.Mute);
    player.SetAudioVolume(c.Volume);
    ASSERT_TRUE(player.Open(Media("tone.wav").string())) << player.LastErrMsg();
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(rec.Mutex);
      return !rec.Positions.empty() && rec.Positions.back() >= 600000;
    }));
    player.Stop(true);
    const std::string bytes = vt::ReadFileBytes(out);
    ASSERT_GT(bytes.size(), 44100u);
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      int16_t sample;
      std::memcpy(&sample, bytes.data() + i, 2);
      peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    EXPECT_NEAR(peak, c.Peak, c.Peak / 20 + 1);
  }
}

TEST_F(PlayerTest, PlayersLiveSideBySideAndEndCleanly) {
  // Two players at once; one destroyed right after Open, one stopped while
  // it plays (the sanitizer builds check the threads' ends).
  TestSink sinkA, sinkB;
  auto a = std::make_unique<VUDOdadud>();
  VUDOdadud b;
  Recorder recA, recB;
  recA.Attach(*a);
  recB.Attach(b);
  ASSERT_TRUE(a->Open(Media("redblue.mp4").string(), &sinkA)) << a->LastErrMsg();
  ASSERT_TRUE(b.Open(Media("bframes.mp4").string(), &sinkB)) << b.LastErrMsg();
  EXPECT_TRUE(WaitUntil([&] { return sinkA.Presents() > 3 && sinkB.Presents() > 3; }));
  a.reset();
  b.Stop(true);
  EXPECT_TRUE(recB.Has(psStop));
  auto c = std::make_unique<VUDOdadud>();
  ASSERT_TRUE(c->Open(Media("redblue.mp4").string(), &sinkA));
  c.reset();
}

TEST_F(PlayerTest, HandlersMayStopAndReopen) {
  TestSink sink;
  VUDOdadud player;
  std::atomic<int> stops{0};
  player.SetOnState([&](TCustomPlayer *sender, TPlayState state) {
    if (state == psPause)
      sender->Stop(true);
    if (state == psStop)
      ++stops;
  });
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink, true));
  ASSERT_TRUE(WaitUntil([&] { return stops > 0; }));
  ASSERT_TRUE(player.Open(Media("redblue.mp4").string(), &sink, true));
  ASSERT_TRUE(WaitUntil([&] { return stops > 1; }));
}

} // namespace
