// The conversion run from the main window's Start, with real conversions of
// small generated clips: the progress window's counter, the rows' progress
// cells, the after-run folder opening before a (fake) power-off, outputs
// read back with ffprobe; a source lost before Start is skipped with its
// reason and named in the summary; Cancel (also while paused), Escape, the
// close box and the main window's Stop end within a bounded time, leave no
// finished-looking partial file and return the window to Idle; the picture
// area fits the latest picture on its background; the end-of-run notification only when the user is
// elsewhere; a 60-character source path shows as its first 44 characters,
// ".." and its extension; every control is named for screen readers.
//
// VANTIC_SCREENSHOT_DIR=folder saves a picture of the progress window in the
// middle of a run there (run under xvfb-run with QT_QPA_PLATFORM=xcb and
// QT_SCALE_FACTOR 1 or 2 to look at it as a user would).
//
// Test labels: threads

#include "AppSettings.h"
#include "ConversionRun.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "IniFile.h"
#include "TestSupport.h"
#include "WinProgress.h"
#include "component/FFmpegVCL.h"
#include "ui/DBusServices.h"
#include "ui/FileListView.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every request to the desktop in one sequence, so that order shows.
struct TJournal {
  std::vector<std::string> Entries;
};

class JournalOpener : public TDesktopOpener {
public:
  explicit JournalOpener(TJournal &j) : FJournal(j) {}
  bool OpenFolder(const std::string &folder) override {
    FJournal.Entries.push_back("open " + folder);
    return true;
  }
  bool OpenAddress(const std::string &address) override {
    FJournal.Entries.push_back("address " + address);
    return true;
  }

private:
  TJournal &FJournal;
};

// Never switches anything off: records the request.
class FakePower : public TPowerControl {
public:
  explicit FakePower(TJournal &j) : FJournal(j) {}
  bool PowerOff(std::string &) override {
    FJournal.Entries.push_back("power off");
    return true;
  }

private:
  TJournal &FJournal;
};

class RecordingNotifier : public TDesktopNotifier {
public:
  std::vector<std::pair<std::string, std::string>> Shown;
  void Notify(const std::string &title, const std::string &text) override { Shown.emplace_back(title, text); }
};

template <class T> T *Find(QWidget *parent, const char *name) {
  T *w = parent ? parent->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  EXPECT_TRUE(w) << name;
  return w;
}

QString Text(QWidget *window, const char *label) {
  auto *l = Find<QLabel>(window, label);
  return l ? l->text() : QString();
}

double Seconds(const fs::path &file) {
  const auto facts = vt::Probe(file);
  const auto it = facts.find("format.duration");
  return it == facts.end() ? -1 : std::atof(it->second.c_str());
}

class ProgressRun : public vt::SharedMediaTest<ProgressRun> {
public:
  static constexpr double kShort = 2.0;
  static constexpr double kLong = 20.0;
  static void MakeMedia(const fs::path &dir) {
    const std::vector<std::string> a = {"-c:v", "mpeg4", "-c:a", "mp2"};
    for (const char *n : {"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"})
      vt::MakeClip(dir / n, {.Seconds = kShort, .Args = a});
    // Long enough that a Cancel lands inside it.
    vt::MakeClip(dir / "long.avi", {.Seconds = kLong, .Size = "640x360", .Args = a});
  }

protected:
  void SetUp() override {
    vt::LoadLibrariesOrFail();
    setenv("HOME", Dir.path().c_str(), 1);
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    // As the program does: engine events reach the window thread through
    // the Qt event loop.
    AttachEngineToEventLoop();
    fs::create_directories(Out());
    fs::create_directories(Dir / "snaps");
    {
      TGlobalObject global;
      ASSERT_TRUE(PrepareSettingsFiles(global));
      TIniFile s = global.Settings();
      s.WriteString("settings", "FormatCode", "102");
      s.WriteString("settings", "OutPutDir", Out().string());
      s.WriteString("settings", "SnapOutPutDir", (Dir / "snaps").string());
    }
    TMainServices services;
    services.Opener = &Opener;
    services.Prompts = &Prompts;
    services.LoadLibraries = false;
    services.Power = &Power;
    services.Notifier = &Notifier;
    W = std::make_unique<TfrmMain>(services);
    W->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    W.reset();
    DetachEngineFromEventLoop();
    unsetenv("VANTIC_CONFIG_DIR");
  }

