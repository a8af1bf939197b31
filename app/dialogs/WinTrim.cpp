/*
 * Trim dialog: it plays the file list's selected row in a video widget and lets the user pick a
 * start and an end on a two-marker trim bar, with a seek bar under the picture. Each showing runs
 * OpenRow, which resets every control and the rules object FRules, then opens the row; the
 * player's callbacks FileOpened, PositionReport and StateReport feed FRules and the bars. Presses,
 * drags and keys on the trim bar go through FRules, and the seek bar follows the moved edge. A
 * left release, seen by an application-wide event filter, sends one seek, and a 300 ms timer then
 * lets position reports move the seek bar again. Ok writes FRules' result into the row only when
 * the rules are valid, and every close goes through done, which stops the timers, the filter and
 * the player.
 */
#include "WinTrim.h"

#include "AppSettings.h"
#include "FileList.h"
#include "GlobalUnit.h"
#include "Tracker2.h"
#include "VideoWidget.h"
#include "core/FFUtils.h"
#include "player/FFPlay.h"
#include "ui/DialogSkin.h"
#include "ui/PlayerGlyphs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

// The trim bar's place and the marker pictures' sizes (their widths enter
// the rules).
constexpr QRect kTrimBar(32, 473, 838, 20);
constexpr int kMarkerWidth = 12, kMarkerHeight = 16;
// Thumb extents the bars are given: the thumb top Y they report is
// height / 2 - size / 2.
constexpr int kTrimThumbSize = 8, kSeekThumbSize = 12;
// The seek bar's thumb picture.
constexpr int kSeekKnobWidth = 10, kSeekKnobHeight = 20;

// kStrip is the bars' background and the idle button face, kRange the selected span, enabled
// marker outlines and focus ring, kPlayed the played part of the seek groove and a pressed button,
// kRest the unplayed part, and kDisabled the fill of disabled pictures.
const QColor kStrip(32, 75, 139);
const QColor kRange(255, 153, 0);
const QColor kPlayed(118, 152, 202);
const QColor kRest(36, 75, 123);
const QColor kKnob(0xF4, 0xF7, 0xFC);
const QColor kKnobEdge(0x1C, 0x3A, 0x63);
const QColor kDisabled(0xA8, 0xB4, 0xC8);

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// A marker picture: a post at the edge that meets the range (the in-marker's
// right edge, the out-marker's left) with a grip below it pointing away from
// the range.
void PaintMarker(QPainter &p, int x, int y, bool in, bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.translate(x, y);
  // The path below is the in-marker. For the out-marker, translating by the width and scaling x by
  // -1 maps x to 12 - x, so the post at x 8 to 11.5 lands at 0.5 to 4, on the left edge that meets
  // the range.
  if (!in) {
    p.translate(kMarkerWidth, 0);
    p.scale(-1, 1);
  }
  // Half-pixel coordinates put the 1-pixel antialiased outline on pixel centres. The post runs the
  // full 16 rows, and from y 7 a slope widens it into the grip along the bottom.
  QPainterPath shape;
  shape.moveTo(8, 0.5);
  shape.lineTo(11.5, 0.5);
  shape.lineTo(11.5, kMarkerHeight - 0.5);
  shape.lineTo(0.5, kMarkerHeight - 0.5);
  shape.lineTo(0.5, kMarkerHeight - 3.5);
  shape.lineTo(8, 7);
  shape.closeSubpath();
  p.fillPath(shape, enabled ? QColor(Qt::white) : kDisabled);
  // Disabled markers are outlined in the strip colour, so only their grey fill stands out.
  p.setPen(QPen(enabled ? kRange : kStrip, 1));
  p.drawPath(shape);
  p.restore();
}

// The seek bar's knob.
void PaintKnob(QPainter &p, int x, int y, bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // Insetting by half a pixel and shrinking by one keeps the 1-pixel edge inside the 10 by 20
  // picture. The three grip lines sit at y + 7.5, 9.5 and 11.5.
  const QRectF r(x + 0.5, y + 0.5, kSeekKnobWidth - 1, kSeekKnobHeight - 1);
  p.setPen(QPen(kKnobEdge, 1));
  p.setBrush(enabled ? kKnob : kDisabled);
  p.drawRoundedRect(r, 3, 3);
  p.setPen(QPen(enabled ? kRest : kKnobEdge, 1));
  for (int i = 0; i < 3; ++i)
    p.drawLine(QPointF(x + 3, y + 7.5 + 2 * i), QPointF(x + kSeekKnobWidth - 3, y + 7.5 + 2 * i));
  p.restore();
}

