// The trim dialog on the offscreen platform with a real player on generated
// files: it opens on the selected row, the mouse moves the markers on the
// trim bar and the release seeks the player there, Ok stores the selection
// in the row's record and its "Trimmed Length" cell, Cancel and the close
// box leave the row as it was, a file that does not open makes Ok a Cancel,
// and a still picture leaves the bars off.
// Test labels: threads

#include "FileList.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "Tracker2.h"
#include "VideoWidget.h"
#include "WinTrim.h"
#include "core/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using vt::WaitUntil;

void Mouse(QWidget *w, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
  const QPointF at(x, w->height() / 2);
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Press(QWidget *w, int x) {
  Mouse(w, QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton);
}
void Drag(QWidget *w, int x) {
  Mouse(w, QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
}
void Release(QWidget *w, int x) {
  Mouse(w, QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton);
}

class WinTrim : public vt::SharedMediaTest<WinTrim> {
public:
  static void MakeMedia(const fs::path &dir) {
    vt::ClipRecipe clip = vt::KeyFramedH264Aac(6);
    vt::MakeClip(dir / "clip.mp4", clip);
    ASSERT_EQ(vt::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1",
                       (dir / "still.png").string()}),
              0);
    std::ofstream(dir / "broken.mp4") << "this is no media file at all";
  }

protected:
  static void SetUpTestSuite() {
    AttachEngineToEventLoop();
    ASSERT_TRUE(FFLoader().LoadLibs(PLAYER_LIBS)) << FFLoader().LastErrMsg();
    SharedMediaTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    DetachEngineFromEventLoop();
    SharedMediaTest::TearDownTestSuite();
  }

  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    fs::create_directories(Dir / "config");
    G = std::make_unique<TGlobalObject>();
    G->Settings().WriteString("settings", "OutPutDir", (Dir / "out").string());
    G->Settings().WriteString("settings", "mute", "1");
    // The list's own probe says 6 s for the clip, nothing for the rest.
    const auto probe = [](const std::string &path, int64_t &us, std::string &) {
      us = path.find("clip") != std::string::npos ? 6'000'000 : 0;
      return true;
    };
    ASSERT_EQ(List.AddFiles(*G, {Path("clip.mp4"), Path("broken.mp4"), Path("still.png")}, probe).Added, 3);
    List.OnRowChanged = [this](int row, unsigned parts) { Notices.emplace_back(row, parts); };
    Dlg = std::make_unique<TfrmTrim>(List, *G, "");
  }
  void TearDown() override {
    Dlg.reset();
    unsetenv("VANTIC_CONFIG_DIR");
  }

  static std::string Path(const char *name) { return (*Media / name).string(); }
  template <class T> T *Control(const char *name) {
    T *c = Dlg->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
  }
  TTrackBar2 *TrimBar() { return Control<TTrackBar2>("trcPosition"); }
  TTrackBar2 *SeekBar() { return Control<TTrackBar2>("trcPreview"); }
  QString Text(const char *name) { return Control<QLineEdit>(name)->text(); }
  bool Enabled(const char *name) { return Control<QWidget>(name)->isEnabled(); }

  // Shows the dialog on a row as the main window's Trim does.
  void ShowOn(int row) {
    List.Select(row);
    Dlg->show();
    ASSERT_TRUE(WaitUntil([&] { return Dlg->isVisible(); }));
  }
  // Pauses the player (its position then stays where a seek puts it). The
  // click comes at once after the open, before the play thread has
  // reported that it plays: the buttons must still say paused after it.
  void PauseAndWait() {
    Control<QAbstractButton>("imgbtnpause")->click();
    ASSERT_TRUE(Dlg->Player().IsPaused());
    WaitUntil([&] { return false; }, 200ms);
    EXPECT_TRUE(Dlg->Player().IsPaused());
    EXPECT_TRUE(Enabled("imgbtnPlay"));
    EXPECT_FALSE(Enabled("imgbtnpause"));
  }
  int64_t ShownPts() {
    int64_t pts = -1;
    Dlg->Player().CurrentFrame(pts);
    return pts;
  }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  TFileListModel List;
  std::vector<std::pair<int, unsigned>> Notices;
  std::unique_ptr<TfrmTrim> Dlg;
};