  fs::path Out() const { return Dir / "out"; }
  // Copies clips into a folder of the test's own (so that one can vanish)
  // and adds them to the list.
  std::vector<std::string> AddClips(const std::vector<std::string> &names) {
    QStringList paths;
    std::vector<std::string> out;
    fs::create_directories(Dir / "src");
    for (const auto &n : names) {
      fs::copy_file(Media->path() / n, Dir / "src" / n, fs::copy_options::overwrite_existing);
      out.push_back((Dir / "src" / n).string());
      paths << QString::fromStdString(out.back());
    }
    W->AddPaths(paths);
    EXPECT_EQ(W->FileList().Count(), static_cast<int>(names.size()));
    return out;
  }
  QWidget *Window() const { return W->Runner()->Window(); }
  std::string Cell(int row) const { return W->FileList().Row(row).SubItems[SUB_PROGRESS]; }

  vt::TempDir Dir;
  vt::ScriptedPrompts Prompts;
  TJournal Journal;
  JournalOpener Opener{Journal};
  FakePower Power{Journal};
  RecordingNotifier Notifier;
  std::unique_ptr<TfrmMain> W;
};

TEST_F(ProgressRun, ThreeOfFiveTickedRowsConvertThenALostSourceIsSkipped) {
  const auto sources = AddClips({"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"});
  W->FileList().SetChecked(1, false);
  W->FileList().SetChecked(3, false);

  // What the window shows at each report, by task; the shut-down box is
  // ticked as a user would once the window is up.
  std::map<int, std::vector<std::string>> counters;
  std::vector<std::string> files;
  bool screenshot = false;
  QObject::connect(W->Runner(), &TProgressRun::ProgressShown, W.get(), [&](int task) {
    counters[task].push_back(Text(Window(), "lblProgressValue").toStdString());
    files.push_back(Text(Window(), "lblFileValue").toStdString());
    if (auto *box = Find<QCheckBox>(Window(), "ckShutDown"); box && !box->isChecked())
      box->setChecked(true);
    const char *dir = std::getenv("VANTIC_SCREENSHOT_DIR");
    if (task == 1 && dir && *dir && !screenshot) {
      screenshot = true;
      // After this report is painted.
      QTimer::singleShot(0, Window(), [this, dir] {
        const QString name = QStringLiteral("progress-scale%1.png").arg(Window()->devicePixelRatioF());
        Window()->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + name);
      });
    }
  });

  Find<QAbstractButton>(W.get(), "imgbtnStart")->click(); // returns when the run has ended
  ASSERT_NE(W->Runner()->LastRun(), nullptr);
  EXPECT_EQ(W->Runner()->LastRun()->TaskToRow(), (std::vector<int>{0, 2, 4}));
  ASSERT_EQ(counters.size(), 3u);
  for (const auto &[task, seen] : counters)
    for (const auto &text : seen)
      EXPECT_EQ(text, "[" + std::to_string(task + 1) + "/3]");
  EXPECT_FALSE(counters[1].empty()) << "\"[2/3]\" while the second converts";
  EXPECT_EQ(files.front(), sources[0]);
  for (int row : {0, 2, 4})
    EXPECT_EQ(Cell(row), "100%") << row;
  for (int row : {1, 3})
    EXPECT_EQ(Cell(row), "") << row;
  // After the last task: the output folder first, then the power-off.
  EXPECT_EQ(Journal.Entries, (std::vector<std::string>{"open " + Out().string(), "power off"}));
  EXPECT_TRUE(Prompts.Messages.empty()) << "a clean run needs no box: " << Prompts.Messages[0].Text.toStdString();
  for (const auto &r : W->Runner()->LastRun()->Results()) {
    SCOPED_TRACE(r.Destination);
    EXPECT_EQ(fs::path(r.Destination).parent_path(), Out());
    EXPECT_NEAR(Seconds(r.Destination), kShort, 0.2);
    EXPECT_EQ(vt::Probe(r.Destination)["stream.0.codec_type"], "video");
  }
  EXPECT_FALSE(Window()->isVisible());
  EXPECT_TRUE(Find<QAbstractButton>(W.get(), "imgbtnStart")->isEnabled());

  // Second run: the third ticked row's source is gone by Start.
  Journal.Entries.clear();
  fs::remove(sources[2]);
  Find<QAbstractButton>(W.get(), "imgbtnStart")->click();
  ASSERT_EQ(Prompts.Messages.size(), 2u);
  // Before the run, the warning names the row and its reason...
  EXPECT_EQ(Prompts.Messages[0].Caption, "Warning");
  const std::string warning = Prompts.Messages[0].Text.toStdString();
  EXPECT_EQ(warning.rfind("These files will be skipped:\n" + sources[2] + ": ", 0), 0u) << warning;
  EXPECT_NE(warning.find("No such file"), std::string::npos) << warning;
  // ...its cell says so with the reason as the tooltip...
  EXPECT_EQ(Cell(2), "Skipped");
  const QAbstractItemModel *model = W->ListView()->model();
  const QString tip = model->data(model->index(2, 4), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains(QStringLiteral("No such file"))) << tip.toStdString();
  EXPECT_EQ(model->data(model->index(2, 4), Qt::AccessibleDescriptionRole).toString(), tip);
  // ...and the summary at the end lists it.
  EXPECT_EQ(Prompts.Messages[1].Caption, "Warning");
  const std::string summary = Prompts.Messages[1].Text.toStdString();
  EXPECT_EQ(summary.rfind("Converted 2 of 3 files.", 0), 0u) << summary;
  EXPECT_NE(summary.find(sources[2] + ": skipped: "), std::string::npos) << summary;
  EXPECT_EQ(summary.find(sources[0]), std::string::npos) << summary;
  for (int row : {0, 4})
    EXPECT_EQ(Cell(row), "100%") << row;
  // The last task still opens the folder and (the box is kept) switches off.
  EXPECT_EQ(Journal.Entries, (std::vector<std::string>{"open " + Out().string(), "power off"}));
}