// The seek bar's track picture: a rounded groove the width of the bar.
void PaintSeekTrack(QPainter &p, int x, int y, int width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(0x12, 0x2A, 0x4E), 1));
  p.setBrush(kRest);
  p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, width - 2.0, 15.0), 4, 4);
  p.restore();
}

// A picture button of the player row: play, pause or stop.
class TPlayerButton : public QAbstractButton {
public:
  using TGlyph = TPlayerGlyph;
  // The name serves as both the screen reader name and the tooltip. WA_Hover makes entering and
  // leaving repaint the button, which paintEvent needs for underMouse.
  TPlayerButton(TGlyph glyph, const QString &name, QWidget *parent) : QAbstractButton(parent), FGlyph(glyph) {
    setAccessibleName(name);
    setToolTip(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool on = isEnabled();
    const bool hot = on && (underMouse() || isDown());
    // Checked in order: disabled grey, then pressed kPlayed, then the hover shade, then the idle
    // kStrip. isDown is tested before hot, although hot also covers it.
    const QColor face = !on ? QColor(0xC6, 0xD0, 0xDE) : isDown() ? kPlayed : hot ? QColor(0x2C, 0x58, 0x91) : kStrip;
    p.setPen(QPen(on ? kKnobEdge : kDisabled, 1));
    p.setBrush(face);
    p.drawEllipse(r);
    if (hasFocus()) {
      p.setPen(QPen(kRange, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    const QColor ink = on ? QColor(Qt::white) : QColor(0xF2, 0xF4, 0xF8);
    // The glyph box is 44% of the ring, centred in it. For the 32-pixel buttons the ring is 30
    // wide, so the box is 13.2 square.
    const qreal s = r.width() * 0.44;
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    PaintPlayerGlyph(p, FGlyph, box, ink, face, on);
  }
  QSize sizeHint() const override { return {32, 32}; }

private:
  TGlyph FGlyph;
};

QLabel *Caption(const QString &text, const QRect &geometry, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setGeometry(geometry);
  return l;
}

QPushButton *Button(const QString &caption, const QString &name, const char *objectName, const QRect &geometry,
                    QWidget *parent) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(objectName));
  b->setAccessibleName(name);
  b->setGeometry(geometry);
  return b;
}

} // namespace

// FRules is given the trim bar's width, 838, and the 12-pixel marker width for both ends; it turns
// pixels into seconds for the press, drag and marker code below.
TfrmTrim::TfrmTrim(TFileListModel &list, const TGlobalObject &global, std::string libFolder, QWidget *parent)
    : QDialog(parent), FList(list), FGlobal(global), FLibFolder(std::move(libFolder)),
      FRules(TTrimBarGeometry{kTrimBar.width(), kMarkerWidth, kMarkerWidth}), FPlayer(std::make_unique<VUDOdadud>()) {
  setObjectName(QStringLiteral("frmTrim"));
  setWindowTitle(QStringLiteral("Trim"));
  setFixedSize(900, 590);
  setStyleSheet(skin::DialogStyleSheet());
  BuildControls();

  // Clears the pressed flags 300 ms after a release seek. Until then PositionReport leaves the
  // seek bar alone, so a report from before the seek cannot pull it back.
  FReleaseTimer.setSingleShot(true);
  FReleaseTimer.setInterval(300);
  connect(&FReleaseTimer, &QTimer::timeout, this, [this] { FSeekPressed = FTrimPressed = false; });
  // Single-shot and restarted by every key, so the seek goes 150 ms after the last key. It then
  // arms the release timer as a mouse release does.
  FKeySeekTimer.setSingleShot(true);
  FKeySeekTimer.setInterval(150);
  connect(&FKeySeekTimer, &QTimer::timeout, this, [this] {
    FPlayer->Seek(0, SeekBarTarget(trcPreview->PositionL(), trcPreview->Max(), FRules.DurationUs()));
    FReleaseTimer.start();
  });

  // Only the duration is used; the two int references are left unchanged.
  FPlayer->SetOnFileOpen([this](TCustomPlayer *, int64_t duration, int, int, int &, int &) { FileOpened(duration); });
  FPlayer->SetOnPosition([this](TCustomPlayer *, int64_t pts) { PositionReport(pts); });
  FPlayer->SetOnState([this](TCustomPlayer *, TPlayState state) { StateReport(state); });
}

TfrmTrim::~TfrmTrim() {
  // done normally removes the filter; this covers a dialog destroyed without going through done.
  if (FFilterInstalled)
    qApp->removeEventFilter(this);
  // The player's threads present into the video widget and call the
  // handlers above: end them while both still exist.
  FPlayer.reset();
}

void TfrmTrim::BuildControls() {
  imgPreview = new TVideoWidget(this);
  imgPreview->setObjectName(QStringLiteral("imgPreview"));
  imgPreview->setGeometry(27, 12, 845, 387);

  trcPreview = new TTrackBar2(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  trcPreview->setAccessibleName(QStringLiteral("Position"));
  trcPreview->setGeometry(27, 406, 845, 20);
  // With user-drawn styles the bar calls OnDrawTrack and OnDrawThumb. A 12-pixel thumb on a
  // 20-high bar reports thumb top y = 10 - 6 = 4, and DrawSeekThumb puts the 20-high knob at y - 4
  // = 0.
  trcPreview->SetTrackStyle(TTrackStyle::trUserDrawn);
  trcPreview->SetThumbStyle(TThumbStyle::tsUserDrawn);
  trcPreview->SetTickStyle(TTickStyle::tiUserDrawn);
  trcPreview->SetThumbSize(kSeekThumbSize);
  // A max of 0 holds until FileOpened sets the duration in seconds.
  trcPreview->SetMax(0);
  trcPreview->SetPositionL(0);
  trcPreview->OnDrawTrack = [this](TTrackBar2 *bar, QPainter &p) { DrawSeekTrack(bar, p); };
  trcPreview->OnDrawThumb = [this](TTrackBar2 *bar, QPainter &p, int x, int y) { DrawSeekThumb(bar, p, x, y); };
  connect(trcPreview, &TTrackBar2::mouseDown, this, &TfrmTrim::SeekPressed);
  connect(trcPreview, &TTrackBar2::mouseMove, this, &TfrmTrim::SeekMoved);
  connect(trcPreview, &TTrackBar2::keyDown, this, &TfrmTrim::SeekKey);

  imgbtnPlay = new TPlayerButton(TPlayerButton::TGlyph::Play, QStringLiteral("Play"), this);
  imgbtnPlay->setObjectName(QStringLiteral("imgbtnPlay"));
  imgbtnPlay->setGeometry(27, 432, 32, 32);
  imgbtnpause = new TPlayerButton(TPlayerButton::TGlyph::Pause, QStringLiteral("Pause"), this);
  imgbtnpause->setObjectName(QStringLiteral("imgbtnpause"));
  imgbtnpause->setGeometry(65, 432, 32, 32);
  imgbtnStop = new TPlayerButton(TPlayerButton::TGlyph::Stop, QStringLiteral("Stop"), this);
  imgbtnStop->setObjectName(QStringLiteral("imgbtnStop"));
  imgbtnStop->setGeometry(103, 432, 32, 32);
  connect(imgbtnPlay, &QAbstractButton::clicked, this, &TfrmTrim::CmdPlay);
  connect(imgbtnpause, &QAbstractButton::clicked, this, &TfrmTrim::CmdPause);
  connect(imgbtnStop, &QAbstractButton::clicked, this, &TfrmTrim::CmdStop);

  lblTime = new QLabel(this);
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblTime->setAccessibleName(QStringLiteral("Position"));
  lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblTime->setGeometry(716, 438, 70, 20);
  lblOf = Caption(QStringLiteral("/"), QRect(790, 438, 10, 20), this);
  lblOf->setAlignment(Qt::AlignCenter);
  lblOf->setAccessibleName(QStringLiteral("of"));
  lblPTS = new QLabel(this);
  lblPTS->setObjectName(QStringLiteral("lblPTS"));
  lblPTS->setAccessibleName(QStringLiteral("Duration"));
  lblPTS->setGeometry(804, 438, 68, 20);

  trcPosition = new TTrackBar2(this);
  trcPosition->setObjectName(QStringLiteral("trcPosition"));
  trcPosition->setAccessibleName(QStringLiteral("Trim Range"));
  trcPosition->setGeometry(kTrimBar);
  trcPosition->SetTrackStyle(TTrackStyle::trUserDrawn);
  trcPosition->SetThumbStyle(TThumbStyle::tsUserDrawn);
  trcPosition->SetTickStyle(TTickStyle::tiUserDrawn);
  // An 8-pixel thumb gives thumb y = 10 - 4 = 6. DrawTrim fills the strip from y - 6 = 0, 16 rows
  // high, and places the 16-high markers from row 2.
  trcPosition->SetThumbSize(kTrimThumbSize);
  // The two positions carry the selection: PositionL is the start and PositionU the end, both in
  // seconds.
  trcPosition->SetSecondThumb(true);
  trcPosition->SetMax(0);
  // Only a thumb handler is set: DrawTrim paints the whole strip and both markers from FRules,
  // whatever thumb x the bar passes.
  trcPosition->OnDrawThumb = [this](TTrackBar2 *bar, QPainter &p, int x, int y) { DrawTrim(bar, p, x, y); };
  connect(trcPosition, &TTrackBar2::mouseDown, this, &TfrmTrim::TrimPressed);
  // The bar's own press handling moves its positions too: they carry the
  // selection, so they go back to it.
  connect(trcPosition, &TTrackBar2::changed, this, [this] {
    if (!FSyncing)
      ShowSelection();
  });
  // The filter sees the bar's key presses before the bar does, and TrimKey's result decides
  // whether the bar gets them.
  trcPosition->installEventFilter(this);
  connect(trcPosition, &TTrackBar2::mouseMove, this, &TfrmTrim::TrimMoved);

  auto *lblStart = Caption(QStringLiteral("Trim Start: "), QRect(32, 507, 72, 22), this);
  edtStart = new QLineEdit(this);
  edtStart->setObjectName(QStringLiteral("edtStart"));
  edtStart->setAccessibleName(QStringLiteral("Trim Start"));
  edtStart->setReadOnly(true);
  edtStart->setGeometry(104, 505, 96, 24);
  lblStart->setBuddy(edtStart);
  auto *lblEnd = Caption(QStringLiteral("Trim End: "), QRect(220, 507, 64, 22), this);
  edtTrimLength = new QLineEdit(this);
  edtTrimLength->setObjectName(QStringLiteral("edtTrimLength"));
  edtTrimLength->setAccessibleName(QStringLiteral("Trim End"));
  edtTrimLength->setReadOnly(true);
  edtTrimLength->setGeometry(284, 505, 110, 24);
  lblEnd->setBuddy(edtTrimLength);
  btnDefault =
      Button(QStringLiteral("&Default"), QStringLiteral("Default"), "btnDefault", QRect(414, 503, 90, 28), this);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::CmdDefault);

  lblNote = new QLabel(this);
  lblNote->setObjectName(QStringLiteral("lblNote"));
  // A dynamic property a style sheet can select this label by.
  lblNote->setProperty("note", true);
  lblNote->setAccessibleName(QStringLiteral("Note"));
  lblNote->setGeometry(32, 542, 640, 40);
  lblNote->setWordWrap(true);

  btnOk = Button(QStringLiteral("Ok"), QStringLiteral("Ok"), "btnOk", QRect(690, 548, 86, 28), this);
  // As the default button, Ok takes Enter.
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::accept);
  btnCancel = Button(QStringLiteral("Cancel"), QStringLiteral("Cancel"), "btnCancel", QRect(786, 548, 86, 28), this);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::reject);
}

