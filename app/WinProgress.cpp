/*
 * Shows a conversion run in a modal progress window and drives that run from the Start command.
 * TProgressRun::Start builds a TConversionRun, wires its callbacks, prepares the tasks, warns
 * about problems, then starts the run and blocks in TfrmProgress::exec. While that modal loop
 * runs, the callbacks arrive: progress reports fill the labels and bar, preview frames are copied
 * into FPreviewPicture, finished rows move the bar to 100 and trigger the after-run actions, and
 * the run's end calls Finish. TProgressPicture holds only a pointer to FPreviewPicture and redraws
 * it on the window's 100 ms timer. TfrmProgress::done turns every close into CancelRequested,
 * which reaches Stop, so only Finish really closes the window.
 */
#include "WinProgress.h"

#include "ConversionRun.h"
#include "DesktopServices.h"
#include "Effects.h"
#include "FileList.h"
#include "GlobalUnit.h"
#include "Snapshot.h"
#include "component/FFmpegVCL.h"
#include "ui/DialogSkin.h"
#include "ui/QtServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// The picture area's background (RGB).
const QColor kPictureBack{0xA6, 0xCA, 0xF0};

// The snapshot button's camera, drawn for one device pixel ratio.
QPixmap CameraPixmap(int size, qreal dpr, bool disabled) {
  // The pixmap is allocated in device pixels, and the ratio is then set so that the painter below
  // still works in logical units of `size`.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor body = disabled ? QColor(0x9A, 0xA4, 0xB2) : QColor(0x24, 0x4B, 0x7B);
  // The drawing is laid out on a 24-unit grid; s scales it, so size 24 gives s = 1.
  const qreal s = size / 24.0;
  QPainterPath camera;
  camera.addRoundedRect(QRectF(2 * s, 7 * s, 20 * s, 13 * s), 2.5 * s, 2.5 * s);
  camera.addRect(QRectF(8 * s, 4 * s, 8 * s, 4 * s));
  // simplified() merges the body and the top block into one outline, so the area where they
  // overlap is filled once and shows no seam under antialiasing.
  p.fillPath(camera.simplified(), body);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(12 * s, 13.5 * s), 4.6 * s, 4.6 * s);
  p.setBrush(body);
  p.drawEllipse(QPointF(12 * s, 13.5 * s), 2.8 * s, 2.8 * s);
  p.setBrush(QColor(0xFF, 0xD8, 0x5A));
  p.drawEllipse(QPointF(18.2 * s, 9.8 * s), 1.1 * s, 1.1 * s);
  return pm;
}

QIcon CameraIcon() {
  QIcon icon;
  // Pixmaps at 1x, 2x and 3x let QIcon pick the sharpest one for each screen. The Disabled mode
  // gets its own greyed drawing instead of one derived by the style.
  for (const qreal dpr : {1.0, 2.0, 3.0}) {
    icon.addPixmap(CameraPixmap(24, dpr, false), QIcon::Normal);
    icon.addPixmap(CameraPixmap(24, dpr, true), QIcon::Disabled);
  }
  return icon;
}

} // namespace

// ---------------------------------------------------------------------------
// Picture area

TProgressPicture::TProgressPicture(QWidget *parent) : QWidget(parent) {
  // paintEvent fills the whole rectangle itself, so Qt can skip clearing the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TProgressPicture::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), kPictureBack);
  if (!FPicture || FPicture->Width() <= 0 || FPicture->Height() <= 0)
    return;
  // The engine's rows are blue, green, red: Qt's BGR888 reads them as they are.
  const QImage image(FPicture->Bits(), FPicture->Width(), FPicture->Height(), FPicture->Stride(),
                     QImage::Format_BGR888);
  // The QImage above wraps FPicture's bytes without copying them, so the bitmap must stay alive
  // and unchanged for the whole paint. TProgressRun changes FPreviewPicture only on the window
  // thread, between paints. The picture is drawn into the rectangle FitRect gives for it, with
  // smooth filtering because it is usually scaled.
  const TRect fit = FitRect(FPicture->Width(), FPicture->Height(), TRect{0, 0, width(), height()});
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(fit.Left, fit.Top, fit.Width(), fit.Height()), image);
}

