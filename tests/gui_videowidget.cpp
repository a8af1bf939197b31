// The player's video widget on the offscreen platform: it paints what the
// player hands it where the player put it, tells the player about resizes,
// takes the focus on a click, refuses to close, works in device pixels on a
// HiDPI screen, and shows a real player's pictures.

#include "QtAppEnvironment.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "VideoWidget.h"
#include "core/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "ui/VanticApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace {

using namespace std::chrono_literals;

// The widgets' application, with the engine's main-thread calls run by its
// event loop as in the program.
class QtEnvironment : public vt::QtAppEnvironment<QApplication> {
public:
  void SetUp() override {
    QtAppEnvironment::SetUp();
    AttachEngineToEventLoop();
  }
  void TearDown() override {
    DetachEngineFromEventLoop();
    QtAppEnvironment::TearDown();
  }
};
[[maybe_unused]] auto *const gEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using vt::WaitUntil;

TSinkPicture Solid(int width, int height, QRgb colour, int left, int top) {
  TSinkPicture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Stride = width * 4;
  picture.Left = left;
  picture.Top = top;
  picture.Pixels.resize(static_cast<size_t>(picture.Stride) * height);
  for (size_t i = 0; i < picture.Pixels.size(); i += 4) {
    picture.Pixels[i] = qBlue(colour);
    picture.Pixels[i + 1] = qGreen(colour);
    picture.Pixels[i + 2] = qRed(colour);
    picture.Pixels[i + 3] = 255;
  }
  return picture;
}

struct ResizeRecorder : TFrameSinkListener {
  std::vector<QSize> Sizes;
  void SinkResized(int width, int height) override { Sizes.emplace_back(width, height); }
};

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 && std::abs(qBlue(a) - qBlue(b)) < 60;
}

TEST(VideoWidget, PaintsThePictureWherePlacedOnBlack) {
  TVideoWidget widget;
  widget.resize(200, 100);
  widget.show();
  int width = 0, height = 0;
  double ratio = 0;
  widget.AreaSize(width, height, ratio);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);
  EXPECT_EQ(widget.accessibleName(), "Video");

  TSinkPicture picture = Solid(40, 30, qRgb(255, 0, 0), 10, 20);
  widget.Present(picture);
  for (const QImage &image : {widget.Shown(), widget.grab().toImage()}) {
    EXPECT_EQ(image.pixel(10, 20), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(49, 49), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(9, 20), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(50, 20), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(199, 99), qRgb(0, 0, 0));
  }
  // The player got a buffer back to reuse; Clear leaves black.
  widget.Clear();
  EXPECT_EQ(widget.Shown().pixel(20, 30), qRgb(0, 0, 0));
}

TEST(VideoWidget, ResizesReachTheListenerUntilItLeaves) {
  TVideoWidget widget;
  widget.resize(200, 100);
  widget.show();
  ResizeRecorder listener;
  widget.SetListener(&listener);
  widget.resize(320, 180);
  ASSERT_EQ(listener.Sizes.size(), 1u);
  EXPECT_EQ(listener.Sizes.back(), QSize(320, 180));
  widget.SetListener(nullptr);
  widget.resize(100, 100);
  EXPECT_EQ(listener.Sizes.size(), 1u);
}

TEST(VideoWidget, ClickTakesTheFocusAndCloseIsRefused) {
  QWidget window;
  auto *edit = new QLineEdit(&window);
  auto *video = new TVideoWidget(&window);
  auto *layout = new QVBoxLayout(&window);
  layout->addWidget(edit);
  layout->addWidget(video);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return window.isActiveWindow(); }, 2s));
  edit->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return edit->hasFocus(); }, 2s));
  for (const auto button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    edit->setFocus();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), video->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(video, &press);
    EXPECT_TRUE(video->hasFocus()) << button;
  }
  EXPECT_FALSE(video->close());
  EXPECT_TRUE(video->isVisible());
}

TEST(VideoWidget, PicturesAreInDevicePixelsOnHiDpiScreens) {
  if (!std::getenv("VANTIC_VIDEOWIDGET_HIDPI")) {
    // The scale factor is read when the application starts: run this test
    // again in a program of its own with twice the pixels.
    std::string out;
    const int rc = vt::Run({"env", "QT_SCALE_FACTOR=2", "VANTIC_VIDEOWIDGET_HIDPI=1",
                            vt::fs::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=VideoWidget.PicturesAreInDevicePixelsOnHiDpiScreens"},
                           &out);
    EXPECT_EQ(rc, 0) << out;
    return;
  }
  TVideoWidget widget;
  widget.resize(100, 50);
  widget.show();
  int width = 0, height = 0;
  double ratio = 0;
  widget.AreaSize(width, height, ratio);
  ASSERT_EQ(ratio, 2.0);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 50);
  // A picture of 200 x 100 device pixels fills the whole widget.
  TSinkPicture picture = Solid(200, 100, qRgb(0, 0, 255), 0, 0);
  widget.Present(picture);
  const QImage shown = widget.grab().toImage();
  EXPECT_EQ(shown.width(), 200);
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(199, 99), qRgb(0, 0, 255));
}

TEST(VideoWidget, ShowsWhatAPlayerPlays) {
  ASSERT_TRUE(FFLoader().LoadLibs(PLAYER_LIBS)) << FFLoader().LastErrMsg();
  vt::TempDir dir;
  const auto file = dir / "redblue.mp4";
  ASSERT_TRUE(vt::MakeRedBlueClip(file, 5, false));
  TVideoWidget widget;
  widget.resize(320, 240);
  widget.show();
  VUDOdadud player;
  bool paused = false;
  player.SetOnState([&](TCustomPlayer *, TPlayState state) { paused = paused || state == psPause; });
  ASSERT_TRUE(player.Open(file.string(), &widget, true)) << player.LastErrMsg();
  auto centre = [&] { return widget.grab().toImage().pixel(160, 120); };
  EXPECT_TRUE(WaitUntil([&] { return paused && Near(centre(), qRgb(255, 0, 0)); }));
  // The picture fills the widget's height (4:3 in 4:3).
  EXPECT_TRUE(Near(widget.grab().toImage().pixel(2, 2), qRgb(255, 0, 0)));
  player.Seek(0, 1500000, true);
  EXPECT_TRUE(WaitUntil([&] { return Near(centre(), qRgb(0, 0, 255)); }));
  // A bigger window: the paused picture is drawn again at the new size.
  widget.resize(640, 480);
  EXPECT_TRUE(WaitUntil([&] { return Near(widget.grab().toImage().pixel(600, 400), qRgb(0, 0, 255)); }));
  player.Stop(true);
  EXPECT_TRUE(WaitUntil([&] { return centre() == qRgb(0, 0, 0); }));
}

} // namespace