// ---------------------------------------------------------------------------
// Showing and closing

void TfrmTrim::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // The flag keeps the application filter installed once; done clears it, so each showing installs
  // it again.
  if (!FFilterInstalled) {
    qApp->installEventFilter(this);
    FFilterInstalled = true;
  }
  OpenRow();
}

void TfrmTrim::OpenRow() {
  // Restores the trim bar's place before anything is shown.
  trcPosition->setGeometry(kTrimBar);
  lblTime->clear();
  SetDurationText(QString());
  ShowNote(QString());
  trcPreview->SetMax(0);
  trcPreview->SetPositionL(0);
  trcPosition->SetMax(0);
  FSeekPressed = FTrimPressed = FReleaseArmed = false;
  FPaused = FStopped = false;
  FRules.Failed(); // nothing of an earlier showing stays
  FRow = -1;
  FSource.clear();
  ShowSelection();
  SetBarsEnabled(false);
  EnablePlayer(false, false, false);

  // With rows but no selection, the first row is taken; an empty list leaves everything disabled.
  if (FList.Selected() < 0 && FList.Count() > 0)
    FList.Select(0);
  const int row = FList.Selected();
  if (row < 0 || row >= FList.Count())
    return;
  FRow = row;
  const TFileListRow &r = FList.Row(row);
  // FSource is what CmdPlay reopens after a stop: the record's source path when the row has a
  // record, else its caption.
  FSource = r.Record ? r.Record->SourcePath : r.Caption;
  // The media libraries load once per player. If they fail, the note says why and every control
  // stays disabled.
  if (!FPlayer->AVLibLoaded() && !FPlayer->LoadAVLib(FLibFolder)) {
    ShowNote(QStringLiteral("Cannot load the media libraries: ") + Q(FPlayer->LastErrMsg()));
    return;
  }
  if (!FPlayer->Open(r.Caption, imgPreview, false)) {
    ShowNote(QStringLiteral("Cannot play this file: ") + Q(FPlayer->LastErrMsg()));
    // Play stays enabled with FStopped set, so the user can retry through CmdPlay.
    FRules.Failed();
    FStopped = true;
    EnablePlayer(true, false, false);
    return;
  }
  // A stored trim is handed to the rules; rows without a record keep the reset state.
  if (r.Record)
    FRules.LoadRecord(r.Record->TrimStart, r.Record->TrimLength);
  ShowSelection();
  EnablePlayer(false, true, true);
}

