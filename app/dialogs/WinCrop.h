#pragma once
// TfrmCrop: the modal crop dialog for one row of the file list. It plays the
// row's file with its own player (hook only: the player shows nothing, the
// dialog draws the pictures the hook hands over) and shows every picture
// twice: the source on the left with the crop rectangle (TRectTracker) over
// it, the cropped and effect-processed result on the right, drawn by the
// conversion's own renderer. Page "Effect" holds the brightness, contrast,
// saturation and exposure sliders, page "Crop" the four margin boxes (in
// preview pixels) and the zoom choice. Ok stores margins, zoom and effects
// through TFileListModel::SetCropAndEffects; Cancel and the close box store
// nothing; after a failed open Ok stores nothing either.
//
// The rules live in TCropEditor (CropRules.h); the dialog shows them and
// drives the player. Opening is one call: TfrmCrop(global, list, row,
// parent).exec(); the file opens when the dialog is first shown.
//
// Threads: window thread. The player's hook runs on its video thread and
// only copies the picture into a slot the 100 ms timer reads; closing stops
// the player with waiting before anything is freed.

#include "CropRules.h"
#include "FrameRender.h"

#include <QDialog>
#include <QImage>

#include <array>
#include <memory>
#include <mutex>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class TCropPictureView;
class TCropPlayerButton;
class TFileListModel;
class TGlobalObject;
class TRectTracker;
class TTrackBar2;
class VUDOdadud;

class TfrmCrop : public QDialog {
  Q_OBJECT
public:
  // row: the list row to edit (-1: the selected one; the first row is
  // selected when none is).
  TfrmCrop(TGlobalObject &global, TFileListModel &list, int row = -1, QWidget *parent = nullptr);
  ~TfrmCrop() override;

  const TCropEditor &Editor() const { return FEditor; }
  int Row() const { return FRow; }
  // The player (for tests): valid until the dialog closes.
  VUDOdadud *Player() const { return FPlayer.get(); }
  // True once a picture of the file has been drawn.
  bool HasPicture() const { return !FFrame.Empty(); }
  // What the two views show now (for tests and screenshots).
  QImage SourceImage() const { return FSourceImage; }
  QImage ResultImage() const { return FResultImage; }

  // Ok: stores (unless the file could not be opened) and closes.
  void accept() override;
  void done(int result) override;

protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct THookSlot; // the picture handed from the video thread

  void BuildControls();
  void OpenFile();
  void ShowEditor();
  void ShowMargins();
  void ShowEffects();
  void PlaceTracker();
  void TimerTick();
  void Shutdown();

  // Player events (window thread).
  void FileOpened(int64_t duration, int frameWidth, int frameHeight);
  void PositionChanged(int64_t pts);
  void StateChanged(int state);

  // Commands.
  void Play();
  void PauseClicked();
  void StopClicked();
  void CropReset();
  void EffectReset();
  void MuteClicked();
  void VolumeChanged();
  void SeekReleased();
  void SetSeekBar(int position);

  // Controls to the editor.
  void MarginTyped(TMarginSide side, QSpinBox *box);
  void TrackerDown(QMouseEvent *event);
  void TrackerMove(QMouseEvent *event);
  void TrackerUp(QMouseEvent *event);

  TGlobalObject &FGlobal;
  TFileListModel &FList;
  int FRow = -1;
  TCropEditor FEditor;
  std::unique_ptr<VUDOdadud> FPlayer;
  std::shared_ptr<THookSlot> FSlot;
  std::shared_ptr<bool> FAlive;
  TFrameRenderer FRenderer;
  TBitmap24 FFrame, FResult;
  QImage FSourceImage, FResultImage;
  bool FDirty = false;
  bool FShownOnce = false;
  bool FClosed = false;
  bool FStopped = true, FPaused = true;
  bool FFileOpen = false; // the player has the file (playing or paused)
  bool FSeekPressed = false, FSeekReleasing = false;
  bool FSettingBar = false;
  int64_t FDuration = 0;
  int FVideoWidth = 0, FVideoHeight = 0;
  TCropBox FPressBox;
  bool FMoving = false, FTrackerPressed = false;

  // Controls, named as the dialog's units call them.
  QWidget *FStage = nullptr; // the source view with the rectangle over it
  TCropPictureView *imgPreview = nullptr;
  TCropPictureView *imgOutput = nullptr;
  TRectTracker *RectTracker = nullptr;
  QTabWidget *pageEdit = nullptr;
  QSpinBox *spedUp = nullptr, *spedLeft = nullptr, *spedRight = nullptr, *spedDown = nullptr;
  QComboBox *cmbZoom = nullptr;
  QPushButton *btnCropReset = nullptr;
  QSlider *trcContrast = nullptr, *trcBrightness = nullptr, *trcSaturation = nullptr, *trcExposure = nullptr;
  QSpinBox *spedtContrast = nullptr, *spedtBrightness = nullptr, *spedtSaturation = nullptr, *spedtExposure = nullptr;
  QPushButton *btnEffectReset = nullptr;
  TCropPlayerButton *imgbtnPlay = nullptr, *imgbtnpause = nullptr, *imgbtnStop = nullptr, *imgbtnMute = nullptr;
  TTrackBar2 *trcPreview = nullptr;
  TTrackBar2 *trcVolume = nullptr;
  QLabel *lblTime = nullptr, *lblPTS = nullptr;
  QPushButton *btnDefault = nullptr, *btnOk = nullptr, *btnCancel = nullptr;
  QTimer *Timer1 = nullptr;
};
