// The preview panel driving a real player on generated clips: play, pause,
// a drag-and-release seek, the time labels, the end of the file, volume and
// mute in the settings file, snapshots, a file that cannot be opened, a
// still picture without a length, previous/next, Play on an empty list, and
// the panel in the main window with the names screen readers see.
// Test labels: threads

#include "AppSettings.h"
#include "BmpFile.h"
#include "FileList.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "Tracker2.h"
#include "VideoWidget.h"
#include "core/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "ui/FileListView.h"
#include "ui/PreviewPanel.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vt::WaitUntil;

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 && std::abs(qBlue(a) - qBlue(b)) < 60;
}

void Mouse(QWidget *w, QEvent::Type type, int x, Qt::MouseButtons held) {
  const QPointF pos(x, w->height() / 2);
  QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A press at from, a move with the button held to each point, a release.
void Drag(QWidget *w, int from, std::initializer_list<int> through) {
  Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  int last = from;
  for (int x : through) {
    Mouse(w, QEvent::MouseMove, x, Qt::LeftButton);
    last = x;
  }
  Mouse(w, QEvent::MouseButtonRelease, last, Qt::NoButton);
}

// Red for one second, then blue for one, with a tone; every picture a key
// picture, so that seeks land where asked.
struct Clips {
  vt::TempDir Dir;
  fs::path RedBlue = Dir / "redblue.mp4";
  fs::path Second = Dir / "second.mp4";
  fs::path Still = Dir / "still.png";
  fs::path Broken = Dir / "broken.mp4";
  Clips() {
    EXPECT_TRUE(vt::MakeRedBlueClip(RedBlue, 1));
    fs::copy_file(RedBlue, Second);
    EXPECT_EQ(vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1",
                       Still.string()}),
              0);
    std::ofstream(Broken) << "this is not a video file at all";
  }
};

class PreviewPanel : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibs(PLAYER_LIBS)) << FFLoader().LastErrMsg();
    Media = new Clips;
  }
  static void TearDownTestSuite() {
    delete Media;
    Media = nullptr;
  }

  void SetUp() override {
    AttachEngineToEventLoop();
    setenv("HOME", Dir.path().c_str(), 1);
    Global.SetSettingsFileName((Dir / "settings.ini").string());
    Global.OnWarning = [this](const std::string &, const std::string &text) { Warnings.push_back(text); };
    Global.Settings().WriteString("settings", "snapOutPutDir", Snaps.string());
    MakePanel();
  }
  void TearDown() override {
    Panel.reset();
    DetachEngineFromEventLoop();
  }

  void MakePanel() {
    Panel.reset();
    Panel = std::make_unique<TPreviewPanel>(Player, Global, List, Prompts, Opener);
    TPreviewPanel::THost host;
    host.Log = [this](const QString &line) { Log << line; };
    host.AddFiles = [this] {
      ++AddAsked;
      if (!ToAdd.empty()) {
        Add(ToAdd);
        ToAdd.clear();
        Panel->FilesAdded();
      }
    };
    host.SelectionMoved = [this] { ++SelectionMoves; };
    Panel->SetHost(host);
    Panel->show();
  }

  void Add(const std::vector<fs::path> &files) {
    std::vector<std::string> paths;
    for (const auto &f : files)
      paths.push_back(f.string());
    List.AddFiles(Global, paths, [](const std::string &, int64_t &us, std::string &) {
      us = 2'000'000;
      return true;
    });
  }

  QAbstractButton *Button(const char *name) {
    for (QAbstractButton *b : Panel->findChildren<QAbstractButton *>())
      if (b->accessibleName() == QLatin1String(name))
        return b;
    ADD_FAILURE() << "no button " << name;
    return nullptr;
  }
  // Enabled buttons and bar, as Play Pause Stop sNapshot Bar (previous and
  // next apart).
  std::string Enabled() {
    std::string s;
    s += Button("Play")->isEnabled() ? 'P' : '-';
    s += Button("Pause")->isEnabled() ? 'A' : '-';
    s += Button("Stop")->isEnabled() ? 'S' : '-';
    s += Button("Snapshot")->isEnabled() ? 'N' : '-';
    s += Panel->PositionBar()->isEnabled() ? 'B' : '-';
    return s;
  }
  QString Elapsed() { return Panel->findChild<QLabel *>(QStringLiteral("lblElapsed"))->text(); }
  QString Total() { return Panel->findChild<QLabel *>(QStringLiteral("lblTotal"))->text(); }
  QRgb Centre() {
    const QImage shown = Panel->Video()->grab().toImage();
    return shown.pixel(shown.width() / 2, shown.height() / 2);
  }
  std::string Setting(const char *key) { return Global.Settings().ReadString("settings", key, "(none)"); }

  static inline Clips *Media = nullptr;
  vt::TempDir Dir;
  fs::path Snaps = Dir / "snaps";
  TGlobalObject Global;
  TFileListModel List;
  vt::ScriptedPrompts Prompts;
  vt::RecordingOpener Opener;
  VUDOdadud Player;
  std::unique_ptr<TPreviewPanel> Panel;
  QStringList Log;
  std::vector<std::string> Warnings;
  std::vector<fs::path> ToAdd;
  int AddAsked = 0;
  int SelectionMoves = 0;
};