TEST_F(ProgressRun, CancelMidRunEndsSoonLeavesNoPartialFileAndReturnsToIdle) {
  AddClips({"long.avi", "a.avi", "b.avi"});
  auto *mainPause = Find<QPushButton>(W.get(), "btnPause");
  auto *mainResume = Find<QPushButton>(W.get(), "btnResume");
  auto *mainStop = Find<QPushButton>(W.get(), "btnStop");
  EXPECT_FALSE(mainPause->isEnabled() || mainResume->isEnabled() || mainStop->isEnabled());

  std::chrono::steady_clock::time_point cancelled;
  bool acted = false;
  std::string pausedStates;
  QObject::connect(W->Runner(), &TProgressRun::ProgressShown, W.get(), [&](int task) {
    if (acted || task != 0)
      return;
    acted = true;
    // From the event loop, as a click arrives; never inside the report.
    QTimer::singleShot(0, Window(), [&] {
      auto *pause = Find<QPushButton>(Window(), "btnPause");
      auto *resume = Find<QPushButton>(Window(), "btnResume");
      pause->click();
      pausedStates = std::string(pause->isEnabled() ? "P" : "-") + (resume->isEnabled() ? "R" : "-") +
                     (mainPause->isEnabled() ? "P" : "-") + (mainResume->isEnabled() ? "R" : "-");
      cancelled = std::chrono::steady_clock::now();
      Find<QPushButton>(Window(), "btnCancel")->click(); // a paused task still stops
    });
  });
  Find<QAbstractButton>(W.get(), "imgbtnStart2")->click();
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(acted) << "no report from the first task";
  EXPECT_EQ(pausedStates, "-R-R");
  EXPECT_LT(ended - cancelled, 10s) << "Cancel must end the run within a bounded time";

  // Idle again: window closed, commands back, the run's buttons off, no task.
  EXPECT_FALSE(Window()->isVisible());
  EXPECT_FALSE(W->Runner()->Running());
  EXPECT_EQ(W->Component().TaskCount(), 0);
  EXPECT_FALSE(W->Component().Working());
  for (const char *n : {"imgbtnAdd", "imgbtnRemove", "imgbtnClear", "imgbtnStart", "imgbtnStart2"})
    EXPECT_TRUE(Find<QAbstractButton>(W.get(), n)->isEnabled()) << n;
  EXPECT_FALSE(mainPause->isEnabled() || mainResume->isEnabled() || mainStop->isEnabled());
  EXPECT_TRUE(Journal.Entries.empty()) << "a cancelled run opens nothing and switches nothing off";
  EXPECT_TRUE(Prompts.Messages.empty()) << "stopping is no fault: " << Prompts.Messages[0].Text.toStdString();
  EXPECT_NE(Cell(0), "100%");

  // Nothing under an output name that is not a complete conversion, and no
  // leftover temporary.
  const auto &results = W->Runner()->LastRun()->Results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Outcome, TRowOutcome::Stopped);
  for (const auto &entry : fs::directory_iterator(Out())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "temporary left behind: " << name;
    const auto it = std::find_if(results.begin(), results.end(),
                                 [&](const TRunRowResult &r) { return fs::path(r.Destination) == entry.path(); });
    ASSERT_NE(it, results.end()) << name;
    EXPECT_EQ(it->Outcome, TRowOutcome::Converted) << name;
    EXPECT_NEAR(Seconds(entry.path()), kShort, 0.2) << name;
  }
  EXPECT_FALSE(fs::exists(results[0].Destination));

  // The same window runs the next batch (its labels and box reset).
  W->FileList().SetChecked(0, false);
  W->FileList().SetChecked(2, false);
  Find<QAbstractButton>(W.get(), "imgbtnStart")->click();
  EXPECT_EQ(Cell(1), "100%");
  EXPECT_NEAR(Seconds(W->Runner()->LastRun()->Results()[0].Destination), kShort, 0.2);
}