void TfrmTrim::accept() {
  // An invalid selection or a row gone from the list closes the dialog without writing anything.
  if (FRules.Valid() && FRow >= 0 && FRow < FList.Count()) {
    const TTrimRecord r = FRules.Result();
    FList.SetTrim(FRow, r.TrimStart, r.TrimLength);
  }
  QDialog::accept();
}

// Ok, Cancel and the close box all end here. The timers stop first, so no queued seek reaches the
// stopped player.
void TfrmTrim::done(int result) {
  FReleaseTimer.stop();
  FKeySeekTimer.stop();
  if (FFilterInstalled) {
    qApp->removeEventFilter(this);
    FFilterInstalled = false;
  }
  FPlayer->Stop(true);
  QDialog::done(result);
}

// ---------------------------------------------------------------------------
// Player events

void TfrmTrim::FileOpened(int64_t durationUs) {
  FRules.Opened(durationUs);
  SetDurationText(Q(SecondsText(FRules.Duration())));
  // The bars count whole seconds from the rules; a negative duration gives both a max of 0.
  const int max = static_cast<int>(std::max<int64_t>(FRules.Duration(), 0));
  trcPreview->SetMax(max);
  trcPosition->SetMax(max);
  // The new file starts with the whole length selected.
  trcPosition->SetPositionU(max);
  trcPosition->SetPositionL(0);
  FPlayer->SetMute(TAppSettings(FGlobal).Mute());
  FSeekPressed = FTrimPressed = false;
  // The bars and Default work only when the rules have a range.
  SetBarsEnabled(FRules.HasRange());
  trcPreview->SetPositionL(0);
  ShowSelection();
}

