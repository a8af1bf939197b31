#pragma once
// TfrmSettings: the modal format settings dialog. The user picks the output
// format in its own format picker (a read-only text line, a drop button and a
// two-level list of categories and formats) and edits that format's video
// and audio parameters; Default selects the format's factory choices, Ok
// stores them, Cancel and the close box store nothing.
//
// The dialog is a view on a TFormatSettingsModel (FormatSettings.h): the
// model fills the boxes from the format definition file and the settings
// file, owns the key filter, the checks on leaving a box and the ordered
// write of Ok; the dialog forwards what the user does and shows the model's
// state and messages. Every showing rebuilds everything from the two files.
//
// Opening it is one call: TfrmSettings(global, parent).exec() returns
// QDialog::Accepted after Ok, when the caller rebuilds its own format picker
// from settings/FormatName.
//
// Threads: window thread only. The dialog borrows the global object, which
// must outlive it.

#include "FormatSettings.h"

#include <QDialog>

#include <array>
#include <functional>

class QComboBox;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class TGlobalObject;

class TfrmSettings : public QDialog {
  Q_OBJECT
public:
  explicit TfrmSettings(TGlobalObject &global, QWidget *parent = nullptr);
  ~TfrmSettings() override;

  // Shows a message with its caption and an Ok button and returns when it is
  // closed. Default: a QMessageBox; tests record instead.
  std::function<void(const QString &caption, const QString &text)> OnMessage;
  // The warning beep of a refused key. Default: QApplication::beep().
  std::function<void()> OnBeep;

  const TFormatSettingsModel &Model() const { return FModel; }

  // Ok (the button and Enter): runs the checks of the boxes as leaving them
  // does, stores and closes. When the settings file cannot be written the
  // dialog says so and stays open.
  void accept() override;

protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QComboBox *Box(TParamBox box) const { return FBoxes[static_cast<size_t>(box)]; }
  void BuildControls();
  void LoadFromFiles();
  void ShowBox(TParamBox box);
  void ShowChoices();
  void GatherChoices();
  void RunLeaveCheck(TParamBox box);
  bool FilterKeyEvent(TParamBox box, QKeyEvent *event);
  void Message(const QString &caption, const QString &text);

  // The picker.
  void TogglePicker();
  void HidePicker();
  void FillPickerList();
  void PlacePickerList();
  void PickerPress(const QPoint &pos, bool doubleClick);
  void PickerActivate(int row);
  void ChooseFormatRow(int row);

  TGlobalObject &FGlobal;
  TFormatSettingsModel FModel;
  bool FChecking = false;           // a leave check (and its message) is running
  QObject *FPressWatcher = nullptr; // closes the picker on presses elsewhere

  QLabel *lblFormat = nullptr;
  QLineEdit *edt1 = nullptr;
  QToolButton *imgbtn1 = nullptr;
  QListWidget *lst1 = nullptr;
  QGroupBox *grpVideo = nullptr;
  QGroupBox *grpAudio = nullptr;
  QComboBox *cmbZoom = nullptr;
  QPushButton *btnDefault = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;
  std::array<QComboBox *, PARAM_BOX_COUNT> FBoxes{};
};
