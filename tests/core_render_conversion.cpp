// Effects and watermarks drawn through a real conversion: the conversion
// component calls the renderer from its custom hook on the worker thread,
// and the written file is decoded by the ffmpeg program.

#include "BmpFile.h"
#include "FilesRecord.h"
#include "FrameRender.h"
#include "QtTextEnvironment.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/SyncEvent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kW = 160, kH = 120;

using TDecoded = vt::GreyPictures;

class RenderConversion : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  void SetUp() override {
    if (!vt::HaveProgram("ffmpeg") || !vt::HaveProgram("ffprobe"))
      GTEST_SKIP() << "ffmpeg or ffprobe missing";
    // A mid-grey clip: 3 s at 10 frames per second.
    ASSERT_EQ(vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x808080:size=160x120:rate=10:d=3",
                       "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "1", Source.string()}),
              0);
    TBitmap24 white(40, 30);
    std::memset(white.Bits(), 255, white.ByteCount());
    ASSERT_TRUE(SaveBmpFile(Picture, white));
  }

  // Converts Source into a lossless file with the record drawn by a
  // renderer from the component's hook, on a worker thread.
  TDecoded Convert(const TlvFilesRecord &rec, int64_t trimStart = 0) {
    const std::filesystem::path out = Dir / ("out" + std::to_string(++FRuns) + ".mkv");
    TFFmpegVCL comp;
    comp.SetTriggerEventInMainThread(false);
    TFrameRenderer renderer;
    std::vector<std::string> warnings;
    renderer.SetOnWarning([&](const std::string &msg) { warnings.push_back(msg); });
    comp.SetOnCustomHook([&](TCustomFFmpegVCL *, PHookInfo hook) { renderer.Render(*hook, rec); });
    TSyncEvent done;
    bool finished = false;
    comp.SetOnTerminate([&](TCustomFFmpegVCL *, const TTerminateInfo &info) {
      if (info.TaskIndex >= 0)
        finished = info.Finished && !info.Exception;
      else
        done.Set();
    });
    TInputOptions in;
    if (trimStart > 0)
      in.StartTime = trimStart;
    const int task = comp.AddTask(Source.string(), &in);
    EXPECT_GE(task, 0) << comp.LastErrMsg();
    TOutputOptions o;
    o.CustomHook = true;
    o.VideoCodec = "ffv1";
    o.DisableAudio = true;
    EXPECT_TRUE(comp.SetOutputFile(task, out.string(), &o)) << comp.LastErrMsg();
    comp.StartTask(1);
    EXPECT_TRUE(done.WaitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return vt::DecodeGrey(out, kW, kH);
  }

  vt::TempDir Dir;
  std::filesystem::path Source = Dir / "grey.mp4", Picture = Dir / "white.bmp";
  int FRuns = 0;
};

TWmRec PictureMark(const std::string &path, int second) {
  TWmRec wm;
  wm.Kind = wmkPicture;
  wm.PicturePath = path;
  wm.PicX = 10;
  wm.PicY = 10;
  wm.PicOpacity = 255;
  wm.Start = wm.End = second;
  return wm;
}

TWmRec TextMark(int second) {
  TWmRec wm;
  wm.Kind = wmkText;
  wm.Text = "Vantic";
  wm.Font = {"DejaVu Sans", 12, fsBold, MakeColorRef(0, 0, 0)};
  wm.TextX = 80;
  wm.TextY = 70;
  wm.TextWidth = 60;
  wm.TextHeight = 30;
  wm.TextOpacity = 255;
  wm.BackOpaque = true;
  wm.BackColor = MakeColorRef(255, 255, 255);
  wm.Start = wm.End = second;
  return wm;
}

} // namespace

TEST_F(RenderConversion, BrightnessAndPeriodsShowInTheOutput) {
  TlvFilesRecord rec;
  rec.Brightness = 384; // grey 128 -> (384 * 128 - 128) / 256 = 191
  rec.Watermarks = {PictureMark(Picture.string(), 1), TextMark(2)};
  const TDecoded d = Convert(rec);
  ASSERT_EQ(d.Times.size(), 30u);
  for (size_t f = 0; f < d.Times.size(); ++f) {
    const int second = static_cast<int>(d.Times[f] + 1e-6);
    const int frame = static_cast<int>(f);
    EXPECT_NEAR(d.Y(frame, 100, 5), 191, 3) << "brightness at " << d.Times[f];
    // White picture: luma 235..255 inside its period, the grey elsewhere.
    EXPECT_EQ(d.Y(frame, 25, 20) > 230, second == 1) << "picture at " << d.Times[f];
    // The text box's white background, in its own period only.
    EXPECT_EQ(d.Y(frame, 138, 97) > 230, second == 2) << "text box at " << d.Times[f];
  }
}

// With a trimmed start the hook's time counts from the cut, but periods
// still count from the start of the file.
TEST_F(RenderConversion, PeriodsCountFromTheFileStartWhenTrimmed) {
  TlvFilesRecord rec;
  rec.TrimStart = 1'000'000;
  rec.Watermarks = {PictureMark(Picture.string(), 2)};
  const TDecoded d = Convert(rec, rec.TrimStart);
  ASSERT_GE(d.Times.size(), 19u);
  for (size_t f = 0; f < d.Times.size(); ++f) {
    const int fileSecond = static_cast<int>(d.Times[f] + 1e-6) + 1;
    EXPECT_EQ(d.Y(static_cast<int>(f), 25, 20) > 230, fileSecond == 2) << "output time " << d.Times[f];
    EXPECT_NEAR(d.Y(static_cast<int>(f), 100, 5), 128, 3) << "no effects";
  }
}