void TfrmTrim::PositionReport(int64_t pts) {
  lblTime->setText(Q(SecondsText(RoundSeconds(pts))));
  // While a press or a key seek is pending, the seek bar shows the user's spot, not the playing
  // position.
  if (!FSeekPressed)
    trcPreview->SetPositionL(SeekBarPosition(pts, FRules.DurationUs(), trcPreview->Max()));
}

void TfrmTrim::StateReport(TPlayState state) {
  switch (state) {
  case psPlay:
  case psResume:
    FStopped = false;
    // The start of playing is reported by the play thread, which may come
    // after a Pause given at once after the open.
    FPaused = FPlayer->IsPaused();
    // Play is enabled only when paused, Pause only when not; Stop is always enabled.
    EnablePlayer(FPaused, !FPaused, true);
    trcPreview->setEnabled(FRules.HasRange());
    break;
  case psPause:
    FPaused = true;
    // Play is enabled and Pause disabled; FStopped is left as it is.
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    break;
  case psStop:
    FStopped = true;
    FPaused = false;
    EnablePlayer(true, false, false);
    // After a stop the seek bar is disabled and only Play is enabled.
    trcPreview->setEnabled(false);
    break;
  case psEnd:
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    FStopped = true;
    // The seek is waited for: a pause given while it is still pending lets
    // the pictures run on after it lands.
    FPlayer->Seek(0, 0, true);
    FPlayer->Pause();
    break;
  default:
    break;
  }
}

