#pragma once
// TPreviewPanel: the main window's preview of the selected list row. The
// video area (the player's frame sink), the position bar with the elapsed
// and total time, the previous, play, pause, stop, next, snapshot and mute
// buttons and the volume bar, laid out in 384 x 324 logical pixels (the
// window places it at 514, 134).
//
// The window owns the player and the list; the panel drives the player,
// follows its file-open, position and state events, and shows what the
// preview state (TPreviewState) enables. Volume and mute are kept in the
// settings file; the snapshot button saves the shown picture with the
// snapshot writer and opens the snapshot folder.
//
// Dragging the position bar seeks when the button is released; position
// reports leave the thumb alone until 300 ms after that seek (a timer, the
// window thread never sleeps). Keys and accessibility tools that move the
// bar seek at once.
//
// Threads: window thread. The player's events arrive there through
// MainThread's queue. Destroy the panel before the player: it stops the
// player (waiting) and detaches its handlers.

#include "PreviewPlayback.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class TDesktopOpener;
class TFileListModel;
class TGlobalObject;
class TTrackBar2;
class TUiPrompts;
class TVideoWidget;
class VUDOdadud;

class TPreviewPanel : public QWidget {
  Q_OBJECT
public:
  // What the panel asks of the window around it; empty members do nothing.
  struct THost {
    // Makes sure the player's libraries are loaded; false when they cannot
    // be (the host has logged why).
    std::function<bool()> LoadLibraries;
    // A line for the window's hidden log.
    std::function<void(const QString &line)> Log;
    // Play found the list empty: ask for files (FilesAdded plays them).
    std::function<void()> AddFiles;
    // The panel changed the list's selected row: the list view follows.
    std::function<void()> SelectionMoved;
  };

  TPreviewPanel(VUDOdadud &player, TGlobalObject &global, TFileListModel &list, TUiPrompts &prompts,
                TDesktopOpener &opener, QWidget *parent = nullptr);
  ~TPreviewPanel() override;

  void SetHost(THost host) { FHost = std::move(host); }

  const TPreviewState &State() const { return FState; }
  TVideoWidget *Video() const { return FVideo; }
  TTrackBar2 *PositionBar() const { return trcPosition; }
  TTrackBar2 *VolumeBar() const { return trcVolume; }

  // Design sizes: the video area and the thumb pictures.
  static constexpr int kVideoWidth = 370;
  static constexpr int kVideoHeight = 240;
  static constexpr int kPositionThumbWidth = 7;
  static constexpr int kVolumeThumbWidth = 11;

public slots:
  // Play: resumes a paused file, else opens the selected row (the first
  // row when none is selected; asks for files when the list is empty).
  void Play();
  // Opens the selected row, even while another file is paused (a double
  // click on a row, previous, next).
  void PlaySelected();
  void Pause();
  void Stop();
  void Previous();
  void Next();
  void Snapshot();
  void SetMuted(bool muted);
  // Previous / next enabling for the list's selected row.
  void UpdateNeighbours();
  // Rows were added: plays the first of them when Play asked for them.
  void FilesAdded();
  // Volume and mute from the settings file (another window may have
  // changed them).
  void ReloadAudioSettings();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void BuildControls();
  void PlayOrResume();
  void OpenSelected();
  void ShowState();
  void ShowPosition();
  void Log(const QString &line);
  void FileOpened(int64_t duration, int frameWidth, int frameHeight, int &screenWidth, int &screenHeight);
  void PositionReport(int64_t pts);
  void EndOfFile();
  void PositionChanged();
  void SeekTo(int64_t position);
  void VolumeChanged();

  VUDOdadud &FPlayer;
  TGlobalObject &FGlobal;
  TFileListModel &FList;
  TUiPrompts &FPrompts;
  TDesktopOpener &FOpener;
  THost FHost;

  TPreviewState FState;
  bool FPlayAfterAdding = false;
  bool FShowingState = false; // the bar is being set from the state
  QTimer FDragEnd;            // clears the drag flag after a seek
  QTimer FSeekRetry;          // a seek waiting for the one under way
  int64_t FSeekTarget = 0;
  int FSeekTries = 0;

  TVideoWidget *FVideo = nullptr;
  TTrackBar2 *trcPosition = nullptr;
  TTrackBar2 *trcVolume = nullptr;
  QLabel *lblElapsed = nullptr;
  QLabel *lblTotal = nullptr;
  QAbstractButton *imgbtnPrevious = nullptr;
  QAbstractButton *imgbtnPlay = nullptr;
  QAbstractButton *imgbtnPause = nullptr;
  QAbstractButton *imgbtnStop = nullptr;
  QAbstractButton *imgbtnNext = nullptr;
  QAbstractButton *imgbtnSnapshot = nullptr;
  QAbstractButton *imgbtnMute = nullptr;
};
