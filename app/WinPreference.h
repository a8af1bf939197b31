#pragma once
// TfrmPreference: the Preferences dialog. It edits the snapshot settings
// (folder, sizes, picture formats, JPEG quality) and the conversion
// worker's priority: the settings file is read each time the dialog shows,
// written on Ok, and left alone on Cancel, except that a folder chosen with
// Browse is stored at once. The rules are the core's (Preferences.h); the
// dialog shows them and forwards the user's changes.
//
// Open it with one call: TfrmPreference(global, prompts, opener,
// parent).exec(), or keep one and exec() it again (it reads the file on
// every show). Browse asks the prompts' folder browser; Open shows the
// folder through the desktop opener.
//
// Threads: window thread.

#include "Preferences.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class TDesktopOpener;
class TGlobalObject;
class TUiPrompts;

class TfrmPreference : public QDialog {
  Q_OBJECT
public:
  TfrmPreference(const TGlobalObject &global, TUiPrompts &prompts, TDesktopOpener &opener, QWidget *parent = nullptr);

protected:
  void showEvent(QShowEvent *event) override;

private:
  // Puts the values into the controls (no change handlers run).
  void Show(const TPreferences &p);
  void BoxClicked(TSnapshotBox box, QCheckBox *check);
  // The quality controls follow the JPG box.
  void EnableQuality(bool on);
  void Browse();
  void OpenSnapshotFolder();
  void Ok();
  void Warn(const std::string &text);

  const TGlobalObject &FGlobal;
  TUiPrompts &FPrompts;
  TDesktopOpener &FOpener;
  TPreferences FPrefs; // what the controls show

  QGroupBox *grpSnapshot = nullptr;
  QLabel *lblFolder = nullptr;
  QLineEdit *edtFolder = nullptr;
  QPushButton *btnBrowse = nullptr;
  QPushButton *btnOpen = nullptr;
  QGroupBox *grpSize = nullptr;
  QCheckBox *ckFullSize = nullptr;
  QCheckBox *ckSmallSize = nullptr;
  QGroupBox *grpFormat = nullptr;
  QCheckBox *ckBmp = nullptr;
  QCheckBox *ckJpg = nullptr;
  QLabel *lblQuality = nullptr;
  QSlider *trcQuality = nullptr;
  QSpinBox *edtQuality = nullptr;
  QLabel *lblQualityHint = nullptr;
  QGroupBox *grpPriority = nullptr;
  QButtonGroup *rgPriority = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;
  QPushButton *btnDefault = nullptr;
};