// Renders the widget itself, so the result is what the area shows: the scaled picture together
// with the background around it, at the widget's logical size. render() is non-const, which is why
// constness is cast away.
TBitmap24 TProgressPicture::Snapshot() const {
  QImage image(size(), QImage::Format_BGR888);
  image.fill(kPictureBack);
  const_cast<TProgressPicture *>(this)->render(&image);
  TBitmap24 out(image.width(), image.height());
  // QImage rows are padded to 4-byte boundaries, so each row is copied on its own and only width ×
  // 3 bytes are taken from it.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.ScanLine(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 3);
  return out;
}

// ---------------------------------------------------------------------------
// Window

QLabel *TfrmProgress::Label(const QString &caption, const char *name, const QRect &at) {
  auto *l = new QLabel(caption, this);
  l->setObjectName(QString::fromLatin1(name));
  // The accessible name drops the colon, so "Current Time:" is read as "Current Time".
  l->setAccessibleName(QString(caption).remove(QLatin1Char(':')));
  l->setGeometry(at);
  return l;
}

QLabel *TfrmProgress::Value(const char *name, const QString &accessibleName, const QRect &at) {
  auto *l = new QLabel(this);
  l->setObjectName(QString::fromLatin1(name));
  l->setAccessibleName(accessibleName);
  l->setGeometry(at);
  // Values come from file names and engine text, so plain text stops a '<' in them from being read
  // as markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

TfrmProgress::TfrmProgress(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmProgress"));
  setWindowTitle(QStringLiteral("Progress"));
  setAccessibleName(QStringLiteral("Progress"));
  setFixedSize(420, 460);
  setStyleSheet(skin::DialogStyleSheet());
  setModal(true);

  FPicture = new TProgressPicture(this);
  FPicture->setObjectName(QStringLiteral("imgPreview"));
  FPicture->setAccessibleName(QStringLiteral("Picture"));
  FPicture->setGeometry(10, 10, 400, 226);

  lblCurrentTime = Label(QStringLiteral("Current Time:"), "lblCurrentTime", QRect(10, 248, 86, 20));
  lblCurrentTimeValue = Value("lblCurrentTimeValue", QStringLiteral("Current Time"), QRect(98, 248, 110, 20));
  lblLength = Label(QStringLiteral("Length:"), "lblLength", QRect(216, 248, 64, 20));
  lblLengthValue = Value("lblLengthValue", QStringLiteral("Length"), QRect(282, 248, 128, 20));
  lblFileSize = Label(QStringLiteral("File Size:"), "lblFileSize", QRect(10, 272, 86, 20));
  lblFileSizeValue = Value("lblFileSizeValue", QStringLiteral("File Size"), QRect(98, 272, 110, 20));
  lblProgress = Label(QStringLiteral("Progress:"), "lblProgress", QRect(216, 272, 64, 20));
  lblProgressValue = Value("lblProgressValue", QStringLiteral("Progress"), QRect(282, 272, 128, 20));
  lblFile = Label(QStringLiteral("File:"), "lblFile", QRect(10, 296, 86, 20));
  lblFileValue = Value("lblFileValue", QStringLiteral("File"), QRect(98, 296, 312, 20));
  // The caption labels get a dynamic "hint" property that style sheet rules can select on; the
  // value labels do not get it.
  for (QLabel *l : {lblCurrentTime, lblLength, lblFileSize, lblProgress, lblFile})
    l->setProperty("hint", true);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setAccessibleName(QStringLiteral("Conversion progress"));
  pbProgress->setGeometry(10, 324, 400, 22);
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(true);

  ckShutDown = new QCheckBox(QStringLiteral("Shut down computer after conversion"), this);
  ckShutDown->setObjectName(QStringLiteral("ckShutDown"));
  ckShutDown->setAccessibleName(ckShutDown->text());
  ckShutDown->setGeometry(10, 356, 400, 22);
  ckOpenFolder = new QCheckBox(QStringLiteral("Open the output folder after conversion"), this);
  ckOpenFolder->setObjectName(QStringLiteral("ckOpenFolder"));
  ckOpenFolder->setAccessibleName(ckOpenFolder->text());
  ckOpenFolder->setGeometry(10, 380, 400, 22);

  imgbtnSnapshot = new QToolButton(this);
  imgbtnSnapshot->setObjectName(QStringLiteral("imgbtnSnapshot"));
  imgbtnSnapshot->setAccessibleName(QStringLiteral("Snapshot"));
  imgbtnSnapshot->setToolTip(QStringLiteral("Save snapshot picture"));
  imgbtnSnapshot->setIcon(CameraIcon());
  imgbtnSnapshot->setIconSize(QSize(24, 24));
  imgbtnSnapshot->setAutoRaise(true);
  imgbtnSnapshot->setGeometry(10, 418, 34, 32);

  // Auto-default is off, so a focused Pause, Resume or Cancel does not become the default button
  // that Enter would press.
  const auto button = [this](const QString &caption, const char *name, int x) {
    auto *b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(caption);
    b->setGeometry(x, 420, 80, 28);
    b->setAutoDefault(false);
    return b;
  };
  btnPause = button(QStringLiteral("Pause"), "btnPause", 158);
  btnResume = button(QStringLiteral("Resume"), "btnResume", 244);
  btnCancel = button(QStringLiteral("Cancel"), "btnCancel", 330);

  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  // The picture is repainted only by this timer. OnPreview only copies each frame, so a new frame
  // shows up within 100 ms.
  connect(FTimer, &QTimer::timeout, FPicture, qOverload<>(&QWidget::update));
  connect(btnPause, &QPushButton::clicked, this, &TfrmProgress::PauseClicked);
  connect(btnResume, &QPushButton::clicked, this, &TfrmProgress::ResumeClicked);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::CancelRequested);
  connect(imgbtnSnapshot, &QToolButton::clicked, this, &TfrmProgress::SnapshotClicked);

  // The tab order starts at the command buttons and ends at the snapshot button.
  setTabOrder(btnPause, btnResume);
  setTabOrder(btnResume, btnCancel);
  setTabOrder(btnCancel, ckShutDown);
  setTabOrder(ckShutDown, ckOpenFolder);
  setTabOrder(ckOpenFolder, imgbtnSnapshot);
}