// ---------------------------------------------------------------------------
// Showing the selection

void TfrmTrim::ShowSelection() {
  const bool valid = FRules.Valid();
  // Invalid rules blank both boxes; the end box shows End, not a length.
  edtStart->setText(valid ? Q(SecondsText(FRules.Start())) : QString());
  edtTrimLength->setText(valid ? Q(SecondsText(FRules.End())) : QString());
  if (FRules.HasRange()) {
    // The bar's own positions carry the selection for screen readers
    // ("start - end"); the markers are drawn from the rules.
    FSyncing = true;
    // U is set again after L, so the end holds the rules' End even if setting L moved it. FSyncing
    // keeps the changed handler from calling back into ShowSelection.
    trcPosition->SetPositionU(static_cast<int>(FRules.End()));
    trcPosition->SetPositionL(static_cast<int>(FRules.Start()));
    trcPosition->SetPositionU(static_cast<int>(FRules.End()));
    FSyncing = false;
  }
  trcPosition->update();
}

void TfrmTrim::ShowMove(const TTrimMove &move) {
  // A move that changed nothing leaves the seek bar and the flags as they are.
  if (!move.Moved())
    return;
  trcPreview->SetPositionL(static_cast<int>(move.SeekSeconds));
  // Holds position reports off until the release seek, so the bar stays on the moved edge.
  FSeekPressed = true;
  ShowSelection();
}

void TfrmTrim::SetDurationText(const QString &text) {
  lblPTS->setText(text);
  // The "/" between the times shows only with a duration.
  lblOf->setVisible(!text.isEmpty());
}

void TfrmTrim::ShowNote(const QString &text) {
  lblNote->setText(text);
  // The note text goes into the accessible name so screen readers announce it.
  lblNote->setAccessibleName(text.isEmpty() ? QStringLiteral("Note") : QStringLiteral("Note: ") + text);
  lblNote->setToolTip(text);
}

void TfrmTrim::EnablePlayer(bool play, bool pause, bool stop) {
  imgbtnPlay->setEnabled(play);
  imgbtnpause->setEnabled(pause);
  imgbtnStop->setEnabled(stop);
}

void TfrmTrim::SetBarsEnabled(bool enabled) {
  trcPreview->setEnabled(enabled);
  trcPosition->setEnabled(enabled);
  btnDefault->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Mouse

void TfrmTrim::SeekPressed(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !trcPreview->isEnabled())
    return;
  // FReleaseArmed lets the next left release, wherever it lands, send one seek.
  FReleaseTimer.stop(); // a new press: the last release's timer must not clear its flag
  FSeekPressed = true;
  FReleaseArmed = true;
}

void TfrmTrim::SeekMoved(QMouseEvent *event) {
  // buttons() is the set held during the move; button() would be no button here.
  if (!(event->buttons() & Qt::LeftButton) || !trcPreview->isEnabled())
    return;
  const int x = static_cast<int>(std::floor(event->position().x()));
  // The drag position comes from the bar and knob widths and the bar's max, not from the bar's own
  // handling.
  trcPreview->SetPositionL(SeekBarDragPosition(x, trcPreview->width(), kSeekKnobWidth, trcPreview->Max()));
}

