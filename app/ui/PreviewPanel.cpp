/*
 * Builds and runs the preview player panel: a video widget, elapsed and total labels, a position
 * bar, seven player buttons and a volume bar, all at fixed geometry. Commands and player callbacks
 * first update FState, which decides what is enabled and where the thumb sits; ShowState and
 * ShowPosition then copy that state onto the widgets. FShowingState is raised while the panel
 * moves a bar itself, so the changed handlers neither seek nor store the volume. Seeks go one at a
 * time through SeekTo with a retry timer. A drag-end timer holds the thumb after release.
 */
#include "PreviewPanel.h"

#include "AppSettings.h"
#include "DesktopServices.h"
#include "FileList.h"
#include "GlobalUnit.h"
#include "Snapshot.h"
#include "Tracker2.h"
#include "VideoWidget.h"
#include "player/FFPlay.h"
#include "probe/AVProbe.h"
#include "ui/PlayerGlyphs.h"
#include "ui/QtServices.h"
#include "ui/VanticApplication.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// Time a drag keeps the thumb after its seek, so that reports from before
// the seek do not pull it back.
constexpr int kSeekSettleMs = 300;
// How often a seek that waits for the one under way asks again.
constexpr int kSeekRetryMs = 20;
// A seek that never reports its end (no picture comes) holds the next one
// back for at most this many retries.
constexpr int kSeekRetries = 50;

const QColor kPlayedPart(0x76, 0x98, 0xCA);
const QColor kRestPart(0x24, 0x4B, 0x7B);
const QColor kGlyph(0x24, 0x4B, 0x7B);
const QColor kGlyphDisabled(0xA4, 0xAE, 0xBC);

