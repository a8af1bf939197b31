// The crop dialog on the offscreen platform with a real player and a
// generated clip: margins typed and dragged, the effects, the zoom, what Ok
// stores and what Cancel, the close box and a failed open leave alone, the
// player buttons, accessible names on every control, and screenshots.
// Test labels: threads

#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "QtWait.h"
#include "RectTracker.h"
#include "TestSupport.h"
#include "Tracker2.h"
#include "WinCrop.h"
#include "player/FFPlay.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using vt::WaitUntil;

const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

template <class T> T *Child(QWidget &w, const char *name) {
  T *c = w.findChild<T *>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

class CropDialog : public vt::SharedMediaTest<CropDialog> {
public:
  // 320 x 240, 3 s: grey 0x606060 with a white band over the 80 left columns.
  static void MakeMedia(const fs::path &dir) {
    vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x606060:size=320x240:rate=25:d=3", "-vf",
             "drawbox=x=0:y=0:w=80:h=240:color=white:t=fill", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "1",
             (dir / "clip.avi").string()});
    vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=10", "-c:v",
             "mpeg4", (dir / "long.avi").string()});
    vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "pcm_s16le",
             (dir / "sound.wav").string()});
  }

protected:
  static void SetUpTestSuite() {
    vt::SharedMediaTest<CropDialog>::SetUpTestSuite();
    // Player events reach the window thread through MainThread's queue,
    // which the Qt event loop drains, as in the program.
    AttachEngineToEventLoop();
    VUDOdadud loader;
    ASSERT_TRUE(loader.LoadAVLib("")) << loader.LastErrMsg();
  }
  static void TearDownTestSuite() {
    DetachEngineFromEventLoop();
    vt::SharedMediaTest<CropDialog>::TearDownTestSuite();
  }

  void SetUp() override {
    if (!vt::HaveProgram("ffmpeg"))
      GTEST_SKIP() << "ffmpeg missing";
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    ASSERT_TRUE(PrepareSettingsFiles(*G, kShipped));
    List.OnRowChanged = [this](int row, unsigned) { Changes.push_back(row); };
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  // Adds a row for path (the probe is a stand-in: any path is taken).
  void AddRow(const fs::path &path) {
    const auto added = List.AddFiles(*G, {path.string()}, [](const std::string &, int64_t &d, std::string &) {
      d = 3000000;
      return true;
    });
    ASSERT_EQ(added.Added, 1);
  }

  // Opens the dialog on row 0 and waits for its first picture (or for the
  // failed open).
  std::unique_ptr<TfrmCrop> Open(bool expectPicture = true) {
    auto dialog = std::make_unique<TfrmCrop>(*G, List, 0);
    dialog->show();
    if (expectPicture) {
      EXPECT_TRUE(WaitUntil([&] { return dialog->HasPicture() && !dialog->ResultImage().isNull(); }));
    }
    return dialog;
  }

  static TlvFilesRecord Record(const TFileListModel &list) { return *list.Row(0).Record; }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  TFileListModel List;
  std::vector<int> Changes;
};