void TfrmTrim::TrimPressed(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !trcPosition->isEnabled())
    return;
  FReleaseTimer.stop();
  FTrimPressed = true;
  FReleaseArmed = true;
  // The rules decide from the pixel x which marker the press takes and how far it moves.
  ShowMove(FRules.Press(static_cast<int>(std::floor(event->position().x()))));
}

void TfrmTrim::TrimMoved(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton) || !trcPosition->isEnabled())
    return;
  ShowMove(FRules.Drag(static_cast<int>(std::floor(event->position().x()))));
}

bool TfrmTrim::eventFilter(QObject *watched, QEvent *event) {
  // Returning true keeps the key from the bar; false lets the bar handle it.
  if (watched == trcPosition && event->type() == QEvent::KeyPress)
    return TrimKey(static_cast<QKeyEvent *>(event));
  // The application filter sees every release, so a release off the bars still ends a drag. The
  // event is not eaten.
  if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType() &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
    LeftReleased();
  return QDialog::eventFilter(watched, event);
}

// Keys on the trim bar: Left/Right (Down/Up) move the start by a second,
// Page Down/Page Up by ten; with Shift they move the end. The start stays
// before the end.
bool TfrmTrim::TrimKey(QKeyEvent *event) {
  int step = 0;
  switch (event->key()) {
  case Qt::Key_Left:
  case Qt::Key_Down:
    step = -1;
    break;
  case Qt::Key_Right:
  case Qt::Key_Up:
    step = 1;
    break;
  case Qt::Key_PageDown:
    step = -10;
    break;
  case Qt::Key_PageUp:
    step = 10;
    break;
  default:
    return false;
  }
  // Without a range the keys are still eaten, so the bar cannot move its own positions.
  if (!FRules.HasRange())
    return true;
  int64_t start = FRules.Start(), end = FRules.End();
  const bool moveEnd = event->modifiers() & Qt::ShiftModifier;
  // The clamp bounds stay ordered even when start equals the duration. Example: start 5, end 20,
  // duration 60. Shift+PageUp gives end clamp(30, 6, 60) = 30; PageUp with start 19 gives start
  // clamp(29, 0, 19) = 19.
  if (moveEnd)
    end = std::clamp<int64_t>(end + step, std::min(start + 1, FRules.Duration()), FRules.Duration());
  else
    start = std::clamp<int64_t>(start + step, 0, std::max<int64_t>(end - 1, 0));
  FRules.Select(start, end);
  ShowSelection();
  // The seek bar jumps to the moved edge, and the seek follows once the keys pause.
  const int64_t to = moveEnd ? FRules.End() : FRules.Start();
  trcPreview->SetPositionL(static_cast<int>(to));
  SeekSoon();
  return true;
}

// Keys repeat faster than the player seeks, and it drops a seek asked for
// while one is pending: the seek goes once the keys have paused.
void TfrmTrim::SeekSoon() {
  // Stopping the release timer keeps an earlier release from clearing FSeekPressed before this
  // seek. If keys repeat every 30 ms, the timer restarts each time and fires 150 ms after the last
  // one.
  FSeekPressed = true;
  FReleaseTimer.stop();
  FKeySeekTimer.start();
}

void TfrmTrim::SeekKey(QKeyEvent *event) {
  static const int keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
  // Only arrow and page keys on an enabled bar schedule a seek; the seek is taken from the bar's
  // position when the timer fires.
  if (!trcPreview->isEnabled() || std::find(std::begin(keys), std::end(keys), event->key()) == std::end(keys))
    return;
  SeekSoon();
}

void TfrmTrim::LeftReleased() {
  // A release no widget takes travels up to the parents and the filter sees
  // it at each of them: one seek per press.
  if (!FReleaseArmed)
    return;
  FReleaseArmed = false;
  // A trim press seeks too, because ShowMove has put the seek bar on the moved edge.
  if (!FSeekPressed && !FTrimPressed)
    return;
  FPlayer->Seek(0, SeekBarTarget(trcPreview->PositionL(), trcPreview->Max(), FRules.DurationUs()));
  // The pressed flags clear 300 ms after this seek.
  FReleaseTimer.start();
}

// ---------------------------------------------------------------------------
// Drawing the bars