// The player's buttons: a small rounded face with a picture drawn as
// vectors, so it stays sharp at any scale.
class TPlayerButton : public QAbstractButton {
public:
  // Glyph() maps each picture to a TPlayerGlyph; Mute has no glyph of its own and shows Sound or
  // Muted depending on the checked state.
  enum class TPicture { Previous, Play, Pause, Stop, Next, Snapshot, Mute };
  TPlayerButton(TPicture picture, const QString &name, QWidget *parent) : QAbstractButton(parent), FPicture(picture) {
    // The object name is "imgbtn" followed by the command name, for example "imgbtnPlay".
    setObjectName(QStringLiteral("imgbtn") + name);
    setText(name);
    setAccessibleName(name);
    setToolTip(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override { return {39, 25}; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = isEnabled();
    const bool hover = enabled && underMouse();
    // A checked checkable button (only Mute is made checkable here) is drawn with the pressed
    // face.
    const bool down = enabled && (isDown() || (isCheckable() && isChecked()));
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    face.setColorAt(0, down ? QColor(0xC9, 0xD8, 0xEE) : hover ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF7, 0xF9, 0xFC));
    face.setColorAt(1, down ? QColor(0xAF, 0xC4, 0xE3) : hover ? QColor(0xDC, 0xE8, 0xF8) : QColor(0xDE, 0xE5, 0xEF));
    p.setBrush(face);
    p.setPen(QPen(hover || down ? QColor(0x5A, 0x7F, 0xB5) : QColor(0x9D, 0xAB, 0xBF), 1));
    p.drawRoundedRect(r, 4, 4);
    if (hasFocus()) {
      p.setPen(QPen(QColor(0x3C, 0x78, 0xC8), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 3, 3);
    }
    // The glyph box is a square 56% of the shorter side: for a 39 by 25 button, r is 38 by 24 and
    // s is about 13.4 px, centred.
    const qreal s = std::min(r.width(), r.height()) * 0.56;
    // The 1 px drop uses isDown(), not down, so a checked Mute keeps its picture in place; only a
    // real press moves it.
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2 + (isDown() ? 1 : 0), s, s);
    PaintPlayerGlyph(p, Glyph(), box, enabled ? kGlyph : kGlyphDisabled,
                     enabled ? QColor(0xF7, 0xF9, 0xFC) : QColor(0xE6, 0xEA, 0xF0), enabled);
  }

private:
  TPlayerGlyph Glyph() const {
    switch (FPicture) {
    case TPicture::Previous:
      return TPlayerGlyph::Previous;
    case TPicture::Play:
      return TPlayerGlyph::Play;
    case TPicture::Pause:
      return TPlayerGlyph::Pause;
    case TPicture::Stop:
      return TPlayerGlyph::Stop;
    case TPicture::Next:
      return TPlayerGlyph::Next;
    case TPicture::Snapshot:
      return TPlayerGlyph::Snapshot;
    case TPicture::Mute:
      break;
    }
    // Mute breaks out of the switch to here: checked means the muted picture.
    return isChecked() ? TPlayerGlyph::Muted : TPlayerGlyph::Sound;
  }

  TPicture FPicture;
};

// The position and volume bars' look: the played part of the track in the
// light colour, the rest in the dark one, and a small raised thumb.
void StyleBar(TTrackBar2 *bar, int thumbWidth, int thumbHeight) {
  // With track, ticks and thumb all user-drawn, the two lambdas below do all the painting.
  bar->SetTrackStyle(TTrackStyle::trUserDrawn);
  bar->SetTickStyle(TTickStyle::tiUserDrawn);
  bar->SetThumbStyle(TThumbStyle::tsUserDrawn);
  bar->SetTrackSize(6);
  bar->SetThumbSize(thumbWidth);
  bar->SetTickInterval(1);
  bar->OnDrawTrack = [](TTrackBar2 *sender, QPainter &p) {
    const QRect track = sender->TrackRect();
    if (track.width() <= 0)
      return;
    const bool on = sender->isEnabled() && sender->HasRange();
    // The split is one pixel right of the thumb's centre, clamped to track.left through
    // track.right + 1, so neither fill gets a negative width. For example, with a track of 0..379
    // and a thumb centre at 100, the played part covers 101 px and the rest starts at 101 with 279
    // px.
    const int split =
        std::clamp(sender->ThumbPlace(sender->PositionL()).center().x() + 1, track.left(), track.right() + 1);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath groove;
    groove.addRoundedRect(QRectF(track), 3, 3);
    p.save();
    // Clipping to the rounded groove keeps the square corners of the two fills from showing.
    p.setClipPath(groove);
    p.fillRect(QRect(track.left(), track.top(), split - track.left(), track.height()),
               on ? kPlayedPart : QColor(0xC4, 0xCC, 0xD8));
    p.fillRect(QRect(split, track.top(), track.right() + 1 - split, track.height()),
               on ? kRestPart : QColor(0x9A, 0xA6, 0xB6));
    p.restore();
    p.setPen(QPen(QColor(0x1A, 0x30, 0x50, on ? 160 : 70), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(groove);
  };
  bar->OnDrawThumb = [thumbWidth, thumbHeight](TTrackBar2 *sender, QPainter &p, int x, int y) {
    const QRect place(x, y, sender->ThumbPictureSize().width(), sender->ThumbPictureSize().height());
    // The thumb is centred horizontally on the picture place and vertically on the whole bar,
    // using the look's own width and height.
    const QRectF thumb(place.center().x() + 0.5 - thumbWidth / 2.0, sender->height() / 2.0 - thumbHeight / 2.0,
                       thumbWidth, thumbHeight);
    const bool on = sender->isEnabled() && sender->HasRange();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(thumb.topLeft(), thumb.topRight());
    g.setColorAt(0, on ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xE8, 0xEB, 0xF0));
    g.setColorAt(1, on ? QColor(0xC6, 0xD3, 0xE6) : QColor(0xCC, 0xD1, 0xD8));
    p.setBrush(g);
    p.setPen(QPen(on ? QColor(0x2C, 0x4A, 0x78) : QColor(0x9A, 0xA6, 0xB6), 1));
    p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  };
}

} // namespace

TPreviewPanel::TPreviewPanel(VUDOdadud &player, TGlobalObject &global, TFileListModel &list, TUiPrompts &prompts,
                             TDesktopOpener &opener, QWidget *parent)
    : QWidget(parent), FPlayer(player), FGlobal(global), FList(list), FPrompts(prompts), FOpener(opener) {
  setObjectName(QStringLiteral("pnlPlayer"));
  setAccessibleName(QStringLiteral("Preview"));
  resize(384, 324);
  BuildControls();

  FDragEnd.setSingleShot(true);
  FDragEnd.setInterval(kSeekSettleMs);
  // When the settle time runs out after a release, the drag ends and position reports may move the
  // thumb again.
  connect(&FDragEnd, &QTimer::timeout, this, [this] { FState.EndDrag(); });
  FSeekRetry.setSingleShot(true);
  FSeekRetry.setInterval(kSeekRetryMs);
  // A waiting seek is dropped, and its counter reset, if playback stopped in the meantime.
  connect(&FSeekRetry, &QTimer::timeout, this, [this] {
    if (!FState.IsStopped())
      SeekTo(FSeekTarget);
    else
      FSeekTries = 0;
  });

  // These callbacks capture this; the destructor clears them.
  FPlayer.SetOnFileOpen(
      [this](TCustomPlayer *, int64_t duration, int frameWidth, int frameHeight, int &screenWidth, int &screenHeight) {
        FileOpened(duration, frameWidth, frameHeight, screenWidth, screenHeight);
      });
  FPlayer.SetOnPosition([this](TCustomPlayer *, int64_t pts) { PositionReport(pts); });
  // Only the end-of-file state is acted on; other states are ignored here.
  FPlayer.SetOnState([this](TCustomPlayer *, TPlayState state) {
    if (state == psEnd)
      EndOfFile();
  });

  ReloadAudioSettings();
  ShowState();
  UpdateNeighbours();
}

TPreviewPanel::~TPreviewPanel() {
  // The callbacks are cleared first, so the player cannot call into a panel that is being
  // destroyed.
  FPlayer.SetOnFileOpen(nullptr);
  FPlayer.SetOnPosition(nullptr);
  FPlayer.SetOnState(nullptr);
  // The video widget goes with the panel: the player lets go of it first.
  if (FPlayer.WindowHandle() == FVideo)
    FPlayer.Stop(true);
}

void TPreviewPanel::BuildControls() {
  FVideo = new TVideoWidget(this);
  FVideo->setObjectName(QStringLiteral("pnlVideo"));
  FVideo->setGeometry(2, 0, kVideoWidth, kVideoHeight);

  lblElapsed = new QLabel(QStringLiteral("00:00:00 / "), this);
  lblElapsed->setObjectName(QStringLiteral("lblElapsed"));
  lblElapsed->setGeometry(250, 246, 78, 18);
  lblElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblTotal = new QLabel(QStringLiteral("00:00:00"), this);
  lblTotal->setObjectName(QStringLiteral("lblTotal"));
  lblTotal->setGeometry(328, 246, 56, 18);
  lblTotal->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (QLabel *l : {lblElapsed, lblTotal})
    l->setStyleSheet(QStringLiteral("color: #1B2B44;"));

  trcPosition = new TTrackBar2(this);
  trcPosition->setObjectName(QStringLiteral("trcPosition"));
  trcPosition->setAccessibleName(QStringLiteral("Position"));
  trcPosition->setGeometry(0, 266, 380, 20);
  StyleBar(trcPosition, kPositionThumbWidth, 15);
  trcPosition->SetMin(0);
  // Until a file sets SliderMax, the range is one unit per pixel of the bar's width; the large
  // step is a tenth of that, 38 for 380 px.
  trcPosition->SetMax(trcPosition->width());
  trcPosition->SetPositionL(0);
  trcPosition->SetSmallChange(1);
  trcPosition->SetLargeChange(trcPosition->width() / 10);
  // The event filter catches the left-button release that ends a drag (see eventFilter).
  trcPosition->installEventFilter(this);
  connect(trcPosition, &TTrackBar2::mouseDown, this, [this](QMouseEvent *e) {
    // A drag starts only on a left press while the position bar is usable; a running drag-end
    // timer is stopped so it cannot end this new drag.
    if (e->button() == Qt::LeftButton && FState.Controls().Position) {
      FDragEnd.stop();
      FState.BeginDrag();
    }
  });
  connect(trcPosition, &TTrackBar2::mouseMove, this, [this](QMouseEvent *e) {
    // The thumb follows the pointer; the resulting changed signal reaches PositionChanged, which
    // passes the value to FState.DragTo instead of seeking.
    if (FState.Dragging() && (e->buttons() & Qt::LeftButton))
      trcPosition->SetPositionL(
          DragPosition(e->position().x(), trcPosition->width(), kPositionThumbWidth, trcPosition->Max()));
  });
  connect(trcPosition, &TTrackBar2::changed, this, &TPreviewPanel::PositionChanged);

  struct TButton {
    QAbstractButton **Button;
    TPlayerButton::TPicture Picture;
    const char *Name;
    void (TPreviewPanel::*Command)();
  };
  // Mute has no command here; it is connected below through clicked(bool).
  const TButton buttons[] = {
      {&imgbtnPrevious, TPlayerButton::TPicture::Previous, "Previous", &TPreviewPanel::Previous},
      {&imgbtnPlay, TPlayerButton::TPicture::Play, "Play", &TPreviewPanel::Play},
      {&imgbtnPause, TPlayerButton::TPicture::Pause, "Pause", &TPreviewPanel::Pause},
      {&imgbtnStop, TPlayerButton::TPicture::Stop, "Stop", &TPreviewPanel::Stop},
      {&imgbtnNext, TPlayerButton::TPicture::Next, "Next", &TPreviewPanel::Next},
      {&imgbtnSnapshot, TPlayerButton::TPicture::Snapshot, "Snapshot", &TPreviewPanel::Snapshot},
      {&imgbtnMute, TPlayerButton::TPicture::Mute, "Mute", nullptr},
  };
  // Buttons are 39 px wide and 44 px apart: x runs 0, 44, … up to 264 for Mute, and the volume bar
  // follows at 306.
  int x = 0;
  for (const TButton &b : buttons) {
    *b.Button = new TPlayerButton(b.Picture, QString::fromLatin1(b.Name), this);
    (*b.Button)->setGeometry(x, 298, 39, 25);
    if (b.Command)
      connect(*b.Button, &QAbstractButton::clicked, this, b.Command);
    x += 44;
  }
  imgbtnMute->setCheckable(true);
  // clicked(bool) passes the new checked state straight to SetMuted.
  connect(imgbtnMute, &QAbstractButton::clicked, this, &TPreviewPanel::SetMuted);

  trcVolume = new TTrackBar2(this);
  trcVolume->setObjectName(QStringLiteral("trcVolume"));
  trcVolume->setAccessibleName(QStringLiteral("Volume"));
  trcVolume->setGeometry(306, 301, 78, 20);
  StyleBar(trcVolume, kVolumeThumbWidth, 18);
  trcVolume->SetMin(0);
  trcVolume->SetMax(128);
  trcVolume->SetSmallChange(4);
  trcVolume->SetLargeChange(16);
  // The volume bar keeps no drag state: any move with the left button held sets it from the
  // pointer, within 0..128.
  connect(trcVolume, &TTrackBar2::mouseMove, this, [this](QMouseEvent *e) {
    if (e->buttons() & Qt::LeftButton)
      trcVolume->SetPositionL(DragPosition(e->position().x(), trcVolume->width(), kVolumeThumbWidth, 128));
  });
  connect(trcVolume, &TTrackBar2::changed, this, &TPreviewPanel::VolumeChanged);

  QWidget *order[] = {imgbtnPrevious, imgbtnPlay,  imgbtnPause, imgbtnStop, imgbtnNext,
                      imgbtnSnapshot, trcPosition, imgbtnMute,  trcVolume};
  // This chains the nine widgets with eight setTabOrder calls, in the order of the array.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
}

// ---------------------------------------------------------------------------
// Showing the state

void TPreviewPanel::ShowState() {
  // Previous and Next are left alone here; UpdateNeighbours enables them from the list selection.
  const TPreviewState::TControls &c = FState.Controls();
  imgbtnPlay->setEnabled(c.Play);
  imgbtnPause->setEnabled(c.Pause);
  imgbtnStop->setEnabled(c.Stop);
  imgbtnSnapshot->setEnabled(c.Snapshot);
  trcPosition->setEnabled(c.Position);
  ShowPosition();
}

void TPreviewPanel::ShowPosition() {
  FShowingState = true;
  // A SliderMax of zero or less leaves the bar's previous maximum in place.
  if (FState.SliderMax() > 0)
    trcPosition->SetMax(FState.SliderMax());
  trcPosition->SetPositionL(FState.SliderPosition());
  FShowingState = false;
  // The elapsed label carries the " / " separator, so the two labels read as one.
  lblElapsed->setText(Q(FState.ElapsedText()) + QStringLiteral(" / "));
  lblTotal->setText(Q(FState.TotalText()));
}

void TPreviewPanel::Log(const QString &line) {
  if (FHost.Log)
    FHost.Log(line);
}

void TPreviewPanel::UpdateNeighbours() {
  const TNeighbourButtons b = NeighbourButtons(FList.Selected(), FList.Count());
  imgbtnPrevious->setEnabled(b.Previous);
  imgbtnNext->setEnabled(b.Next);
}

void TPreviewPanel::ReloadAudioSettings() {
  const TAppSettings settings(FGlobal);
  // Shown, not written back: a stored value out of range stays as it is
  // until the user moves the bar.
  FShowingState = true;
  trcVolume->SetPositionL(settings.Volume());
  FShowingState = false;
  imgbtnMute->setChecked(settings.Mute());
  // The player gets the volume read back from the bar, not the stored value directly.
  FPlayer.SetAudioVolume(trcVolume->PositionL());
  FPlayer.SetMute(settings.Mute());
  trcVolume->update();
}

// ---------------------------------------------------------------------------
// Commands

void TPreviewPanel::Play() {
  // Play turns itself off: a keyboard user goes on at Pause.
  const bool keyboard = imgbtnPlay->hasFocus();
  PlayOrResume();
  // Focus moves only when the user was on Play, Play has become disabled, and Pause is available.
  if (keyboard && !imgbtnPlay->isEnabled() && imgbtnPause->isEnabled())
    imgbtnPause->setFocus();
}

void TPreviewPanel::PlayOrResume() {
  UpdateNeighbours();
  // Resuming updates FState first and tells the player only if it really is paused.
  if (FState.IsPaused()) {
    FState.Resume();
    if (FPlayer.IsPaused())
      FPlayer.Resume();
    ShowState();
    return;
  }
  // Playback needs the libraries, either already loaded or loaded now by the host; without them
  // nothing happens.
  if (!FPlayer.AVLibLoaded() && !(FHost.LoadLibraries && FHost.LoadLibraries()))
    return;
  if (FList.Count() == 0) {
    // Ask for files; adding them plays the first (FilesAdded). When none
    // come, nothing is left waiting to play.
    FPlayAfterAdding = true;
    if (FHost.AddFiles)
      FHost.AddFiles();
    FPlayAfterAdding = false;
    return;
  }
  // With nothing selected, the first row is selected and the host is told before opening.
  if (FList.Selected() < 0) {
    FList.Select(0);
    if (FHost.SelectionMoved)
      FHost.SelectionMoved();
    UpdateNeighbours();
  }
  if (FList.Selected() >= 0)
    OpenSelected();
}

void TPreviewPanel::PlaySelected() {
  UpdateNeighbours();
  // Unlike PlayOrResume, PlaySelected never picks a row itself; an out-of-range selection does
  // nothing.
  if (FList.Selected() < 0 || FList.Selected() >= FList.Count())
    return;
  if (!FPlayer.AVLibLoaded() && !(FHost.LoadLibraries && FHost.LoadLibraries()))
    return;
  OpenSelected();
}

void TPreviewPanel::OpenSelected() {
  const std::string file = FList.Row(FList.Selected()).Caption;
  // Pending seeks and any drag are cleared first, so they cannot apply to the newly opened file.
  FSeekRetry.stop();
  FSeekTries = 0;
  FDragEnd.stop();
  FState.EndDrag();
  // The opening state is shown before Open runs, so the controls reflect it for as long as Open
  // takes.
  FState.Opening();
  ShowState();
  if (FPlayer.Open(file, FVideo)) {
    FState.Opened();
    ShowState();
    return;
  }
  // Nothing plays: the controls go back to stopped and the user hears why.
  const std::string reason = FPlayer.LastErrMsg();
  Log(Q(reason));
  FState.OpenFailed();
  ShowState();
  FVideo->update();
  FPrompts.Message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                   QStringLiteral("Cannot play ") + Q(file) + QStringLiteral(":\n") + Q(reason));
}