// Every other way of closing the window cancels the same way: Escape, the
// close box, and the main window's hidden Stop.
TEST_F(ProgressRun, EscapeCloseBoxAndStopCancelToo) {
  AddClips({"long.avi", "a.avi"});
  W->FileList().SetChecked(1, false);
  const std::vector<std::pair<const char *, std::function<void()>>> ways = {
      {"Escape", [this] { QTest::keyClick(Window(), Qt::Key_Escape); }},
      {"close box", [this] { Window()->close(); }},
      {"Stop", [this] { Find<QPushButton>(W.get(), "btnStop")->click(); }}};
  for (const auto &[name, close] : ways) {
    SCOPED_TRACE(name);
    bool acted = false;
    const auto connection = QObject::connect(W->Runner(), &TProgressRun::ProgressShown, W.get(), [&](int) {
      if (!acted) {
        acted = true;
        QTimer::singleShot(0, Window(), close);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    Find<QAbstractButton>(W.get(), "imgbtnStart")->click();
    QObject::disconnect(connection);
    EXPECT_TRUE(acted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_EQ(W->Runner()->LastRun()->Results()[0].Outcome, TRowOutcome::Stopped);
    EXPECT_FALSE(fs::exists(W->Runner()->LastRun()->Results()[0].Destination));
    EXPECT_TRUE(Find<QAbstractButton>(W.get(), "imgbtnStart")->isEnabled());
  }
  EXPECT_TRUE(Journal.Entries.empty());
}

TEST_F(ProgressRun, EveryControlOfTheProgressWindowHasANameAndLongPathsAreShortened) {
  // A source whose path is 60 characters long.
  fs::create_directories(Dir / "src");
  const std::string folder = (Dir / "src").string() + "/";
  ASSERT_LT(folder.size(), 50u);
  const std::string source = folder + std::string(60 - folder.size() - 4, 'v') + ".avi";
  ASSERT_EQ(source.size(), 60u);
  fs::copy_file(Media->path() / "a.avi", source);
  W->AddPaths({QString::fromStdString(source)});
  ASSERT_EQ(W->FileList().Count(), 1);
  QStringList unnamed, names;
  QString fileLabel;
  QObject::connect(W->Runner(), &TProgressRun::ProgressShown, W.get(), [&](int) {
    if (!names.isEmpty())
      return;
    fileLabel = Text(Window(), "lblFileValue");
    names << Window()->windowTitle();
    for (QWidget *w : Window()->findChildren<QWidget *>()) {
      if (w->accessibleName().isEmpty())
        unnamed << w->objectName() + QLatin1Char(' ') + QString::fromLatin1(w->metaObject()->className());
      else
        names << w->accessibleName();
    }
  });
  Find<QAbstractButton>(W.get(), "imgbtnStart")->click();
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
  for (const char *n : {"Progress", "Pause", "Resume", "Cancel", "Snapshot", "Shut down computer after conversion",
                        "Open the output folder after conversion", "Current Time", "Length", "File Size", "File",
                        "Picture", "Conversion progress", "Progress: [1/1]"})
    EXPECT_TRUE(names.contains(QString::fromLatin1(n))) << n;
  // The first 44 characters, "..", and the extension; screen readers and
  // the tooltip get the whole path.
  EXPECT_EQ(fileLabel.toStdString(), source.substr(0, 44) + ".." + ".avi");
  EXPECT_TRUE(names.contains(QStringLiteral("File: ") + QString::fromStdString(source)))
      << names.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(Find<QLabel>(Window(), "lblFileValue")->toolTip().toStdString(), source);
  EXPECT_EQ(Window()->size(), QSize(420, 460));
  EXPECT_EQ(Find<QToolButton>(Window(), "imgbtnSnapshot")->toolTip(), "Save snapshot picture");
}

// The run driven directly: the notification goes out only when the user is
// elsewhere, and the snapshot button writes the latest converted frame.
TEST_F(ProgressRun, NotificationOnlyWhenTheUserIsElsewhereAndSnapshotsOfTheLatestFrame) {
  AddClips({"a.avi"});
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here ? "user at the window" : "user elsewhere");
    RecordingNotifier notifier;
    TRunServices services;
    services.Prompts = &Prompts;
    services.Opener = &Opener;
    services.Notifier = &notifier;
    services.OutputLineText = [] { return std::string("/out"); };
    services.UserIsHere = [here] { return here; };
    TProgressRun run(W->Global(), W->Component(), W->FileList(), services, W.get());
    bool snapped = false;
    QObject::connect(&run, &TProgressRun::ProgressShown, W.get(), [&](int) {
      // Away from the desktop, the user asked for a shut-down: without the
      // program's power control it is refused, and said so afterwards.
      if (!here)
        Find<QCheckBox>(run.Window(), "ckShutDown")->setChecked(true);
      if (snapped || run.PreviewPicture().Width() <= 0)
        return;
      snapped = true;
      QTimer::singleShot(0, run.Window(), [&] { Find<QToolButton>(run.Window(), "imgbtnSnapshot")->click(); });
    });
    run.Start();
    EXPECT_EQ(W->FileList().Row(0).SubItems[SUB_PROGRESS], "100%");
    if (here)
      EXPECT_TRUE(notifier.Shown.empty());
    else
      EXPECT_EQ(notifier.Shown,
                (std::vector<std::pair<std::string, std::string>>{{"Vantic Video Converter", "1 file converted"}}));
    if (here) {
      EXPECT_TRUE(Prompts.Messages.empty());
    } else {
      ASSERT_EQ(Prompts.Messages.size(), 1u);
      EXPECT_EQ(Prompts.Messages[0].Text.toStdString(),
                "Cannot shut down the computer: Shutting down is not available in this program.");
      Prompts.Messages.clear();
    }
    EXPECT_TRUE(snapped) << "no preview picture reached the window";
    // The picture area: the 160 x 120 picture spans the area's 226 rows and
    // is centred with (400 - 160 * 226 / 120) / 2 = 49 columns of #A6CAF0
    // on either side.
    const TBitmap24 area = run.Window()->PictureArea()->Snapshot();
    ASSERT_EQ(area.Width(), 400);
    ASSERT_EQ(area.Height(), 226);
    const auto pixel = [&](int x, int y) {
      const uint8_t *p = area.ScanLine(y) + 3 * x;
      return (p[2] << 16) | (p[1] << 8) | p[0];
    };
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{0, 0}, {48, 113}, {351, 113}, {399, 225}})
      EXPECT_EQ(pixel(x, y), 0xA6CAF0) << x << "," << y;
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{50, 0}, {50, 225}, {349, 113}, {200, 113}})
      EXPECT_NE(pixel(x, y), 0xA6CAF0) << x << "," << y;
    if (snapped) {
      EXPECT_GT(fs::file_size(Dir / "snaps" / "Snapshot_full.bmp"), 1000u);
      const auto small = vt::Probe(Dir / "snaps" / "Snapshot_small.jpg");
      EXPECT_EQ(small.at("stream.0.width"), "400");
      EXPECT_EQ(small.at("stream.0.height"), "226");
    }
  }
  // Without a notification service the message goes nowhere, quietly.
  const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  TDBusNotifier().Notify("Vantic Video Converter", "1 file converted");
  if (bus)
    setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