void TfrmTrim::DrawSeekTrack(TTrackBar2 *bar, QPainter &p) {
  PaintSeekTrack(p, 0, 2, bar->width());
}

void TfrmTrim::DrawSeekThumb(TTrackBar2 *bar, QPainter &p, int x, int y) {
  const int w = bar->width();
  // The thumb handler repaints the whole bar, groove included, because the thumb is drawn over the
  // track.
  p.fillRect(QRect(0, 0, w, 20), kStrip);
  PaintSeekTrack(p, 1, 2, w - 1);
  if (bar->isEnabled()) {
    // QPoint corners are inclusive, hence the -1s. With the thumb at x 100 on the 845-wide bar,
    // played spans 5 to 110, the knob 102 to 111 and the rest 113 to 838.
    p.fillRect(QRect(QPoint(5, 6), QPoint(x + 10, y + 7 - 1)), kPlayed);
    p.fillRect(QRect(QPoint(x + 13, 5), QPoint(w - 6 - 1, y + 8 - 1)), kRest);
  }
  PaintKnob(p, x + 2, y - 4, bar->isEnabled());
}

void TfrmTrim::DrawTrim(TTrackBar2 *bar, QPainter &p, int, int y) {
  const bool on = bar->isEnabled();
  p.fillRect(QRect(0, y - 6, bar->width(), 16), kStrip);
  // Without a range the markers rest at both ends.
  const bool range = FRules.HasRange();
  // Marker x values are in bar pixels from the rules; Usable is the right limit.
  const int in = range ? FRules.InMarker() : 0, out = range ? FRules.OutMarker() : FRules.Geometry().Usable();
  // The span runs from the in-marker's post to the out-marker's post. With in 100 and out 300 it
  // covers x 110 to 301, 192 pixels; markers 8 or fewer pixels apart get no span.
  if (on && out + 2 > in + 10)
    p.fillRect(QRect(in + 10, y + 2, out + 2 - (in + 10), 4), kRange);
  // A marker outside 0..Usable is not drawn.
  if (out <= FRules.Geometry().Usable())
    PaintMarker(p, out, y - 4, false, on);
  if (in >= 0)
    PaintMarker(p, in, y - 4, true, on);
}

// ---------------------------------------------------------------------------
// Buttons

void TfrmTrim::CmdPlay() {
  // Paused resumes in place. Otherwise only a stopped player with a source reopens, and a playing
  // one ignores Play.
  if (FPaused) {
    FPlayer->Resume();
    FPaused = false;
    imgbtnPlay->setEnabled(false);
    EnablePlayer(false, true, true);
    trcPreview->setEnabled(FRules.HasRange());
    return;
  }
  if (!FStopped || FSource.empty())
    return;
  if (FPlayer->Open(FSource, imgPreview, false)) {
    FStopped = false;
    EnablePlayer(false, true, true);
    trcPreview->setEnabled(FRules.HasRange());
    ShowNote(QString());
  } else {
    EnablePlayer(true, false, false);
    trcPreview->setEnabled(false);
    ShowNote(QStringLiteral("Cannot play this file: ") + Q(FPlayer->LastErrMsg()));
  }
}

void TfrmTrim::CmdPause() {
  FPlayer->Pause();
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
}

void TfrmTrim::CmdStop() {
  // A paused player is resumed before Stop(true).
  if (FPlayer->IsPaused())
    FPlayer->Resume();
  FPlayer->Stop(true);
  trcPreview->SetPositionL(0);
  trcPreview->setEnabled(false);
  FStopped = true;
  FPaused = false;
  EnablePlayer(true, false, false);
  // After a stop the labels show zero times and the picture is cleared, while the trim selection
  // is kept.
  lblTime->setText(QStringLiteral("00:00:00"));
  SetDurationText(QStringLiteral("00:00:00"));
  imgPreview->Clear();
  imgPreview->update();
}

void TfrmTrim::CmdDefault() {
  if (!FRules.Valid())
    return;
  FRules.Default();
  ShowSelection();
  // These replace what ShowSelection wrote. The end box gets TimeText of the duration in
  // microseconds: 90 s gives 90,000,000.
  edtStart->setText(QStringLiteral("00:00:00"));
  edtTrimLength->setText(Q(TimeText(FRules.Duration() * 1000000)));
}