TEST_F(WinTrim, MarkersMovedWithTheMouseAreStoredByOk) {
  ShowOn(0);
  EXPECT_EQ(Dlg->Row(), 0);
  ASSERT_TRUE(Dlg->Rules().Valid());
  EXPECT_EQ(Dlg->Rules().Duration(), 6);
  // A row without a trim: the markers at both ends, the whole file.
  EXPECT_EQ(Dlg->Rules().InMarker(), 0);
  EXPECT_EQ(Dlg->Rules().OutMarker(), 826);
  EXPECT_EQ(Text("edtStart"), "0:00:00");
  EXPECT_EQ(Text("edtTrimLength"), "0:00:06");
  EXPECT_EQ(Control<QLabel>("lblPTS")->text(), "0:00:06");
  EXPECT_FALSE(Enabled("imgbtnPlay"));
  EXPECT_TRUE(Enabled("imgbtnpause"));
  EXPECT_TRUE(Enabled("trcPosition"));
  EXPECT_TRUE(Dlg->Player().Mute()); // settings/mute = 1
  PauseAndWait();

  // The in-marker: a press at 146 puts its edge at 140 (1.0 s); the release,
  // over another control, seeks there.
  Press(TrimBar(), 146);
  EXPECT_EQ(Dlg->Rules().Start(), 1);
  EXPECT_EQ(Text("edtStart"), "0:00:01");
  EXPECT_EQ(SeekBar()->PositionL(), 1);
  Release(Control<QWidget>("imgPreview"), 10);
  EXPECT_TRUE(WaitUntil([&] { return std::llabs(ShownPts() - 1'000'000) < 100'000; })) << ShownPts();

  // The out-marker, taken at the right end and dragged to 700 (edge 694,
  // 5.04 s); the bar reads the selection out as "start - end".
  Press(TrimBar(), 820);
  for (int x = 810; x >= 700; x -= 10)
    Drag(TrimBar(), x);
  EXPECT_EQ(Dlg->Rules().End(), 5);
  EXPECT_EQ(Text("edtTrimLength"), "0:00:05");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(TrimBar())->text(QAccessible::Value), "1 - 5");
  Release(TrimBar(), 700);
  EXPECT_TRUE(WaitUntil([&] { return std::llabs(ShownPts() - 5'000'000) < 100'000; })) << ShownPts();

  Notices.clear();
  Control<QPushButton>("btnOk")->click();
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_EQ(Dlg->Player().LastState(), psStop); // stopped before it closed
  const TlvFilesRecord &r = *List.Row(0).Record;
  EXPECT_EQ(r.TrimStart, 1'000'000);
  EXPECT_EQ(r.TrimLength, 4'000'000);
  EXPECT_EQ(List.Row(0).SubItems[SUB_TRIMMED], "0:00:04");
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].first, 0);
  EXPECT_TRUE(Notices[0].second & rpTrimmed);

  // Shown again, the markers come back from the record; Default goes back
  // to the whole file, which Ok stores as no trim at all.
  ShowOn(0);
  EXPECT_EQ(Dlg->Rules().InMarker(), 138);  // 1 / 6 x 826
  EXPECT_EQ(Dlg->Rules().OutMarker(), 688); // 5 / 6 x 826
  EXPECT_EQ(Text("edtStart"), "0:00:01");
  EXPECT_EQ(Text("edtTrimLength"), "0:00:05");
  Control<QPushButton>("btnDefault")->click();
  EXPECT_EQ(Dlg->Rules().InMarker(), 0);
  EXPECT_EQ(Dlg->Rules().OutMarker(), 826);
  EXPECT_EQ(Text("edtTrimLength"), "00:00:06.000");
  Control<QPushButton>("btnOk")->click();
  EXPECT_EQ(r.TrimStart, 0);
  EXPECT_EQ(r.TrimLength, 0);
  EXPECT_EQ(List.Row(0).SubItems[SUB_TRIMMED], List.Row(0).SubItems[SUB_LENGTH]);
}

TEST_F(WinTrim, CancelAndTheCloseBoxLeaveTheRowAsItWas) {
  List.SetTrim(0, 2'000'000, 3'000'000);
  const TlvFilesRecord before = *List.Row(0).Record;
  const std::string cell = List.Row(0).SubItems[SUB_TRIMMED];
  Notices.clear();
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    ShowOn(0);
    EXPECT_EQ(Text("edtStart"), "0:00:02");
    EXPECT_EQ(Text("edtTrimLength"), "0:00:05");
    Press(TrimBar(), 3);
    Release(TrimBar(), 3);
    EXPECT_EQ(Dlg->Rules().Start(), 0);
    if (closeBox)
      Dlg->close();
    else
      Control<QPushButton>("btnCancel")->click();
    EXPECT_FALSE(Dlg->isVisible());
    EXPECT_EQ(Dlg->Player().LastState(), psStop);
    EXPECT_EQ(*List.Row(0).Record, before);
    EXPECT_EQ(List.Row(0).SubItems[SUB_TRIMMED], cell);
  }
  EXPECT_TRUE(Notices.empty());
}

TEST_F(WinTrim, AFileThatDoesNotOpenMakesOkACancel) {
  // A good file first, so that the dialog holds values of its own.
  ShowOn(0);
  Press(TrimBar(), 300);
  Control<QPushButton>("btnCancel")->click();
  List.SetTrim(1, 0, 0);
  const TlvFilesRecord before = *List.Row(1).Record;
  const std::string cell = List.Row(1).SubItems[SUB_TRIMMED];
  Notices.clear();

  ShowOn(1);
  EXPECT_FALSE(Dlg->Rules().Valid());
  EXPECT_TRUE(Text("edtStart").isEmpty());
  EXPECT_TRUE(Text("edtTrimLength").isEmpty());
  EXPECT_FALSE(Enabled("trcPosition"));
  EXPECT_FALSE(Enabled("trcPreview"));
  EXPECT_FALSE(Enabled("btnDefault"));
  EXPECT_TRUE(Enabled("imgbtnPlay"));
  EXPECT_FALSE(Enabled("imgbtnpause"));
  EXPECT_TRUE(Control<QLabel>("lblNote")->text().startsWith("Cannot play this file: "))
      << Control<QLabel>("lblNote")->text().toStdString();
  EXPECT_TRUE(Control<QLabel>("lblPTS")->text().isEmpty());
  EXPECT_EQ(SeekBar()->PositionL(), 0);
  Press(TrimBar(), 300);
  Control<QPushButton>("btnOk")->click();
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_EQ(*List.Row(1).Record, before);
  EXPECT_EQ(List.Row(1).SubItems[SUB_TRIMMED], cell);
  EXPECT_TRUE(Notices.empty());
}

TEST_F(WinTrim, AStillPictureLeavesTheBarsOff) {
  ShowOn(2);
  if (!Dlg->Rules().Valid())
    GTEST_SKIP() << "the player does not open still pictures: " << Dlg->Player().LastErrMsg();
  EXPECT_LE(Dlg->Rules().Duration(), 0);
  EXPECT_FALSE(Enabled("trcPosition"));
  EXPECT_FALSE(Enabled("trcPreview"));
  Press(TrimBar(), 300);
  EXPECT_EQ(Dlg->Rules().Start(), 0);
  Dlg->grab(); // paints without dividing by the duration
  Control<QPushButton>("btnOk")->click();
  EXPECT_EQ(List.Row(2).Record->TrimStart, 0);
  EXPECT_EQ(List.Row(2).Record->TrimLength, 0);
}

TEST_F(WinTrim, WithoutASelectionTheFirstRowIsShownAndEveryControlIsNamed) {
  List.Select(-1);
  Dlg->show();
  EXPECT_EQ(List.Selected(), 0);
  EXPECT_EQ(Dlg->Row(), 0);
  EXPECT_EQ(Dlg->windowTitle(), "Trim");
  for (QWidget *w : Dlg->findChildren<QWidget *>()) {
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
  for (const char *name : {"imgbtnPlay", "imgbtnpause", "imgbtnStop"})
    EXPECT_EQ(Control<QAbstractButton>(name)->toolTip(), Control<QAbstractButton>(name)->accessibleName());
  Dlg->reject();
}

// Stop, then Play opens the file again; the selection stays.
TEST_F(WinTrim, StopAndPlayAgain) {
  ShowOn(0);
  Press(TrimBar(), 300);
  const int64_t start = Dlg->Rules().Start();
  Control<QAbstractButton>("imgbtnStop")->click();
  EXPECT_EQ(Dlg->Player().LastState(), psStop);
  EXPECT_TRUE(Enabled("imgbtnPlay"));
  EXPECT_FALSE(Enabled("imgbtnStop"));
  EXPECT_FALSE(Enabled("trcPreview"));
  EXPECT_EQ(Control<QLabel>("lblTime")->text(), "00:00:00");
  Control<QAbstractButton>("imgbtnPlay")->click();
  EXPECT_TRUE(WaitUntil([&] { return Dlg->Player().LastState() == psPlay; }));
  EXPECT_FALSE(Enabled("imgbtnPlay"));
  EXPECT_TRUE(Enabled("trcPreview"));
  EXPECT_EQ(Dlg->Rules().Start(), start);
  Dlg->reject();
}

// Keys on the trim bar move the start (with Shift the end) a second at a
// time and the picture follows; Ok stores what they chose.
TEST_F(WinTrim, TheKeyboardTrimsToo) {
  ShowOn(0);
  PauseAndWait();
  TrimBar()->setFocus();
  auto key = [&](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(TrimBar(), &e);
  };
  key(Qt::Key_Right);
  key(Qt::Key_Right);
  key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(Dlg->Rules().Start(), 2);
  EXPECT_EQ(Dlg->Rules().End(), 5);
  EXPECT_EQ(Dlg->Rules().InMarker(), 275); // 2 / 6 x 826
  EXPECT_EQ(Text("edtStart"), "0:00:02");
  EXPECT_EQ(Text("edtTrimLength"), "0:00:05");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(TrimBar())->text(QAccessible::Value), "2 - 5");
  EXPECT_TRUE(WaitUntil([&] { return std::llabs(ShownPts() - 5'000'000) < 100'000; })) << ShownPts();
  // The start never passes the end.
  for (int i = 0; i < 3; ++i)
    key(Qt::Key_PageUp);
  EXPECT_EQ(Dlg->Rules().Start(), 4);
  Control<QPushButton>("btnOk")->click();
  EXPECT_EQ(List.Row(0).Record->TrimStart, 4'000'000);
  EXPECT_EQ(List.Row(0).Record->TrimLength, 1'000'000);
}

// At the end of the file the player goes back to the start and pauses;
// Play goes on from there.
TEST_F(WinTrim, TheEndRewindsAndPauses) {
  ShowOn(0);
  Dlg->Player().Seek(0, 5'600'000);
  // (Where the picture then rests is the player's business: after a seek
  // at the end it can run on for a while although paused.)
  EXPECT_TRUE(WaitUntil([&] {
    return Dlg->Player().IsPaused() && Enabled("imgbtnPlay") && !Enabled("imgbtnpause") && ShownPts() >= 0 &&
           ShownPts() < 5'000'000;
  })) << ShownPts();
  Control<QAbstractButton>("imgbtnPlay")->click();
  EXPECT_FALSE(Dlg->Player().IsPaused());
  EXPECT_FALSE(Enabled("imgbtnPlay"));
  EXPECT_TRUE(Enabled("imgbtnpause"));
  Dlg->reject();
}

// The main window's Trim stops the preview, opens the dialog on the selected
// row (made once and kept) and sees the row changed after Ok.
TEST_F(WinTrim, TheMainWindowsTrimCommand) {
  vt::ScriptedPrompts prompts;
  vt::RecordingOpener opener;
  TfrmMain w(TMainServices{&opener, &prompts, false});
  w.SetDurationProbe([](const std::string &, int64_t &us, std::string &) {
    us = 6'000'000;
    return true;
  });
  w.show();
  w.AddPaths({QString::fromStdString(Path("clip.mp4"))});
  ASSERT_EQ(w.FileList().Count(), 1);
  QSignalSpy stops(&w, &TfrmMain::StopPreviewRequested);
  for (const bool ok : {true, false}) {
    QTimer::singleShot(0, [&] {
      const auto dialogs = w.findChildren<TfrmTrim *>();
      ASSERT_EQ(dialogs.size(), 1);
      TfrmTrim *d = dialogs[0];
      EXPECT_TRUE(d->isVisible());
      EXPECT_EQ(d->Row(), 0);
      EXPECT_TRUE(d->Rules().HasRange());
      Press(d->findChild<TTrackBar2 *>("trcPosition"), ok ? 146 : 3);
      if (ok)
        d->accept();
      else
        d->reject();
    });
    w.CmdTrim();
  }
  EXPECT_EQ(stops.count(), 2);
  EXPECT_EQ(w.FileList().Row(0).Record->TrimStart, 1'000'000);
  EXPECT_EQ(w.FileList().Row(0).Record->TrimLength, 5'000'000);
  EXPECT_EQ(w.FileList().Row(0).SubItems[SUB_TRIMMED], "0:00:05");
}

// Renders the dialog for a person to look at: VANTIC_SCREENSHOT_DIR names the
// folder; run with --gtest_also_run_disabled_tests (QT_SCALE_FACTOR=2 for the
// doubled scale).
TEST_F(WinTrim, DISABLED_Screenshots) {
  const char *out = std::getenv("VANTIC_SCREENSHOT_DIR");
  ASSERT_TRUE(out);
  const std::string scale = std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1";
  List.SetTrim(0, 1'000'000, 3'000'000);
  ShowOn(0);
  PauseAndWait();
  Dlg->Player().Seek(0, 2'000'000, true);
  WaitUntil(
      [&] { return std::llabs(ShownPts() - 2'000'000) < 100'000 && Control<QLabel>("lblTime")->text() == "0:00:02"; });
  Dlg->grab().save(QString::fromStdString(std::string(out) + "/trim-x" + scale + ".png"));
  Dlg->reject();
  ShowOn(1);
  Dlg->grab().save(QString::fromStdString(std::string(out) + "/trim-failed-x" + scale + ".png"));
  Dlg->reject();
}

} // namespace