void TPreviewPanel::Pause() {
  // Pause is ignored when stopped or when FState refuses it; the player is paused only if it is
  // not already.
  if (FState.IsStopped() || !FState.Pause())
    return;
  const bool keyboard = imgbtnPause->hasFocus();
  if (!FPlayer.IsPaused())
    FPlayer.Pause();
  ShowState();
  if (keyboard)
    imgbtnPlay->setFocus();
}

void TPreviewPanel::Stop() {
  const bool keyboard = imgbtnStop->hasFocus();
  FSeekRetry.stop();
  FSeekTries = 0;
  FDragEnd.stop();
  FState.EndDrag();
  FPlayer.Stop(true);
  FState.Stop();
  ShowState();
  FVideo->update();
  if (keyboard)
    imgbtnPlay->setFocus();
}

void TPreviewPanel::Previous() {
  UpdateNeighbours();
  // With no selection, the index is treated as row 0, so there is nothing earlier to go to.
  const int i = std::max(FList.Selected(), 0);
  if (i <= 0 || i >= FList.Count())
    return;
  FList.Select(i - 1);
  if (FHost.SelectionMoved)
    FHost.SelectionMoved();
  PlaySelected();
}

void TPreviewPanel::Next() {
  UpdateNeighbours();
  // With no selection, the index is treated as row 0: in a list of 3, Next selects row 1.
  const int i = std::max(FList.Selected(), 0);
  if (i + 1 >= FList.Count())
    return;
  FList.Select(i + 1);
  if (FHost.SelectionMoved)
    FHost.SelectionMoved();
  PlaySelected();
}

