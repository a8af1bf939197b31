#pragma once
// TfrmTrim: the trim dialog. It plays the selected row's source in its own
// player, shows a seek bar and the trim bar with the in- and out-markers,
// and on Ok stores the chosen start and kept length in the row through the
// file list's trim edit (which also sets the "Trimmed Length" cell). The
// rules (marker pixels, seconds, the stored values) are TTrimRules'; the
// window shows them and forwards the mouse.
//
// Made once and kept: every showing opens the selected row's file again
// (selecting the first row when none is) and reloads the markers from its
// record, so a Cancel leaves nothing behind. When the file cannot be opened
// the dialog stays without a picture and Ok acts as Cancel; a file without
// a length (a still picture) leaves both bars disabled.
//
// A left press on the seek bar or on the trim bar is followed by a seek to
// the seek bar's position at the next left release anywhere in the program;
// the pressed flags stay set for 300 ms after it, so that the player's
// position reports do not move the seek bar back before the seek is done.
//
// Keyboard: on the trim bar the arrow keys move the start by a second (with
// Shift the end), Page Up and Page Down by ten; the picture follows. On the
// seek bar the keys move the position and the picture follows.
//
// Threads: window thread. The player's events arrive there through
// MainThread's queue (the Qt event loop drains it). Closing, for any
// reason, stops the player with waiting.

#include "TrimRules.h"
#include "player/PlayerTypes.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QKeyEvent;
class QMouseEvent;
class QPushButton;
class QAbstractButton;
class QPainter;
class QString;
class TFileListModel;
class TGlobalObject;
class TTrackBar2;
class TVideoWidget;
class VUDOdadud;

class TfrmTrim : public QDialog {
  Q_OBJECT
public:
  // list: the main window's file list (read for the selected row, written
  // on Ok). libFolder: where the player loads the media libraries from when
  // they are not loaded yet.
  TfrmTrim(TFileListModel &list, const TGlobalObject &global, std::string libFolder, QWidget *parent = nullptr);
  ~TfrmTrim() override;

  VUDOdadud &Player() { return *FPlayer; }
  const TTrimRules &Rules() const { return FRules; }
  // The row shown, -1 when none.
  int Row() const { return FRow; }

  // Ok: stores the selection in the row (nothing after a failed open).
  void accept() override;
  // Every way of closing ends here: the player stops (waiting) first.
  void done(int result) override;

protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void BuildControls();
  void OpenRow();
  void FileOpened(int64_t durationUs);
  void PositionReport(int64_t pts);
  void StateReport(TPlayState state);
  void ShowSelection();
  void ShowMove(const TTrimMove &move);
  void EnablePlayer(bool play, bool pause, bool stop);
  void SetDurationText(const QString &text);
  void ShowNote(const QString &text);
  void SetBarsEnabled(bool enabled);
  void SeekPressed(QMouseEvent *event);
  void SeekMoved(QMouseEvent *event);
  void TrimPressed(QMouseEvent *event);
  void TrimMoved(QMouseEvent *event);
  void LeftReleased();
  bool TrimKey(QKeyEvent *event);
  void SeekKey(QKeyEvent *event);
  void SeekSoon();
  void DrawSeekTrack(TTrackBar2 *bar, QPainter &p);
  void DrawSeekThumb(TTrackBar2 *bar, QPainter &p, int x, int y);
  void DrawTrim(TTrackBar2 *bar, QPainter &p, int x, int y);

  void CmdPlay();
  void CmdPause();
  void CmdStop();
  void CmdDefault();

  TFileListModel &FList;
  const TGlobalObject &FGlobal;
  std::string FLibFolder;
  TTrimRules FRules;
  int FRow = -1;
  std::string FSource;
  bool FPaused = false;
  bool FStopped = false;
  bool FSeekPressed = false;
  bool FTrimPressed = false;
  bool FFilterInstalled = false;
  bool FSyncing = false;      // the trim bar's positions are being set from the selection
  QTimer FReleaseTimer;       // clears the pressed flags after a release's seek
  QTimer FKeySeekTimer;       // seeks once the keys on a bar have paused
  bool FReleaseArmed = false; // a press on a bar waits for its release

  TVideoWidget *imgPreview = nullptr;
  TTrackBar2 *trcPreview = nullptr;
  TTrackBar2 *trcPosition = nullptr;
  QAbstractButton *imgbtnPlay = nullptr;
  QAbstractButton *imgbtnpause = nullptr;
  QAbstractButton *imgbtnStop = nullptr;
  QLineEdit *edtStart = nullptr;
  QLineEdit *edtTrimLength = nullptr;
  QLabel *lblTime = nullptr;
  QLabel *lblPTS = nullptr;
  QLabel *lblOf = nullptr;
  QLabel *lblNote = nullptr; // why the file shows no picture
  QPushButton *btnDefault = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

  // Declared last: destroyed first, while the video widget still exists.
  std::unique_ptr<VUDOdadud> FPlayer;
};