TEST_F(PreviewPanel, PlayPauseDragSeekTimeLabelsAndTheEndOfTheFile) {
  EXPECT_EQ(Enabled(), "P----");
  EXPECT_EQ(Elapsed(), "00:00:00 / ");
  EXPECT_EQ(Total(), "00:00:00");
  Add({Media->RedBlue});

  Button("Play")->click();
  EXPECT_EQ(Enabled(), "-ASNB");
  EXPECT_EQ(Total(), "0:00:02");
  EXPECT_TRUE(Log.join('\n').contains(QStringLiteral("duration: 2.0")));
  EXPECT_TRUE(Log.join('\n').contains(QStringLiteral("frame size: 160x120")));
  // The picture fits the video area; the time runs.
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(255, 0, 0)); }));
  EXPECT_TRUE(WaitUntil([&] { return Panel->PositionBar()->PositionL() > 0; }));

  Button("Pause")->click();
  EXPECT_EQ(Enabled(), "P-SNB");
  EXPECT_TRUE(Player.IsPaused());

  // Drag the thumb to 300 of the 380 pixels and let go: the player seeks to
  // trunc(300 / (380 - 4) x 380) = 303 of 380, 1.594 s, into the blue half.
  TTrackBar2 *bar = Panel->PositionBar();
  Drag(bar, 20, {150, 300});
  EXPECT_EQ(bar->PositionL(), 303);
  EXPECT_TRUE(Panel->State().Dragging()); // for a short while after the seek
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(0, 0, 255)); }));
  EXPECT_TRUE(WaitUntil([&] { return !Panel->State().Dragging(); }));
  EXPECT_TRUE(WaitUntil([&] { return Elapsed() == QStringLiteral("0:00:02 / "); }));
  EXPECT_NEAR(bar->PositionL(), 303, 8);

  // Play resumes; the end of the file resets everything and Play opens the
  // file again.
  Button("Play")->click();
  EXPECT_EQ(Enabled(), "-ASNB");
  EXPECT_TRUE(WaitUntil([&] { return Panel->State().IsStopped(); }));
  EXPECT_EQ(Enabled(), "P----");
  EXPECT_EQ(Elapsed(), "00:00:00 / ");
  EXPECT_EQ(Total(), "00:00:00");
  EXPECT_EQ(bar->PositionL(), 0);
  Button("Play")->click();
  EXPECT_EQ(Enabled(), "-ASNB");
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(255, 0, 0)); }));

  Button("Stop")->click();
  EXPECT_EQ(Enabled(), "P----");
  EXPECT_EQ(Elapsed(), "00:00:00 / ");
  EXPECT_EQ(bar->PositionL(), 0);
  EXPECT_TRUE(WaitUntil([&] { return Centre() == qRgb(0, 0, 0); }));
  // Reports that were under way change nothing any more.
  for (int i = 0; i < 10; ++i)
    WaitUntil([] { return false; }, 20ms);
  EXPECT_EQ(Elapsed(), "00:00:00 / ");
}