void TPreviewPanel::FilesAdded() {
  if (!FPlayAfterAdding)
    return;
  // The flag is cleared before playing, so only the PlayOrResume call that asked for files gets
  // this follow-up.
  FPlayAfterAdding = false;
  PlayOrResume();
}

void TPreviewPanel::Snapshot() {
  int64_t pts = 0;
  const TBitmap24 *shown = FPlayer.CurrentFrame(pts);
  if (!shown || shown->Width() <= 0)
    return;
  const TBitmap24 full = *shown;
  try {
    // Only the shown frame is passed; the second bitmap is empty.
    const TSnapshotResult result = SaveSnapshots(FGlobal, full, TBitmap24());
    if (!result.Folder.empty())
      FOpener.OpenFolder(result.Folder.string());
  } catch (...) {
    // Any exception raised while saving becomes a message box rather than escaping the click.
    const TExceptionReport report = ReportOfException(std::current_exception());
    FPrompts.Message(this, report.Icon, AppTitle(), report.Text);
  }
}

void TPreviewPanel::SetMuted(bool muted) {
  FPlayer.SetMute(muted);
  // The mute state is stored, and the button is re-checked to match in case this call did not come
  // from a click.
  TAppSettings(FGlobal).SetMute(muted);
  imgbtnMute->setChecked(muted);
}

