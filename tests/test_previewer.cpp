// The engine's own preview window: shown, captioned and resized in the main
// thread, closed by the user, released from either thread, and driven by a
// conversion that asks for window previews only.
//
// Test labels: threads

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegTask.h"
#include "component/FFmpegVCL.h"
#include "core/Bitmap24.h"
#include "core/FFmpegEntries.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "video/Previewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

class PreviewerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // SDL's dummy video driver keeps windows in memory, so the tests need no
    // display; SDL_VIDEODRIVER=x11 (under xvfb-run, say) tries a real one.
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    Driver() = driver && *driver ? driver : "dummy";
    setenv("SDL_VIDEODRIVER", Driver().c_str(), 1);
    MainThread::SetMainThread();
    if (!FFLoader().LoadLibs(PLAYER_LIBS))
      GTEST_FAIL() << "cannot load the media libraries and SDL: " << FFLoader().LastErrMsg();
  }
  static std::string &Driver() {
    static std::string driver;
    return driver;
  }
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", Driver().c_str(), 1);
    FFLogger().TriggerEventInMainThread = false;
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel level, const std::string &msg) {
      std::lock_guard lock(FLogMutex);
      if (level <= llWarning)
        FWarnings.push_back(msg);
    });
  }
  void TearDown() override {
    FFLogger().SetOnLog(nullptr);
    MainThread::ProcessPendingCalls();
  }

  static TBitmap24 Picture(int width, int height) {
    TBitmap24 bitmap;
    bitmap.SetSize(width, height);
    return bitmap;
  }
  static void Close(uint32_t windowId) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = windowId;
    ASSERT_EQ(ff.SDL_PushEvent(&event), 1);
  }
  std::string Warnings() {
    std::lock_guard lock(FLogMutex);
    std::string all;
    for (const auto &w : FWarnings)
      all += w + "\n";
    return all;
  }

  std::mutex FLogMutex;
  std::vector<std::string> FWarnings;
};

TEST_F(PreviewerTest, ShowsCaptionsFollowsThePictureSizeAndEndsWhenClosed) {
  TPreviewer previewer;
  TBitmap24 small = Picture(64, 48);
  ASSERT_TRUE(previewer.Show(&small, 1, 1500000)) << Warnings();
  const uint32_t id = previewer.WindowID();
  ASSERT_NE(id, 0u);
  SDL_Window *window = ff.SDL_GetWindowFromID(id);
  EXPECT_STREQ(ff.SDL_GetWindowTitle(window), "00:00:01.500");
  int w = 0, h = 0;
  ff.SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);

  TBitmap24 larger = Picture(81, 61); // odd sizes: padded rows
  ASSERT_TRUE(previewer.Show(&larger, 2, AV_NOPTS_VALUE));
  EXPECT_EQ(previewer.WindowID(), id) << "the same window is reused";
  EXPECT_STREQ(ff.SDL_GetWindowTitle(window), "N/A");
  ff.SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 81);
  EXPECT_EQ(h, 61);

  Close(id);
  EXPECT_FALSE(previewer.Show(&larger, 3, 0)) << "the user closed the window";
  EXPECT_TRUE(previewer.Closed());
  EXPECT_EQ(previewer.WindowID(), 0u);
  EXPECT_EQ(ff.SDL_GetWindowFromID(id), nullptr) << "a closed window is destroyed";
  EXPECT_FALSE(previewer.Show(&larger, 4, 0)) << "and never comes back";
}

TEST_F(PreviewerTest, WorkerShowsThroughTheMainThreadAndItsReleaseDestroysThere) {
  auto previewer = std::make_unique<TPreviewer>();
  TBitmap24 picture = Picture(32, 32);
  bool shown = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    shown = previewer->Show(&picture, 1, 0);
    previewer->Release();
    previewer.reset(); // off the main thread: the window goes by a posted call
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline)
    MainThread::WaitAndProcess(std::chrono::milliseconds(10));
  worker.join();
  EXPECT_TRUE(shown) << Warnings();
  // The window was made in the main thread and must be gone once the
  // posted destruction has run.
  MainThread::ProcessPendingCalls();
  for (uint32_t id = 1; id < 64; ++id)
    EXPECT_EQ(ff.SDL_GetWindowFromID(id), nullptr) << "window " << id << " left behind";
}

