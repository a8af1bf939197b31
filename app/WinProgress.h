#pragma once
// The conversion run as the window program shows it.
//
// TfrmProgress is the modal "Progress" window (420 x 460): the picture of
// the latest converted frame, the current time, length, file size, task
// counter and file of the running task, a progress bar, Pause, Resume and
// Cancel, the two after-run check boxes and the snapshot button. It only
// shows what it is given and reports the user's commands; closing it in any
// way (Cancel, Escape, the close box) asks to cancel the run, and only the
// run's end closes it.
//
// TProgressRun drives one run from the main window's Start command: it
// builds the tasks of the ticked rows through TConversionRun (the same code
// the command-line tool runs), warns about rows it had to leave out, shows
// TfrmProgress while the tasks run, keeps the latest preview picture, and at
// the end opens the output folder and switches the computer off when the
// boxes ask for it, shows a summary when a row failed, was skipped or had
// problems, and posts a desktop notification when the user was elsewhere.
//
// Threads: window thread only. The run's events reach it on the window
// thread (TConversionRun hands the component's terminate reports over); the
// frame hook that draws the rows' effects runs on the worker inside
// TConversionRun and never touches these objects.

#include "RunProgress.h"
#include "core/Bitmap24.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class TConversionRun;
class TDesktopNotifier;
class TDesktopOpener;
class TFFmpegVCL;
class TFileListModel;
class TGlobalObject;
class TPowerControl;
class TUiPrompts;

// The picture area: the latest preview picture fitted and centred on
// #A6CAF0, repainted by the window's 100 ms timer.
class TProgressPicture : public QWidget {
  Q_OBJECT
public:
  explicit TProgressPicture(QWidget *parent = nullptr);
  // The picture to draw (not owned; nullptr or an empty one: only the
  // background).
  void SetPicture(const TBitmap24 *picture) { FPicture = picture; }
  // What the area shows now, at its size in logical pixels.
  TBitmap24 Snapshot() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  const TBitmap24 *FPicture = nullptr;
};

class TfrmProgress : public QDialog {
  Q_OBJECT
public:
  explicit TfrmProgress(QWidget *parent = nullptr);

  // Made ready for a run as it is shown: the value labels emptied, "Open the
  // output folder after conversion" ticked, Pause enabled and Resume
  // disabled, the picture area cleared, the bar at 0, the timer started.
  void Reset(const TBitmap24 *picture);
  // A report of the task converting source (the whole path: the label
  // shows it shortened, its tooltip and accessible name whole).
  void ShowProgress(const TProgressView &view, const std::string &source);
  // The running task finished: the bar at 100.
  void ShowTaskFinished();
  void SetPaused(bool paused);
  // Cancelling: the commands are off until the run's end closes the window.
  void SetStopping();
  bool OpenFolderAfter() const;
  bool ShutDownAfter() const;
  // The run ended: stops the timer and closes the window.
  void Finish();

  TProgressPicture *PictureArea() const { return FPicture; }
  QTimer *Timer() const { return FTimer; }

signals:
  void PauseClicked();
  void ResumeClicked();
  // Cancel, Escape or the close box.
  void CancelRequested();
  void SnapshotClicked();

public:
  // Any closing but Finish asks to cancel and leaves the window open.
  void done(int result) override;

private:
  QLabel *Label(const QString &caption, const char *name, const QRect &at);
  QLabel *Value(const char *name, const QString &accessibleName, const QRect &at);
  void SetValue(QLabel *label, const QString &caption, const std::string &value);

  bool FFinishing = false;
  TProgressPicture *FPicture = nullptr;
  QTimer *FTimer = nullptr;
  QLabel *lblCurrentTime = nullptr, *lblLength = nullptr, *lblFileSize = nullptr, *lblProgress = nullptr,
         *lblFile = nullptr;
  QLabel *lblCurrentTimeValue = nullptr, *lblLengthValue = nullptr, *lblFileSizeValue = nullptr,
         *lblProgressValue = nullptr, *lblFileValue = nullptr;
  QProgressBar *pbProgress = nullptr;
  QPushButton *btnPause = nullptr, *btnResume = nullptr, *btnCancel = nullptr;
  QCheckBox *ckShutDown = nullptr, *ckOpenFolder = nullptr;
  QToolButton *imgbtnSnapshot = nullptr;
};

// What a run asks of the desktop and the user.
struct TRunServices {
  TUiPrompts *Prompts = nullptr;
  TDesktopOpener *Opener = nullptr;
  TPowerControl *Power = nullptr;       // none: shutting down is refused
  TDesktopNotifier *Notifier = nullptr; // none: no notification
  // The text of the main window's output folder line (Open's rule).
  std::function<std::string()> OutputLineText;
  // True while the user looks at the program (no notification then), asked
  // as the run ends. By default: one of the program's windows is active.
  std::function<bool()> UserIsHere;
};

class TProgressRun : public QObject {
  Q_OBJECT
public:
  TProgressRun(TGlobalObject &global, TFFmpegVCL &component, TFileListModel &list, TRunServices services,
               QWidget *mainWindow);
  ~TProgressRun() override;

  // The Start command: nothing without a ticked row; otherwise the tasks
  // are built, and the progress window runs them. Returns when the run has
  // ended and the window is closed.
  void Start();
  // The commands of the progress window and of the main window's Stop,
  // Pause and Resume. Stop waits for the tasks to end.
  void Pause();
  void Resume();
  void Stop();

  bool Running() const;
  bool Paused() const { return FPaused; }
  // Made by the first Start and kept.
  TfrmProgress *Window() const { return FWindow; }
  // The latest preview picture (a copy of the last delivered frame).
  const TBitmap24 &PreviewPicture() const { return FPreviewPicture; }
  // The run last started (its rows' results stay until the next Start).
  const TConversionRun *LastRun() const { return FRun.get(); }

signals:
  // Running or idle, paused or not: the main window enables its commands.
  void StateChanged(bool running, bool paused);
  // The window shows a report of this task.
  void ProgressShown(int taskIndex);

private:
  void Wire(TConversionRun &run);
  void RowDone(const TRunRowResult &result);
  void AfterLastTask();
  void AllDone();
  void SaveSnapshot();
  void Warn(const std::string &text);

  TGlobalObject &FGlobal;
  TFFmpegVCL &FComponent;
  TFileListModel &FList;
  TRunServices FServices;
  QWidget *FMainWindow;
  QPointer<TfrmProgress> FWindow;
  std::unique_ptr<TConversionRun> FRun;
  TBitmap24 FPreviewPicture;
  bool FPaused = false;
  bool FStopping = false;
  bool FUserWasHere = true; // at the run's end
  std::string FPowerError;  // shown once the window has closed
  std::unique_ptr<TPowerControl> FOwnPower;
};