// ---------------------------------------------------------------------------
// Bars

void TPreviewPanel::PositionChanged() {
  // The split colours of the track move with the thumb.
  trcPosition->update();
  if (FShowingState)
    return;
  // During a drag only FState follows the thumb; the seek happens on release.
  if (FState.Dragging()) {
    FState.DragTo(trcPosition->PositionL());
    return;
  }
  // Keys and accessibility tools seek at once.
  if (FState.Controls().Position)
    SeekTo(FState.Moved(trcPosition->PositionL()));
}

void TPreviewPanel::SeekTo(int64_t position) {
  // The player takes one seek at a time and drops requests made while one
  // is under way: the latest target waits for its turn.
  FSeekTarget = position;
  // A seek waits up to 50 retries of 20 ms, about one second, while the player is still seeking;
  // after that it is sent anyway.
  if (FPlayer.Seeking() && FSeekTries < kSeekRetries) {
    ++FSeekTries;
    FSeekRetry.start();
    return;
  }
  FSeekRetry.stop();
  FSeekTries = 0;
  FPlayer.Seek(0, position);
}

void TPreviewPanel::VolumeChanged() {
  trcVolume->update();
  const int volume = trcVolume->PositionL();
  FPlayer.SetAudioVolume(volume);
  // Only user changes are stored; changes made by the panel itself only reach the player.
  if (!FShowingState)
    TAppSettings(FGlobal).SetVolume(volume);
}