// FFinishing is cleared so that closing the window asks to cancel again. The picture pointer is
// the run's FPreviewPicture, which Start has just emptied, so until the first frame arrives only
// the background is drawn. The shut-down box keeps its state from the last run, while the
// open-folder box is ticked again for every run.
void TfrmProgress::Reset(const TBitmap24 *picture) {
  FFinishing = false;
  SetValue(lblCurrentTimeValue, QStringLiteral("Current Time"), {});
  SetValue(lblLengthValue, QStringLiteral("Length"), {});
  SetValue(lblFileSizeValue, QStringLiteral("File Size"), {});
  SetValue(lblProgressValue, QStringLiteral("Progress"), {});
  SetValue(lblFileValue, QStringLiteral("File"), {});
  lblFileValue->setToolTip({});
  ckOpenFolder->setChecked(true);
  for (QWidget *w : {static_cast<QWidget *>(btnCancel), static_cast<QWidget *>(imgbtnSnapshot)})
    w->setEnabled(true);
  SetPaused(false);
  FPicture->SetPicture(picture);
  FPicture->update();
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  FTimer->start();
}

void TfrmProgress::SetValue(QLabel *label, const QString &caption, const std::string &value) {
  // Screen readers read the name: it carries the caption and the value.
  label->setText(Q(value));
  // An empty value leaves only the caption, e.g. "Length"; a value v gives "Length: v".
  label->setAccessibleName(value.empty() ? caption : caption + QStringLiteral(": ") + Q(value));
}