TEST_F(PreviewPanel, AccessibilityToolsAndKeysOnThePositionBarSeekAtOnce) {
  Add({Media->RedBlue});
  Button("Play")->click();
  ASSERT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(255, 0, 0)); }));
  Button("Pause")->click();
  TTrackBar2 *bar = Panel->PositionBar();
  // A screen reader sets the value: 228 of 380 is 1.2 s, in the blue half.
  QAccessibleInterface *access = QAccessible::queryAccessibleInterface(bar);
  ASSERT_TRUE(access && access->valueInterface());
  access->valueInterface()->setCurrentValue(228);
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(0, 0, 255)); }));
  EXPECT_TRUE(WaitUntil([&] { return Elapsed() == QStringLiteral("0:00:01 / "); }));
  // Keys pressed faster than the player seeks: the last one still counts
  // (five large steps of 38 back to 38 of 380, 0.2 s, into the red half).
  bar->setFocus();
  for (int i = 0; i < 5; ++i)
    QTest::keyClick(bar, Qt::Key_PageDown);
  EXPECT_NEAR(bar->PositionL(), 38, 8);
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(255, 0, 0)); }));
  EXPECT_TRUE(WaitUntil([&] { return Elapsed() == QStringLiteral("0:00:00 / "); }));
  EXPECT_NEAR(bar->PositionL(), 38, 8);
}

TEST_F(PreviewPanel, VolumeAndMuteAreKeptInTheSettingsFile) {
  TTrackBar2 *volume = Panel->VolumeBar();
  EXPECT_EQ(volume->Max(), 128);
  EXPECT_EQ(volume->PositionL(), 0); // nothing stored yet
  EXPECT_EQ(Setting("volume"), "(none)");

  // A drag: trunc(39 / (78 - 6) x 128) = 69.
  Drag(volume, 10, {30, 39});
  EXPECT_EQ(volume->PositionL(), 69);
  EXPECT_EQ(Setting("volume"), "69");
  EXPECT_EQ(Player.AudioVolume(), 69);
  volume->setFocus();
  QTest::keyClick(volume, Qt::Key_Right);
  EXPECT_EQ(Setting("volume"), "73");

  QAbstractButton *mute = Button("Mute");
  mute->click();
  EXPECT_TRUE(mute->isChecked());
  EXPECT_TRUE(Player.Mute());
  EXPECT_EQ(Setting("mute"), "1");

  // A new panel shows what is stored, and a playing file gets it.
  MakePanel();
  EXPECT_EQ(Panel->VolumeBar()->PositionL(), 73);
  EXPECT_TRUE(Button("Mute")->isChecked());
  Add({Media->RedBlue});
  Player.SetAudioVolume(128);
  Player.SetMute(false);
  Button("Play")->click();
  EXPECT_EQ(Player.AudioVolume(), 73);
  EXPECT_TRUE(Player.Mute());
  Button("Mute")->click();
  EXPECT_FALSE(Player.Mute());
  EXPECT_EQ(Setting("mute"), "0");
  Button("Stop")->click();

  // A stored value out of range shows 64 and stays as it is in the file.
  Global.Settings().WriteString("settings", "volume", "300");
  MakePanel();
  EXPECT_EQ(Panel->VolumeBar()->PositionL(), 64);
  EXPECT_EQ(Setting("volume"), "300");
}