// Sends a left-button press, moves and a release to the tracker, at points in
// the tracker's own coordinates at the press (moves are relative).
void DragTracker(TRectTracker *t, QPoint local, const std::vector<QPoint> &steps) {
  QPoint global = t->mapToGlobal(local);
  auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF at = t->mapFromGlobal(global);
    QMouseEvent e(type, at, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(t, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  for (const QPoint &s : steps) {
    global += s;
    send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
  }
  send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

void TypeInto(QSpinBox *box, const QString &text) {
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

TEST_F(CropDialog, OkStoresTypedAndDraggedMarginsZoomAndEffects) {
  AddRow(Media->path() / "clip.avi");
  auto dialog = Open();
  TfrmCrop &d = *dialog;
  EXPECT_EQ(d.windowTitle(), "Crop");

  // Every control has an accessible name.
  for (QWidget *w : d.findChildren<QWidget *>()) {
    const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractSlider *>(w) ||
                         qobject_cast<QSpinBox *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QTabWidget *>(w) ||
                         qobject_cast<TTrackBar2 *>(w) || qobject_cast<TRectTracker *>(w) ||
                         w->objectName().startsWith("img") || w->objectName().startsWith("lblTime") ||
                         w->objectName() == "lblPTS";
    if (control && !w->objectName().startsWith("qt_")) {
      EXPECT_FALSE(w->accessibleName().isEmpty())
          << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
  }

  // "Effect" shows first, at the neutral values; the rectangle covers the
  // picture (320 x 240 fitted into 420 x 303 is 8, 0, 404 x 303).
  auto *pages = Child<QTabWidget>(d, "pageEdit");
  EXPECT_EQ(pages->tabText(pages->currentIndex()), "Effect");
  EXPECT_EQ(Child<QSlider>(d, "trcBrightness")->value(), 255);
  EXPECT_EQ(Child<QSlider>(d, "trcContrast")->value(), 0);
  EXPECT_EQ(Child<QSlider>(d, "trcSaturation")->value(), 255);
  EXPECT_EQ(Child<QSlider>(d, "trcExposure")->value(), 0);
  auto *tracker = Child<TRectTracker>(d, "RectTracker");
  EXPECT_TRUE(tracker->isVisible());
  EXPECT_EQ(tracker->geometry(), QRect(8, 0, 404, 303));
  // Neutral effects: the result is the source picture as it is.
  EXPECT_EQ(d.ResultImage().size(), QSize(320, 240));
  EXPECT_EQ(d.ResultImage().pixel(200, 120), d.SourceImage().pixel(200, 120));

  // Typed: 101 preview pixels on the left are the 80 white columns.
  pages->setCurrentIndex(0);
  TypeInto(Child<QSpinBox>(d, "spedLeft"), "101");
  EXPECT_EQ(tracker->geometry(), QRect(109, 0, 303, 303));
  EXPECT_EQ(d.Editor().VideoMargins().Left, 80);
  // A margin that would leave less than 10 pixels is lowered.
  TypeInto(Child<QSpinBox>(d, "spedRight"), "999");
  EXPECT_EQ(Child<QSpinBox>(d, "spedRight")->value(), 293);
  TypeInto(Child<QSpinBox>(d, "spedRight"), "0");

  // Dragged: the bottom handle 30 pixels up (the pointer goes 5 further and
  // back), then the whole rectangle to the left, where the picture stops it.
  DragTracker(tracker, {tracker->width() / 2, tracker->height() - 2}, {{0, -20}, {0, -15}, {0, 5}});
  EXPECT_EQ(tracker->geometry(), QRect(109, 0, 303, 273));
  EXPECT_EQ(Child<QSpinBox>(d, "spedDown")->value(), 30);
  DragTracker(tracker, {100, 100}, {{-60, 0}, {-60, 0}, {60, 0}, {60, 0}});
  EXPECT_EQ(tracker->geometry(), QRect(109, 0, 303, 273)) << "back where it started";
  DragTracker(tracker, {100, 100}, {{-150, 0}});
  EXPECT_EQ(tracker->geometry(), QRect(8, 0, 303, 273)) << "stopped at the picture's left edge";
  EXPECT_EQ(Child<QSpinBox>(d, "spedLeft")->value(), 0);
  EXPECT_EQ(Child<QSpinBox>(d, "spedRight")->value(), 101);
  // Mirror it back by typing.
  TypeInto(Child<QSpinBox>(d, "spedRight"), "0");
  TypeInto(Child<QSpinBox>(d, "spedLeft"), "101");
  EXPECT_EQ(tracker->geometry(), QRect(109, 0, 303, 273));
  EXPECT_EQ(d.Editor().VideoMargins(), (TCropMargins{0, 80, 24, 0})); // 30 * 240 / 303 = 23.8 -> 24

  // Effects: the slider and its box follow each other.
  pages->setCurrentIndex(1);
  Child<QSlider>(d, "trcBrightness")->setValue(400);
  EXPECT_EQ(Child<QSpinBox>(d, "spedtBrightness")->value(), 400);
  TypeInto(Child<QSpinBox>(d, "spedtContrast"), "10");
  EXPECT_EQ(Child<QSlider>(d, "trcContrast")->value(), 10);
  TypeInto(Child<QSpinBox>(d, "spedtContrast"), "0");
  Child<QComboBox>(d, "cmbZoom")->setCurrentIndex(0);

  // The result view shows the crop with the conversion's brightness: no
  // white is left, the grey is brightened by the table.
  ASSERT_TRUE(WaitUntil([&] { return d.ResultImage().size() == QSize(240, 216); }));
  const QRgb source = d.SourceImage().pixel(200, 120);
  const TBcsTables tables = MakeBcsTables(400, 0, 255);
  ASSERT_TRUE(WaitUntil([&] { return qRed(d.ResultImage().pixel(120, 120)) > qRed(source) + 30; }));
  const QRgb result = d.ResultImage().pixel(120, 120); // source column 200
  EXPECT_NEAR(qRed(result), tables.Brightness[qRed(source)], 2) << "source " << qRed(source);
  EXPECT_NEAR(qGreen(result), tables.Brightness[qGreen(source)], 2) << "source " << qGreen(source);
  EXPECT_LT(qRed(d.ResultImage().pixel(4, 100)), 200) << "the white band is cut off";
  EXPECT_GT(qRed(d.SourceImage().pixel(4, 100)), 240) << "the source keeps it";

  Changes.clear();
  Child<QPushButton>(d, "btnOk")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.Player()->LastState(), psStop) << "the player is stopped when the dialog closes";
  const TlvFilesRecord r = Record(List);
  EXPECT_EQ(r.CropLeft, 80);
  EXPECT_EQ(r.CropBottom, 24);
  EXPECT_EQ(r.CropTop + r.CropRight, 0);
  EXPECT_EQ(r.CropEntryLeft, 101);
  EXPECT_EQ(r.CropEntryDown, 30);
  EXPECT_EQ(r.Brightness, 400);
  EXPECT_EQ(r.Contrast, 0);
  EXPECT_EQ(r.Saturation, 255);
  EXPECT_EQ(r.Exposure, 0);
  EXPECT_EQ(r.ZoomMode, "full");
  EXPECT_TRUE(r.ZoomChosen);
  EXPECT_EQ(Changes, std::vector<int>{0});
}

TEST_F(CropDialog, CancelAndTheCloseBoxLeaveTheRowUntouched) {
  AddRow(Media->path() / "clip.avi");
  TFileListModel &list = List;
  TCropAndEffects e = TCropAndEffects::Of(*list.Row(0).Record);
  e.CropTop = 48, e.CropEntryUp = 61, e.Brightness = 300, e.Exposure = -20;
  list.SetCropAndEffects(0, e);
  const TlvFilesRecord before = Record(list);

  for (const char *how : {"Cancel", "close box", "Escape"}) {
    SCOPED_TRACE(how);
    auto dialog = Open();
    TfrmCrop &d = *dialog;
    // The row's values are shown.
    EXPECT_EQ(Child<QSlider>(d, "trcBrightness")->value(), 300);
    EXPECT_EQ(Child<QSpinBox>(d, "spedUp")->value(), 61);
    EXPECT_EQ(Child<TRectTracker>(d, "RectTracker")->geometry(), QRect(8, 61, 404, 242));
    TypeInto(Child<QSpinBox>(d, "spedUp"), "5");
    Child<QSlider>(d, "trcExposure")->setValue(99);
    Child<QPushButton>(d, "btnEffectReset")->click();
    EXPECT_EQ(Child<QSlider>(d, "trcBrightness")->value(), 255);
    Changes.clear();
    if (std::string(how) == "Cancel")
      Child<QPushButton>(d, "btnCancel")->click();
    else if (std::string(how) == "close box")
      d.close();
    else
      QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(Record(list), before);
    EXPECT_TRUE(Changes.empty());
  }
}

TEST_F(CropDialog, AfterAFailedOpenOkActsAsCancel) {
  AddRow(Dir / "missing.avi");
  TCropAndEffects e = TCropAndEffects::Of(*List.Row(0).Record);
  e.CropTop = 48, e.CropEntryUp = 31, e.Brightness = 300, e.Saturation = 100, e.Zoom = "pan";
  List.SetCropAndEffects(0, e);
  const TlvFilesRecord before = Record(List);

  auto dialog = Open(false);
  TfrmCrop &d = *dialog;
  EXPECT_FALSE(d.Editor().IsOpen());
  EXPECT_FALSE(Child<QAbstractButton>(d, "imgbtnPlay")->isEnabled());
  EXPECT_FALSE(Child<QAbstractButton>(d, "imgbtnpause")->isEnabled());
  EXPECT_FALSE(Child<TRectTracker>(d, "RectTracker")->isVisible());
  Changes.clear();
  Child<QPushButton>(d, "btnOk")->click();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(Record(List), before);
  EXPECT_TRUE(Changes.empty());
}

TEST_F(CropDialog, AFileWithoutVideoOffersNoCropAndKeepsTheEffects) {
  AddRow(Media->path() / "sound.wav");
  TCropAndEffects e = TCropAndEffects::Of(*List.Row(0).Record);
  e.CropTop = 48, e.CropEntryUp = 31, e.Brightness = 300;
  List.SetCropAndEffects(0, e);

  auto dialog = Open(false);
  TfrmCrop &d = *dialog;
  ASSERT_TRUE(d.Editor().IsOpen());
  EXPECT_FALSE(d.Editor().HasVideo());
  EXPECT_FALSE(Child<TRectTracker>(d, "RectTracker")->isVisible());
  for (const char *name : {"spedUp", "spedLeft", "spedRight", "spedDown", "spedtBrightness"})
    EXPECT_FALSE(Child<QSpinBox>(d, name)->isEnabled()) << name;
  EXPECT_EQ(Child<QSpinBox>(d, "spedUp")->value(), 0);
  Child<QPushButton>(d, "btnOk")->click();
  const TlvFilesRecord r = Record(List);
  EXPECT_EQ(r.CropTop, 0);
  EXPECT_EQ(r.CropEntryUp, 0);
  EXPECT_EQ(r.Brightness, 300);
}

TEST_F(CropDialog, PlayerButtonsPauseStopAndPlayAgain) {
  AddRow(Media->path() / "clip.avi");
  auto dialog = Open();
  TfrmCrop &d = *dialog;
  auto *play = Child<QAbstractButton>(d, "imgbtnPlay");
  auto *pause = Child<QAbstractButton>(d, "imgbtnpause");
  auto *stop = Child<QAbstractButton>(d, "imgbtnStop");
  EXPECT_FALSE(play->isEnabled());
  EXPECT_TRUE(pause->isEnabled());
  EXPECT_FALSE(Child<QLabel>(d, "lblPTS")->text().isEmpty());

  pause->click();
  EXPECT_TRUE(play->isEnabled());
  EXPECT_FALSE(pause->isEnabled());
  play->click();
  EXPECT_FALSE(play->isEnabled());
  stop->click();
  EXPECT_EQ(d.Player()->LastState(), psStop);
  EXPECT_TRUE(play->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_FALSE(Child<TTrackBar2>(d, "trcPreview")->isEnabled());
  EXPECT_EQ(Child<QLabel>(d, "lblTime")->text(), "00:00:00");
  // The views keep the last picture; Play opens the file again.
  EXPECT_FALSE(d.SourceImage().isNull());
  play->click();
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_TRUE(WaitUntil([&] { return d.Player()->LastState() != psStop; }));

  // The volume bar writes the setting, the mute button toggles it.
  Child<TTrackBar2>(d, "trcVolume")->SetPositionL(100);
  EXPECT_EQ(G->Settings().ReadInteger("settings", "volume", -1), 100);
  Child<QAbstractButton>(d, "imgbtnMute")->click();
  EXPECT_EQ(G->Settings().ReadInteger("settings", "mute", -1), 1);
  d.reject();
  EXPECT_EQ(d.Player()->LastState(), psStop);
}

TEST_F(CropDialog, ClosingWhilePlayingStopsThePlayerFirst) {
  // The hook keeps handing pictures over while the dialog closes: closing
  // must wait for it (the sanitizer builds check that nothing is touched
  // after it is freed).
  AddRow(Media->path() / "clip.avi");
  for (int i = 0; i < 4; ++i) {
    auto dialog = Open();
    VUDOdadud *player = dialog->Player();
    if (i % 2)
      dialog->reject();
    else
      dialog.reset(); // destroyed without closing first
    if (dialog) {
      EXPECT_EQ(player->LastState(), psStop);
    }
  }
}

TEST_F(CropDialog, TheMainWindowsCropCommandEditsTheSelectedRow) {
  vt::ScriptedPrompts prompts;
  vt::RecordingOpener opener;
  TfrmMain w(TMainServices{&opener, &prompts, false});
  w.SetDurationProbe([](const std::string &, int64_t &d, std::string &) {
    d = 3000000;
    return true;
  });
  w.show();
  const fs::path second = Dir / "second.avi";
  fs::copy_file(Media->path() / "clip.avi", second);
  w.AddPaths({QString::fromStdString((Media->path() / "clip.avi").string()), QString::fromStdString(second.string())});
  ASSERT_EQ(w.FileList().Count(), 2);
  w.FileList().Select(1);

  // The dialog is modal: act on it from the event loop it runs.
  bool sawPicture = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *d = qobject_cast<TfrmCrop *>(QApplication::activeModalWidget());
    if (!d || !d->HasPicture())
      return;
    poll.stop();
    sawPicture = true;
    EXPECT_EQ(d->Row(), 1);
    d->findChild<QSlider *>("trcSaturation")->setValue(100);
    d->findChild<QPushButton *>("btnOk")->click();
  });
  poll.start(20);
  QTimer::singleShot(15000, [] {
    if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
      d->reject();
  });
  w.CmdCrop();
  EXPECT_TRUE(sawPicture);
  EXPECT_EQ(w.FileList().Row(1).Record->Saturation, 100);
  EXPECT_EQ(w.FileList().Row(0).Record->Saturation, 255);
}

TEST_F(CropDialog, ALeftReleaseAnywhereSeeksToTheSeekBar) {
  AddRow(Media->path() / "long.avi");
  auto dialog = Open();
  TfrmCrop &d = *dialog;
  auto *bar = Child<TTrackBar2>(d, "trcPreview");
  ASSERT_TRUE(bar->isEnabled());
  EXPECT_EQ(bar->Max(), bar->width());
  const QPoint on(bar->width() / 10, bar->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, on, bar->mapToGlobal(on), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  bar->SetPositionL(bar->Max() * 8 / 10); // dragged to 8 s of 10
  // Playing goes on meanwhile, but does not move the thumb while it is held.
  WaitUntil([] { return false; }, 300ms);
  EXPECT_EQ(bar->PositionL(), bar->Max() * 8 / 10);
  auto *label = Child<QLabel>(d, "lblTime");
  EXPECT_LT(label->text().right(2).toInt(), 3);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), d.mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&d, &release);
  EXPECT_TRUE(WaitUntil([&] { return label->text().right(2).toInt() >= 7; }, 5s)) << label->text().toStdString();
}

// Screenshots for looking at: set VANTIC_SCREENSHOT_DIR (and QT_SCALE_FACTOR).
TEST_F(CropDialog, Screenshot) {
  const char *dir = std::getenv("VANTIC_SCREENSHOT_DIR");
  if (!dir)
    GTEST_SKIP() << "VANTIC_SCREENSHOT_DIR not set";
  AddRow(Media->path() / "clip.avi");
  TCropAndEffects e = TCropAndEffects::Of(*List.Row(0).Record);
  e.CropEntryLeft = 101, e.CropEntryDown = 30, e.Brightness = 400;
  List.SetCropAndEffects(0, e);
  auto dialog = Open();
  WaitUntil([] { return false; }, 400ms);
  const char *scale = std::getenv("QT_SCALE_FACTOR");
  const std::string name = std::string(dir) + "/crop-scale" + (scale ? scale : "1");
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString(name + "-effect.png")));
  Child<QTabWidget>(*dialog, "pageEdit")->setCurrentIndex(0);
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString(name + "-crop.png")));
  dialog->reject();
}

} // namespace