void TfrmProgress::ShowProgress(const TProgressView &view, const std::string &source) {
  SetValue(lblCurrentTimeValue, QStringLiteral("Current Time"), view.CurrentTime);
  SetValue(lblLengthValue, QStringLiteral("Length"), view.Length);
  SetValue(lblFileSizeValue, QStringLiteral("File Size"), view.FileSize);
  SetValue(lblProgressValue, QStringLiteral("Progress"), view.Counter);
  SetValue(lblFileValue, QStringLiteral("File"), view.File);
  // The whole path where the label shows it shortened.
  lblFileValue->setToolTip(Q(source));
  // This replaces the name SetValue just gave the file label, so screen readers get the whole path
  // and not the shortened text.
  lblFileValue->setAccessibleName(QStringLiteral("File: ") + Q(source));
  // Qt draws a range of 0..0 as a busy indicator. The other branch restores 0..100 before setting
  // the value, because with the range still at 0..0 the value would be clamped.
  if (view.Activity) {
    // No length to measure against: a busy bar instead of a percentage.
    pbProgress->setRange(0, 0);
  } else {
    pbProgress->setRange(0, 100);
    pbProgress->setValue(view.Percent);
  }
}

void TfrmProgress::ShowTaskFinished() {
  // The range is restored first, in case the last report left the bar busy.
  pbProgress->setRange(0, 100);
  pbProgress->setValue(100);
}

void TfrmProgress::SetPaused(bool paused) {
  btnPause->setEnabled(!paused);
  btnResume->setEnabled(paused);
}

void TfrmProgress::SetStopping() {
  for (QWidget *w : {static_cast<QWidget *>(btnPause), static_cast<QWidget *>(btnResume),
                     static_cast<QWidget *>(btnCancel), static_cast<QWidget *>(imgbtnSnapshot)})
    w->setEnabled(false);
}

bool TfrmProgress::OpenFolderAfter() const {
  return ckOpenFolder->isChecked();
}

bool TfrmProgress::ShutDownAfter() const {
  return ckShutDown->isChecked();
}

// FFinishing makes the next done() close for real. When the run ends before exec has shown the
// window, only the flag is set and exec is never entered.
void TfrmProgress::Finish() {
  FTimer->stop();
  FFinishing = true;
  if (isVisible())
    QDialog::done(QDialog::Accepted);
}

// Escape, the close box and reject() all end up here. Unless Finish set FFinishing, they only emit
// CancelRequested, which leads to TProgressRun::Stop, and the window stays open.
void TfrmProgress::done(int result) {
  if (FFinishing) {
    QDialog::done(result);
    return;
  }
  emit CancelRequested();
}

// ---------------------------------------------------------------------------
// Run

TProgressRun::TProgressRun(TGlobalObject &global, TFFmpegVCL &component, TFileListModel &list, TRunServices services,
                           QWidget *mainWindow)
    : QObject(mainWindow), FGlobal(global), FComponent(component), FList(list), FServices(std::move(services)),
      FMainWindow(mainWindow) {
  if (!FServices.UserIsHere)
    FServices.UserIsHere = [] { return QApplication::activeWindow() != nullptr; };
  if (!FServices.Power) {
    // FOwnPower keeps the fallback alive as long as this object, so FServices.Power is never null
    // after the constructor.
    FOwnPower = std::make_unique<TNoPowerControl>();
    FServices.Power = FOwnPower.get();
  }
}

// Members are destroyed in reverse order of declaration, so without this line FOwnPower and
// FPreviewPicture would go before FRun, whose handlers still use them.
TProgressRun::~TProgressRun() {
  // The run's handlers point here: stop it (waiting) and detach them first.
  FRun.reset();
}

bool TProgressRun::Running() const {
  return FRun && FRun->Running();
}

