#pragma once
// TfrmFileInfo: the file information window. It shows the media facts of
// the selected row's source file: name, duration, container format, the
// first video stream's size, bit rate, frame rate, frame count, display
// rotation and colour description, and the first audio stream's format,
// bit rate, sample rate and channels. The texts are the core's
// (FileInfoFacts.h); the window owns its own conversion component, used
// only to probe the file, and clears that component's tasks whenever it
// closes.
//
// Every field is set for each file shown, so a file without video leaves
// them all empty (with the reason below them) instead of showing the
// previous file's facts.
//
// Open it with one call: TfrmFileInfo(path, parent).exec(), or keep one,
// SetSourceFile and exec() it again (it probes on every show).
//
// Threads: window thread.

#include "FileInfoFacts.h"

#include <QDialog>

#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TFFmpegVCL;

class TfrmFileInfo : public QDialog {
  Q_OBJECT
public:
  // sourcePath: the selected row's source file; empty when the list has no
  // rows (the window then shows nothing).
  explicit TfrmFileInfo(const std::string &sourcePath = {}, QWidget *parent = nullptr);
  ~TfrmFileInfo() override;

  void SetSourceFile(const std::string &sourcePath) { FPath = sourcePath; }
  // The window's own component (tests look at its tasks).
  TFFmpegVCL &Component() { return *FComponent; }

protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  void ShowFacts(const TFileInfoFacts &facts);

  std::unique_ptr<TFFmpegVCL> FComponent;
  std::string FPath;

  QLabel *lblFileName = nullptr;
  QLabel *lblDuration = nullptr;
  QGroupBox *grpVideo = nullptr;
  QLineEdit *edtVideoFormat = nullptr;
  QLineEdit *edtResolution = nullptr;
  QLineEdit *edtVideoBitRate = nullptr;
  QLineEdit *edtFrameRate = nullptr;
  QLineEdit *edtTotalFrame = nullptr;
  QLineEdit *edtRotation = nullptr;
  QLineEdit *edtColour = nullptr;
  QLineEdit *edtDynamicRange = nullptr;
  QGroupBox *grpAudio = nullptr;
  QLineEdit *edtAudioFormat = nullptr;
  QLineEdit *edtAudioBitRate = nullptr;
  QLineEdit *edtSampleRate = nullptr;
  QLineEdit *edtChannel = nullptr;
  QLabel *lblNote = nullptr;
  QPushButton *btnOk = nullptr;
};