bool TPreviewPanel::eventFilter(QObject *watched, QEvent *event) {
  // A release counts only once per drag: a running drag-end timer means the release has already
  // been handled.
  if (watched == trcPosition && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && FState.Dragging() && !FDragEnd.isActive()) {
    // Seek where the thumb was let go; the thumb stays there until the
    // player has had time to get there.
    SeekTo(FState.Release(trcPosition->PositionL()));
    FDragEnd.start();
  }
  // The event is still passed on, so the bar handles the release itself.
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Player events

void TPreviewPanel::FileOpened(int64_t duration, int frameWidth, int frameHeight, int &screenWidth, int &screenHeight) {
  if (TAVProbe *probe = FPlayer.AVProbe())
    Log(Q(probe->DumpInfo()));
  Log(QString::asprintf("duration: %f, frame size: %dx%d", static_cast<double>(duration) / 1e6, frameWidth,
                        frameHeight));
  // The player is told to draw at the video widget's size, whatever the frame size is.
  screenWidth = FVideo->width();
  screenHeight = FVideo->height();
  // FState gets the duration and the bar's pixel width to derive the slider range.
  FState.FileOpened(duration, trcPosition->width());
  // Volume and mute are applied again to the newly opened file.
  FPlayer.SetAudioVolume(trcVolume->PositionL());
  FPlayer.SetMute(TAppSettings(FGlobal).Mute());
  ShowPosition();
}

void TPreviewPanel::PositionReport(int64_t pts) {
  FState.Position(pts);
  // Reports that arrive after a stop do not move the bar.
  if (!FState.IsStopped())
    ShowPosition();
}

void TPreviewPanel::EndOfFile() {
  if (FState.IsStopped())
    return;
  // The file stays open at its start, paused; Play opens it again.
  FSeekRetry.stop();
  FSeekTries = 0;
  FDragEnd.stop();
  FState.EndDrag();
  // Rewinds to the start and pauses, then marks the state stopped, so the next Play goes through
  // opening again.
  FPlayer.Seek(SEEK_FLAG_ANY, 0);
  FPlayer.Pause();
  FState.Stop();
  ShowState();
}
