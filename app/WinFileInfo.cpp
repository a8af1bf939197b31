/*
 * Lays out a fixed-size dialog of read-only fields for one media file and fills them on each show
 * from facts that its own component probes. The constructor only builds widgets. showEvent first
 * blanks every field, then probes the stored path if there is one and writes the result through
 * ShowFacts. hideEvent clears the component's tasks. Group heights and field positions are
 * computed from a 25 px row pitch, so each group's size follows its row count.
 */
#include "WinFileInfo.h"

#include "component/FFmpegVCL.h"
#include "ui/DialogSkin.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Vertical distance between field rows; a group of n rows is 20 + n × 25 + 6 px tall.
constexpr int kRowPitch = 25;

// Captions are 104 px wide, which is why fields start at x 116 (12 + 104).
QLabel *Caption(const QString &text, int x, int y, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setGeometry(x, y, 104, 22);
  return l;
}

// A read-only field with its caption on row `row` of a group.
QLineEdit *Field(const QString &caption, const QString &name, const char *objectName, int row, QGroupBox *group) {
  // Example: row 2 gives y = 20 + 25 × 2 = 70 inside the group.
  const int y = 20 + kRowPitch * row;
  QLabel *label = Caption(caption, 12, y, group);
  auto *e = new QLineEdit(group);
  e->setObjectName(QString::fromLatin1(objectName));
  e->setAccessibleName(name);
  e->setReadOnly(true);
  // The width depends on group->width(), so the group's geometry must be set before any Field
  // call; in a 396 px group a field is 396 − 116 − 12 = 268 px wide.
  e->setGeometry(116, y, group->width() - 116 - 12, 22);
  // The buddy link lets the caption's mnemonic move focus to the field.
  label->setBuddy(e);
  return e;
}

} // namespace

