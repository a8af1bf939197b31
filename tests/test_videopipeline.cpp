// Conversions whose video output runs on a thread of its own (a task on a
// worker thread): every frame arrives, hooks, previews and progress work
// alongside, and errors and stops of that thread end the task as they would
// inline. Also run under ThreadSanitizer.
//
// Test labels: threads

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegVCL.h"
#include "core/Bitmap24.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class VideoPipeline : public vt::SharedMediaTest<VideoPipeline> {
public:
  static void MakeMedia(const fs::path &dir) {
    vt::LoadLibrariesOrFail();
    MainThread::SetMainThread();
    vt::MakeClip(dir / "src.mkv", {.Seconds = 3.0, .Args = {"-c:v", "mpeg4", "-c:a", "mp2"}});
  }

protected:
  const fs::path Source = Media->path() / "src.mkv";
};

TEST_F(VideoPipeline, EveryFrameArrivesWithHookPreviewAndProgressAlongside) {
  vt::TempDir out;
  std::atomic<int> hooks{0}, previews{0};
  vt::TConvertRecipe recipe;
  recipe.Input = Source.string();
  recipe.Threaded = true;
  TOutputOptions options;
  options.CustomHook = true;
  options.ExtOptions = "vcodec=mpeg4<CRLF>acodec=libmp3lame<CRLF>s=320x240";
  recipe.Outputs = {(out / "out.avi").string()};
  recipe.OutputOptions = {options};
  recipe.Prepare = [&](TFFmpegVCL &vcl) {
    vcl.SetPreviewBitmap(true);
    vcl.SetOnCustomHook([&](TCustomFFmpegVCL *, PHookInfo info) {
      // A white band across the top of every picture.
      for (int y = 0; y < 8; ++y)
        std::memset(info->Bitmap->ScanLine(y), 0xFF, static_cast<size_t>(info->Bitmap->Width()) * 3);
      ++hooks;
    });
    vcl.SetOnPreviewBitmap([&](TCustomFFmpegVCL *, const TPreviewInfo &info) {
      EXPECT_EQ(info.Bitmap->Width(), 320);
      ++previews;
    });
  };
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.Terminated);
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;
  EXPECT_EQ(vt::CountPackets(out / "out.avi", 0, true), 75) << "no picture lost between the threads";
  EXPECT_EQ(hooks, 75);
  EXPECT_GT(previews, 0);
  EXPECT_GT(r.Progress, 0);
  const auto got = vt::Probe(out / "out.avi");
  EXPECT_EQ(got.at("stream.0.width"), "320");
  EXPECT_NEAR(std::stod(got.at("format.duration")), 3.0, 0.1);
}

// A write that fails on the output thread (a full disk) fails the task with
// the system's reason; a stop while pictures are queued ends it cleanly.
TEST_F(VideoPipeline, WriteFailureAndStopEndTheTask) {
  if (!std::ofstream("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  {
    SCOPED_TRACE("full disk");
    vt::TConvertRecipe recipe;
    recipe.Input = Source.string();
    recipe.Threaded = true;
    TOutputOptions options;
    options.ForceFormat = "avi";
    options.ExtOptions = "vcodec=mpeg4<CRLF>acodec=mp2<CRLF>b=4000000";
    recipe.Outputs = {"/dev/full"};
    recipe.OutputOptions = {options};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.Terminated) << r.LastErrMsg;
    EXPECT_FALSE(r.Info.Finished);
    EXPECT_TRUE(r.Info.Exception);
    EXPECT_NE(r.Info.ExceptionMsg.find("No space left on device"), std::string::npos) << r.Info.ExceptionMsg;
  }
  {
    SCOPED_TRACE("stopped");
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Source.string();
    recipe.Threaded = true;
    TOutputOptions options;
    options.CustomHook = true;
    recipe.Outputs = {(out / "stopped.avi").string()};
    recipe.OutputOptions = {options};
    std::atomic<bool> stopNow{false};
    recipe.Prepare = [&](TFFmpegVCL &vcl) {
      vcl.SetOnCustomHook([&](TCustomFFmpegVCL *, PHookInfo info) {
        if (info->FrameNumber == 20)
          stopNow = true;
        info->Update = false;
      });
    };
    recipe.WhileRunning = [&](TFFmpegVCL &vcl) {
      while (!stopNow)
        MainThread::WaitAndProcess(std::chrono::milliseconds(1));
      vcl.Stop(false);
    };
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.Terminated);
    EXPECT_FALSE(r.Info.Finished);
    EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;
    EXPECT_FALSE(fs::exists(out / "stopped.avi"));
  }
}

} // namespace