TEST_F(PreviewerTest, ReleasedPreviewerShowsNothingAndAWindowlessOneSaysWhy) {
  TBitmap24 picture = Picture(16, 16);
  {
    TPreviewer released;
    released.Release();
    EXPECT_TRUE(released.Show(&picture, 1, 0)) << "a released previewer is not a closed one";
    EXPECT_EQ(released.WindowID(), 0u);
  }
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  TPreviewer failing;
  EXPECT_FALSE(failing.Show(&picture, 1, 0));
  EXPECT_FALSE(failing.Show(&picture, 2, 0));
  const std::string log = Warnings();
  EXPECT_NE(log.find("Preview window unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find("Preview window unavailable"), log.rfind("Preview window unavailable")) << "said once";
}

// A conversion with only window previews: the window follows the run, the
// user closing it turns window previews off for that task, and the run ends
// normally either way.
TEST_F(PreviewerTest, ConversionShowsTheWindowUntilTheUserClosesIt) {
  vt::TempDir dir;
  const auto clip = vt::MakeClip(dir / "in.mkv", {.Seconds = 2.0, .Args = {"-c:v", "mpeg4", "-c:a", "mp2"}});
  for (const bool closeIt : {false, true}) {
    SCOPED_TRACE(closeIt ? "closed by the user" : "left open");
    uint32_t seenWindow = 0;
    bool flagAfterClose = true;
    vt::TConvertRecipe recipe;
    recipe.Input = clip.string();
    recipe.Outputs = {(dir / (closeIt ? "closed.avi" : "open.avi")).string()};
    recipe.Threaded = true;
    TOutputOptions options;
    options.CustomHook = true;
    recipe.OutputOptions = {options};
    recipe.Prepare = [](TFFmpegVCL &vcl) {
      vcl.SetPreview(true);
      // Slow the worker down so that the run spans several preview intervals.
      vcl.SetOnCustomHook([](TCustomFFmpegVCL *, PHookInfo info) {
        info->Update = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      });
    };
    recipe.WhileRunning = [&](TFFmpegVCL &vcl) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!seenWindow && std::chrono::steady_clock::now() < deadline) {
        MainThread::WaitAndProcess(std::chrono::milliseconds(5));
        for (uint32_t id = 1; id < 256 && !seenWindow; ++id)
          if (ff.SDL_GetWindowFromID(id))
            seenWindow = id;
      }
      if (!closeIt || !seenWindow)
        return;
      Close(seenWindow);
      // The worker clears the bit once the main thread has told it the
      // window is gone.
      while (std::chrono::steady_clock::now() < deadline &&
             (ff.SDL_GetWindowFromID(seenWindow) || (vcl.Task(0)->PreviewFlags() & PREVIEW_WINDOW)))
        MainThread::WaitAndProcess(std::chrono::milliseconds(5));
      flagAfterClose = (vcl.Task(0)->PreviewFlags() & PREVIEW_WINDOW) != 0;
    };
    const vt::TConvertResult result = vt::Convert(recipe);
    ASSERT_TRUE(result.Terminated) << result.LastErrMsg;
    EXPECT_TRUE(result.Info.Finished) << result.Info.ExceptionMsg;
    EXPECT_NE(seenWindow, 0u) << "the window appeared during the run\n" << Warnings();
    if (closeIt) {
      EXPECT_FALSE(flagAfterClose) << "closing the window clears the task's window bit";
    }
    MainThread::ProcessPendingCalls();
    EXPECT_EQ(ff.SDL_GetWindowFromID(seenWindow), nullptr) << "the run's end frees the window";
  }
}

} // namespace
