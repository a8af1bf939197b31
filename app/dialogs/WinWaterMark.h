#pragma once
// TfrmWaterMark: the modal watermark dialog of one row of the file list. The
// row's file plays in the dialog with the dialog's own player; every picture
// is shown in a layered view where each watermark is a layer the user can
// select, drag and resize, and the row's crop area is outlined. The list
// holds the watermarks in drawing order (Add Text, Add Image, Delete, Up,
// Down); the controls edit the selected one's text, font, colours,
// background, opacity, position and period. Ok writes the list into the
// row (TFileListModel::SetWatermarks); Cancel and closing leave the row as
// it was.
//
// The rules live in TWatermarkList (WatermarkRules.h); this window shows
// them and forwards what the user does. Text layers are measured and drawn
// with the conversion's own font and metrics (WatermarkTextQt.h), so a
// layer lands on the same pixels in the converted file.
//
// Opening it is one call: TfrmWaterMark(...).exec(). The dialog works on
// the list's selected row (the first row, selected now, when none is).
//
// Threads: window thread, except the player's hook, which runs on the
// player's video thread: it only copies the picture under a lock and asks
// the window thread to show it (the latest picture wins). Closing switches
// the hook off, waiting for a call in progress, and stops the player with
// waiting before anything is freed.

#include "WatermarkRules.h"

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;
class TDesktopOpener;
class TFileListModel;
class TGlobalObject;
class TLayerView;
class TTrackBar2;
class TUiPrompts;
class VUDOdadud;

// The online help page about watermarks (Help).
inline constexpr const char *WATERMARK_HELP_ADDRESS = "https://vantic.example.org/help/watermark";

class TfrmWaterMark : public QDialog {
  Q_OBJECT
public:
  // The dialog borrows the global object, the list, the prompts and the
  // opener; all must outlive it.
  TfrmWaterMark(TGlobalObject &global, TFileListModel &list, TUiPrompts &prompts, TDesktopOpener &opener,
                QWidget *parent = nullptr);
  ~TfrmWaterMark() override;

  // ---- for the main window and tests ----
  // The list row being edited, -1 when the list is empty.
  int Row() const { return FRow; }
  // True once the row's file opened (Ok stores only then).
  bool FileOpened() const { return FOpened; }
  const TWatermarkList &Watermarks() const { return FWm; }
  TLayerView *View() const { return ImgView; }
  VUDOdadud &Player() { return *FPlayer; }
  // Pictures the hook handed over and the window showed.
  int64_t FramesShown() const { return FFramesShown; }
  // Shows one picture of the file at pts (microseconds from the file's
  // start): labels, seek bar, the layers of the rows whose period holds,
  // the crop outline. The hook's pictures arrive here.
  void ShowFrame(const QImage &picture, int64_t pts);

  // ---- commands (buttons of the same name) ----
  void AddText();
  void AddImage();
  void DeleteRow();
  void MoveUp();
  void MoveDown();
  void Play();
  void Pause();
  void accept() override; // Ok
  void reject() override; // Cancel, the close box, Escape

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct THookGate;

  void BuildControls();
  void OpenFile();
  void FileOpened(int64_t duration, int frameWidth, int frameHeight);
  void EndOfFile();
  void TakePendingFrame();
  void Shutdown();

  // Layers and rows.
  QImage TextPicture(const TWmRec &wm) const;
  TWmFont ChosenFont() const;
  void BuildLoadedLayer(int row);
  void RebuildTextLayer();
  void ReloadRows();
  void SelectRow(int row);
  void ShowSelection();
  void UpdateEnabling();
  void LayerMoved(int layer, const QRectF &rect);
  void ApplyLayerOrder();
  void StoreTextChoice(const std::function<void(TWmRec &)> &change);
  void OpenRowEditor(int row);
  void SetPeriodTexts();
  int ColourItem(QComboBox *box, TColorRef colour);

  TGlobalObject &FGlobal;
  TFileListModel &FList;
  TUiPrompts &FPrompts;
  TDesktopOpener &FOpener;
  std::unique_ptr<VUDOdadud> FPlayer;
  std::shared_ptr<THookGate> FGate;

  TWatermarkList FWm;
  int FRow = -1;
  bool FStarted = false;
  bool FOpened = false;
  bool FFrameCopy = false; // pictures are shown (off after the end of the file)
  bool FSeekDragging = false;
  bool FLoading = false; // controls are being set from a row
  bool FClosed = false;
  int64_t FDuration = 0;
  int64_t FFramesShown = 0;
  QSize FFrameSize;

  // Controls, named as the dialog's units call them.
  QLabel *lblTitle = nullptr;
  QToolButton *btnClose = nullptr;
  TLayerView *ImgView = nullptr;
  QToolButton *imgbtnPlay = nullptr;
  QToolButton *imgbtnpause = nullptr;
  TTrackBar2 *trcPreview = nullptr;
  QLabel *lblTime = nullptr;
  QLabel *lblPTS = nullptr;
  QLabel *lblPeriod = nullptr;
  TTrackBar2 *trcRange = nullptr;
  QLabel *lblStart = nullptr;
  QLineEdit *edtStart = nullptr;
  QToolButton *btnStartUp1 = nullptr;
  QToolButton *btnStartUpStartDown = nullptr;
  QLabel *lblEnd = nullptr;
  QLineEdit *edtEnd = nullptr;
  QToolButton *btnStartUpEndUp = nullptr;
  QToolButton *btnStartUpEndDown = nullptr;
  QListWidget *lsbox = nullptr;
  QLineEdit *edt1 = nullptr;
  QPushButton *btnAddText = nullptr;
  QPushButton *btnAddImage = nullptr;
  QPushButton *btnDelete = nullptr;
  QPushButton *btnUp = nullptr;
  QPushButton *btnDown = nullptr;
  QLabel *lblHoriz = nullptr;
  QSlider *trcTextHoriz = nullptr;
  QLineEdit *edtTextHoriz = nullptr;
  QLabel *lblVert = nullptr;
  QSlider *trcTextVert = nullptr;
  QLineEdit *edtTextVert = nullptr;
  QLabel *lblTran = nullptr;
  QSlider *trcTextTran = nullptr;
  QLineEdit *edtTextTran = nullptr;
  QLabel *lblFont = nullptr;
  QComboBox *suiFontCmb = nullptr;
  QLabel *lblFontSize = nullptr;
  QComboBox *suiFontSizeCmb = nullptr;
  QLabel *lblFontColour = nullptr;
  QComboBox *suiColorBoxcmb = nullptr;
  QLabel *lblFontStyle = nullptr;
  QCheckBox *suiChkBold = nullptr;
  QCheckBox *suiChkItalic = nullptr;
  QCheckBox *suiChkUnderline = nullptr;
  QCheckBox *suiChkStrikeOut = nullptr;
  QWidget *grpBackground = nullptr;
  QButtonGroup *rgBackground = nullptr;
  QRadioButton *rb1 = nullptr;
  QRadioButton *rb2 = nullptr;
  QComboBox *suiColorBoxbackground = nullptr;
  QPushButton *btnHelp = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;
};