TEST_F(PreviewPanel, SnapshotWritesTheChosenPicturesAndOpensTheirFolder) {
  Add({Media->RedBlue});
  Button("Play")->click();
  ASSERT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(255, 0, 0)); }));
  Button("Pause")->click();
  Button("Snapshot")->click();
  for (const char *name : {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"})
    EXPECT_TRUE(fs::exists(Snaps / name)) << name;
  ASSERT_EQ(Opener.Folders.size(), 1u);
  EXPECT_EQ(fs::path(Opener.Folders[0]), Snaps);
  TBitmap24 full, small;
  ASSERT_TRUE(LoadBmpFile(Snaps / "Snapshot_full.bmp", full));
  ASSERT_TRUE(LoadBmpFile(Snaps / "Snapshot_small.bmp", small));
  EXPECT_EQ(full.Width(), 160);
  EXPECT_EQ(full.Height(), 120);
  EXPECT_EQ(small.Width(), 370);
  EXPECT_EQ(small.Height(), 240);
  const uint8_t *px = full.ScanLine(60) + 80 * 3; // blue, green, red
  EXPECT_LT(px[0], 60);
  EXPECT_LT(px[1], 60);
  EXPECT_GT(px[2], 200);
  const auto facts = vt::Probe(Snaps / "Snapshot_small.jpg");
  EXPECT_EQ(facts.at("stream.0.width"), "370");
  EXPECT_EQ(facts.at("stream.0.height"), "240");

  // Only the JPEG pictures when the settings say so.
  for (const char *name : {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"})
    fs::remove(Snaps / name);
  Global.Settings().WriteString("settings", "snapBmp", "0");
  Button("Snapshot")->click();
  EXPECT_FALSE(fs::exists(Snaps / "Snapshot_full.bmp"));
  EXPECT_TRUE(fs::exists(Snaps / "Snapshot_full.jpg"));
  EXPECT_TRUE(fs::exists(Snaps / "Snapshot_small.jpg"));

  // A folder in the way of a file: the reason is shown, nothing else breaks.
  fs::remove(Snaps / "Snapshot_full.jpg");
  fs::create_directories(Snaps / "Snapshot_full.jpg");
  Button("Snapshot")->click();
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_TRUE(Prompts.Messages[0].Text.contains(QStringLiteral("Snapshot_full.jpg")))
      << Prompts.Messages[0].Text.toStdString();
  EXPECT_EQ(Enabled(), "P-SNB");
}

TEST_F(PreviewPanel, AFileThatCannotBeOpenedResetsTheControlsAndSaysWhy) {
  Add({Media->Broken});
  Button("Play")->click();
  EXPECT_EQ(Enabled(), "P----");
  EXPECT_TRUE(Panel->State().IsStopped());
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  const QString text = Prompts.Messages[0].Text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot play ") + QString::fromStdString(Media->Broken.string())))
      << text.toStdString();
  const QString reason = QString::fromStdString(Player.LastErrMsg());
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_TRUE(text.endsWith(reason));
  EXPECT_TRUE(Log.contains(reason));
}

TEST_F(PreviewPanel, AStillPictureHasNoPositionBar) {
  Add({Media->Still});
  Button("Play")->click();
  EXPECT_LE(Panel->State().Duration(), 0);
  EXPECT_EQ(Enabled(), "-ASN-");
  EXPECT_EQ(Total(), "0:00:00");
  EXPECT_TRUE(WaitUntil([&] { return Near(Centre(), qRgb(0, 128, 0)); }));
  for (int i = 0; i < 10; ++i)
    WaitUntil([] { return false; }, 20ms);
  EXPECT_EQ(Panel->PositionBar()->PositionL(), 0);
  Button("Stop")->click();
}

TEST_F(PreviewPanel, PreviousAndNextMoveTheSelectionAndPlay) {
  Add({Media->RedBlue, Media->Second});
  List.Select(0);
  Panel->UpdateNeighbours();
  EXPECT_FALSE(Button("Previous")->isEnabled());
  EXPECT_TRUE(Button("Next")->isEnabled());
  Button("Previous")->click(); // nothing before the first row
  EXPECT_TRUE(Panel->State().IsStopped());

  Button("Play")->click();
  Button("Pause")->click();
  // Next while paused plays the next row (it does not resume this one).
  Button("Next")->click();
  EXPECT_EQ(List.Selected(), 1);
  EXPECT_EQ(SelectionMoves, 1);
  EXPECT_EQ(Player.FileName(), Media->Second.string());
  EXPECT_EQ(Panel->State().Mode(), TPreviewState::TMode::Playing);
  EXPECT_TRUE(Button("Previous")->isEnabled());
  EXPECT_FALSE(Button("Next")->isEnabled());
  Button("Next")->click(); // nothing after the last row
  EXPECT_EQ(List.Selected(), 1);

  Button("Previous")->click();
  EXPECT_EQ(List.Selected(), 0);
  EXPECT_EQ(Player.FileName(), Media->RedBlue.string());
  Button("Stop")->click();
}

TEST_F(PreviewPanel, PlayOnAnEmptyListAsksForFilesAndPlaysTheFirst) {
  Button("Play")->click(); // the user adds nothing
  EXPECT_EQ(AddAsked, 1);
  EXPECT_TRUE(Panel->State().IsStopped());
  // Files added later by other means do not start playing.
  Add({Media->Second});
  Panel->FilesAdded();
  EXPECT_TRUE(Panel->State().IsStopped());
  List.Clear();

  ToAdd = {Media->RedBlue};
  Button("Play")->click();
  EXPECT_EQ(AddAsked, 2);
  EXPECT_EQ(List.Selected(), 0);
  EXPECT_EQ(Player.FileName(), Media->RedBlue.string());
  EXPECT_EQ(Enabled(), "-ASNB");
  Button("Stop")->click();
}

// The main window with its player and the panel in place.
class PreviewInMainWindow : public PreviewPanel {
protected:
  void SetUp() override {
    PreviewPanel::SetUp();
    Panel.reset();
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    W = std::make_unique<TfrmMain>(TMainServices{&Opener, &Prompts, false});
    W->SetDurationProbe([](const std::string &, int64_t &us, std::string &) {
      us = 2'000'000;
      return true;
    });
    W->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    W.reset();
    unsetenv("VANTIC_CONFIG_DIR");
    PreviewPanel::TearDown();
  }
  std::unique_ptr<TfrmMain> W;
};

TEST_F(PreviewInMainWindow, PanelPlaysTheActivatedRowAndStopsForTheListsCommands) {
  TPreviewPanel *panel = W->Preview();
  ASSERT_TRUE(panel);
  EXPECT_EQ(QRect(panel->mapTo(W.get(), QPoint(0, 0)), panel->size()), QRect(QPoint(514, 134), QPoint(897, 457)));
  EXPECT_EQ(QRect(panel->Video()->mapTo(W.get(), QPoint(0, 0)), panel->Video()->size()), QRect(516, 134, 370, 240));
  // Every control answers to its name through the accessibility interface.
  for (const char *name : {"Play", "Pause", "Stop", "Previous", "Next", "Snapshot", "Mute", "Position", "Volume"}) {
    QWidget *found = nullptr;
    for (QWidget *w : panel->findChildren<QWidget *>())
      if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w))
        if (a->text(QAccessible::Name) == QLatin1String(name))
          found = w;
    EXPECT_TRUE(found) << name;
  }

  W->AddPaths({QString::fromStdString(Media->RedBlue.string()), QString::fromStdString(Media->Second.string())});
  ASSERT_EQ(W->FileList().Count(), 2);
  // A click on the second row enables Previous; a double click plays it.
  W->FileList().Select(1);
  W->ListView()->SyncFromModel();
  const auto *previous = panel->findChild<QAbstractButton *>(QStringLiteral("imgbtnPrevious"));
  EXPECT_TRUE(previous->isEnabled());
  emit W->RowActivated(1);
  EXPECT_EQ(W->Player().FileName(), Media->Second.string());
  EXPECT_EQ(panel->State().Mode(), TPreviewState::TMode::Playing);
  // Previous moves the list's own selection.
  panel->Previous();
  EXPECT_EQ(W->ListView()->currentIndex().row(), 0);
  EXPECT_EQ(W->Player().FileName(), Media->RedBlue.string());
  EXPECT_TRUE(WaitUntil([&] {
    const QImage shown = panel->Video()->grab().toImage();
    return Near(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(255, 0, 0));
  }));
  if (const char *dir = std::getenv("VANTIC_PREVIEW_SHOT_DIR"))
    W->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/mainwindow-preview.png"));

  W->CmdRemove();
  EXPECT_TRUE(panel->State().IsStopped());
  EXPECT_TRUE(W->Player().IsPaused()); // nothing open
}

} // namespace