void TProgressRun::Warn(const std::string &text) {
  // The warning is parented on the progress window while it is visible, and on the main window
  // otherwise.
  FServices.Prompts->Message(FWindow && FWindow->isVisible() ? static_cast<QWidget *>(FWindow) : FMainWindow,
                             QMessageBox::Warning, QStringLiteral("Warning"), Q(text));
}

void TProgressRun::Start() {
  if (Running())
    return;
  bool ticked = false;
  // The loop checks whether any row is ticked; with none, Start does nothing at all.
  for (const auto &row : FList.Rows())
    ticked = ticked || row.Checked;
  if (!ticked)
    return;

  // A new run object per Start: reports still queued for an earlier run
  // find it gone and are dropped.
  FRun.reset();
  FRun = std::make_unique<TConversionRun>(FGlobal, FComponent, FList);
  // The frame-size question is asked over the main window, because Prepare runs before the
  // progress window exists.
  FRun->OnFrameSizeQuestion = [this](const std::string &caption, const std::string &text) {
    return FServices.Prompts->Message(FMainWindow, QMessageBox::Question, Q(caption), Q(text),
                                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  Wire(*FRun);
  // The sources open side by side while the tasks are added (one per core).
  FRun->AheadThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  int tasks = 0;
  try {
    tasks = FRun->Prepare();
  } catch (const std::exception &e) {
    // A broken settings or format value: nothing starts.
    FComponent.ClearTasks();
    Warn(e.what());
    return;
  }
  // Rows left out are reported even when other rows go on to run.
  if (const std::string left = LeftOutWarningText(FRun->Results()); !left.empty())
    Warn(left);
  if (tasks == 0) {
    FComponent.ClearTasks();
    return;
  }

  // The window is made once and kept, so its signals are connected only once. Because FWindow is a
  // QPointer, a window deleted elsewhere reads as null and a new one is made.
  if (!FWindow) {
    FWindow = new TfrmProgress(FMainWindow);
    connect(FWindow, &TfrmProgress::PauseClicked, this, &TProgressRun::Pause);
    connect(FWindow, &TfrmProgress::ResumeClicked, this, &TProgressRun::Resume);
    connect(FWindow, &TfrmProgress::CancelRequested, this, &TProgressRun::Stop);
    connect(FWindow, &TfrmProgress::SnapshotClicked, this, &TProgressRun::SaveSnapshot);
  }
  FPaused = false;
  FStopping = false;
  FPowerError.clear();
  FUserWasHere = true;
  // An empty preview makes the picture area draw only the background until the run delivers its
  // first frame.
  FPreviewPicture.SetSize(0, 0);
  FWindow->Reset(&FPreviewPicture);
  emit StateChanged(true, false);
  // The run starts before the modal loop, which then carries its events.
  FRun->Start();
  // exec blocks until Finish closes the window, and the run's callbacks arrive inside this loop.
  // If Start already ended the run, no window is shown.
  if (FRun->Running())
    FWindow->exec();
  emit StateChanged(false, false);

  const std::vector<TRunRowResult> &results = FRun->Results();
  // FUserWasHere was set by AllDone, so the notification goes out only when no window of the
  // program was active as the run ended.
  if (FServices.Notifier && !FUserWasHere)
    FServices.Notifier->Notify("Vantic Video Converter", RunNotificationText(results, FRun->Cancelled()));
  // The shut-down error is shown only now, once the modal window has closed.
  if (!FPowerError.empty())
    Warn("Cannot shut down the computer: " + FPowerError);
  if (const std::string summary = RunSummaryText(results); !summary.empty())
    Warn(summary);
}

void TProgressRun::Wire(TConversionRun &run) {
  run.OnProgress = [this](int row, int, const TProgressInfo &info) {
    // Reports for a row that is no longer in the list are dropped, and so are reports that come
    // before a window exists.
    if (!FWindow || row < 0 || row >= FList.Count())
      return;
    const std::string &source = FList.Row(row).Caption;
    FWindow->ShowProgress(ProgressViewOf(info, FComponent.TaskCount(), source), source);
    emit ProgressShown(info.TaskIndex);
  };
  run.OnPreview = [this](const TPreviewInfo &info) {
    // The worker waits while this runs and reuses its picture afterwards:
    // keep a copy.
    if (info.Bitmap && info.Bitmap->Width() > 0 && info.Bitmap->Height() > 0)
      FPreviewPicture = *info.Bitmap;
  };
  run.OnRowDone = [this](const TRunRowResult &result) { RowDone(result); };
  run.OnAllDone = [this] { AllDone(); };
}

void TProgressRun::RowDone(const TRunRowResult &result) {
  // Rows that ended Converted or Problems count as converted; every other outcome skips the bar
  // update and the after-run actions.
  const bool converted = result.Outcome == TRowOutcome::Converted || result.Outcome == TRowOutcome::Problems;
  if (!converted)
    return;
  // TaskIndex counts from zero, so with 3 tasks the last one reports index 2 and 2 + 1 == 3. A
  // cancelled run sets FStopping, so it never opens the folder or shuts the computer down.
  if (FWindow)
    FWindow->ShowTaskFinished();
  // The last task of the run (by the tasks, not the ticked rows: a ticked
  // row left out at Start has no task and would keep this from happening).
  if (result.TaskIndex + 1 == FComponent.TaskCount() && !FStopping)
    AfterLastTask();
}

void TProgressRun::AfterLastTask() {
  if (!FWindow)
    return;
  // If no OutputLineText is provided, the folder is not opened even when the box is ticked.
  if (FWindow->OpenFolderAfter() && FServices.OutputLineText)
    OpenOutputFolder(FGlobal, FServices.OutputLineText(), *FServices.Opener);
  if (FWindow->ShutDownAfter()) {
    std::string error;
    // A failed power-off is kept in FPowerError and shown by Start after the window has closed.
    if (!FServices.Power->PowerOff(error))
      FPowerError = error;
  }
}

void TProgressRun::AllDone() {
  // Asked while the progress window is still up: right after it closes no
  // window of the program is active for a moment, the user's or not.
  FUserWasHere = FServices.UserIsHere();
  if (FWindow)
    FWindow->Finish();
}

void TProgressRun::Pause() {
  // Pausing is refused when there is no run, when the run is already paused, or while it is being
  // cancelled.
  if (!Running() || FPaused || FStopping)
    return;
  FRun->Pause();
  FPaused = true;
  if (FWindow)
    FWindow->SetPaused(true);
  emit StateChanged(true, true);
}

void TProgressRun::Resume() {
  if (!Running() || !FPaused || FStopping)
    return;
  FRun->Resume();
  FPaused = false;
  if (FWindow)
    FWindow->SetPaused(false);
  emit StateChanged(true, false);
}

void TProgressRun::Stop() {
  if (!Running() || FStopping)
    return;
  // FStopping is set first: it keeps RowDone from running the after-run actions and makes Pause
  // and Resume refuse. Stopping the timer freezes the picture.
  FStopping = true;
  if (FWindow) {
    FWindow->SetStopping();
    FWindow->Timer()->stop();
  }
  // Waits for every task; the run's end (all tasks reported) then closes
  // the window.
  FRun->Cancel();
  // If Cancel returns with the run already stopped, the window is closed here as well.
  if (!Running() && FWindow)
    FWindow->Finish();
}

void TProgressRun::SaveSnapshot() {
  // Nothing is saved before the first frame arrives. Both the full-size frame and the picture area
  // as rendered on screen are passed on, and any exception from saving becomes a warning.
  if (FPreviewPicture.Width() <= 0 || FPreviewPicture.Height() <= 0 || !FWindow)
    return;
  try {
    SaveSnapshots(FGlobal, FPreviewPicture, FWindow->PictureArea()->Snapshot());
  } catch (const std::exception &e) {
    Warn(e.what());
  }
}