TfrmFileInfo::TfrmFileInfo(const std::string &sourcePath, QWidget *parent)
    : QDialog(parent), FComponent(std::make_unique<TFFmpegVCL>()), FPath(sourcePath) {
  setObjectName(QStringLiteral("frmFileInfo"));
  setWindowTitle(QStringLiteral("File information"));
  setFixedSize(420, 460);
  setStyleSheet(skin::DialogStyleSheet());

  Caption(QStringLiteral("File Name:"), 16, 10, this);
  lblFileName = new QLabel(this);
  lblFileName->setObjectName(QStringLiteral("lblFileName"));
  lblFileName->setAccessibleName(QStringLiteral("File Name"));
  lblFileName->setGeometry(118, 10, 290, 22);
  Caption(QStringLiteral("Duration:"), 16, 32, this);
  lblDuration = new QLabel(this);
  lblDuration->setObjectName(QStringLiteral("lblDuration"));
  lblDuration->setAccessibleName(QStringLiteral("Duration"));
  lblDuration->setGeometry(118, 32, 290, 22);

  grpVideo = new QGroupBox(QStringLiteral("Video "), this);
  grpVideo->setObjectName(QStringLiteral("grpVideo"));
  grpVideo->setAccessibleName(QStringLiteral("Video"));
  // Eight rows: 20 + 8 × 25 + 6 = 226 px tall, so bottom() is 58 + 226 − 1 = 283.
  grpVideo->setGeometry(12, 58, 396, 20 + 8 * kRowPitch + 6);
  edtVideoFormat = Field(QStringLiteral("Format:"), QStringLiteral("Video Format"), "edtVideoFormat", 0, grpVideo);
  edtResolution = Field(QStringLiteral("Resloution:"), QStringLiteral("Resolution"), "edtResolution", 1, grpVideo);
  edtVideoBitRate =
      Field(QStringLiteral("Bit Rate:"), QStringLiteral("Video Bit Rate"), "edtVideoBitRate", 2, grpVideo);
  edtFrameRate = Field(QStringLiteral("Frame Rate:"), QStringLiteral("Frame Rate"), "edtFrameRate", 3, grpVideo);
  edtTotalFrame = Field(QStringLiteral("Total Frame:"), QStringLiteral("Total Frame"), "edtTotalFrame", 4, grpVideo);
  edtRotation = Field(QStringLiteral("Rotation:"), QStringLiteral("Rotation"), "edtRotation", 5, grpVideo);
  edtColour = Field(QStringLiteral("Colour:"), QStringLiteral("Colour"), "edtColour", 6, grpVideo);
  edtDynamicRange =
      Field(QStringLiteral("Dynamic Range:"), QStringLiteral("Dynamic Range"), "edtDynamicRange", 7, grpVideo);

  grpAudio = new QGroupBox(QStringLiteral("Audio"), this);
  grpAudio->setObjectName(QStringLiteral("grpAudio"));
  grpAudio->setAccessibleName(QStringLiteral("Audio"));
  // Placed 8 px under the video group: it starts at 291 and is 20 + 4 × 25 + 6 = 126 px tall, with
  // bottom() at 416.
  grpAudio->setGeometry(12, grpVideo->geometry().bottom() + 8, 396, 20 + 4 * kRowPitch + 6);
  edtAudioFormat = Field(QStringLiteral("Format:"), QStringLiteral("Audio Format"), "edtAudioFormat", 0, grpAudio);
  edtAudioBitRate =
      Field(QStringLiteral("Bit Rate:"), QStringLiteral("Audio Bit Rate"), "edtAudioBitRate", 1, grpAudio);
  edtSampleRate = Field(QStringLiteral("Sample Rate:"), QStringLiteral("Sample Rate"), "edtSampleRate", 2, grpAudio);
  edtChannel = Field(QStringLiteral("Channel:"), QStringLiteral("Channel"), "edtChannel", 3, grpAudio);

  // Works out to 424, so the 26 px note and the 28 px Ok button end inside the 460 px window.
  const int bottom = grpAudio->geometry().bottom() + 8;
  lblNote = new QLabel(this);
  lblNote->setObjectName(QStringLiteral("lblNote"));
  // A dynamic property that style sheet selectors can match on.
  lblNote->setProperty("note", true);
  lblNote->setAccessibleName(QStringLiteral("Note"));
  lblNote->setGeometry(16, bottom, 296, 26);
  lblNote->setWordWrap(true);
  btnOk = new QPushButton(QStringLiteral("&Ok"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setAccessibleName(QStringLiteral("Ok"));
  btnOk->setGeometry(324, bottom, 84, 28);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here, where TFFmpegVCL's header is included, because the unique_ptr member needs the
// complete type to delete it.
TfrmFileInfo::~TfrmFileInfo() = default;

void TfrmFileInfo::showEvent(QShowEvent *event) {
  ShowFacts({}); // nothing of an earlier file stays, whatever follows
  // With no path the window stays blank. Otherwise the file is probed again on every show, so a
  // kept dialog picks up a path set with SetSourceFile.
  if (!FPath.empty())
    ShowFacts(FileInfoFacts(FPath, ReadFileInfoProbe(*FComponent, FPath)));
  QDialog::showEvent(event);
}

void TfrmFileInfo::hideEvent(QHideEvent *event) {
  // Runs on every hide, however the dialog was closed.
  FComponent->ClearTasks();
  QDialog::hideEvent(event);
}

void TfrmFileInfo::ShowFacts(const TFileInfoFacts &f) {
  auto q = [](const std::string &text) { return QString::fromStdString(text); };
  // The value labels carry their caption in the name screen readers read.
  auto name = [](const QString &caption, const QString &value) {
    // Example: caption "Duration" with value "00:01:30" gives "Duration: 00:01:30"; an empty value
    // leaves only the caption.
    return value.isEmpty() ? caption : caption + QStringLiteral(": ") + value;
  };
  lblFileName->setText(q(f.FileName));
  // The visible text is the facts' file name, while the accessible name and tooltip carry the full
  // FPath; when the facts have no file name, neither mentions the path.
  lblFileName->setAccessibleName(name(QStringLiteral("File Name"), q(f.FileName.empty() ? "" : FPath)));
  lblFileName->setToolTip(f.FileName.empty() ? QString() : q(FPath));
  lblDuration->setText(q(f.Duration));
  lblDuration->setAccessibleName(name(QStringLiteral("Duration"), lblDuration->text()));
  // Pairs each of the twelve fields with its text so one loop sets them all; a field left out of
  // this table would keep the previous file's text.
  const std::pair<QLineEdit *, const std::string *> fields[] = {{edtVideoFormat, &f.VideoFormat},
                                                                {edtResolution, &f.Resolution},
                                                                {edtVideoBitRate, &f.VideoBitRate},
                                                                {edtFrameRate, &f.FrameRate},
                                                                {edtTotalFrame, &f.TotalFrame},
                                                                {edtRotation, &f.Rotation},
                                                                {edtColour, &f.Colour},
                                                                {edtDynamicRange, &f.DynamicRange},
                                                                {edtAudioFormat, &f.AudioFormat},
                                                                {edtAudioBitRate, &f.AudioBitRate},
                                                                {edtSampleRate, &f.SampleRate},
                                                                {edtChannel, &f.Channel}};
  for (const auto &[edit, text] : fields) {
    edit->setText(q(*text));
    // Scrolls back to the start so long values show their beginning rather than their end.
    edit->setCursorPosition(0);
    edit->setToolTip(edit->text()); // the whole text when the field is too narrow for it
  }
  lblNote->setText(q(f.Note));
  lblNote->setAccessibleName(name(QStringLiteral("Note"), lblNote->text()));
}
