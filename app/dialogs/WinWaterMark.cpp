/*
 * Edits the watermarks of the file list's selected row over a live preview of that row's file. The
 * player draws no window of its own. Its hook copies each frame into a shared gate on the video
 * thread, and the window thread takes the latest one and paints it in the layered view, showing or
 * hiding each watermark layer by its period. FWm holds the rows, each with an optional layer in
 * ImgView; the list, sliders, period bar and font controls edit the selected row and redraw its
 * layer, while FLoading keeps their handlers from writing back when code sets them. The order of
 * calls is: OpenFile on the first show, then the player's FileOpened callback loads the rows and
 * turns the hook on last. Ok stores the records through FList.SetWatermarks, and every close goes
 * through Shutdown, which closes the gate, stops the player with waiting and drops its callbacks.
 */
#include "WinWaterMark.h"

#include "AppSettings.h"
#include "BmpFile.h"
#include "DesktopServices.h"
#include "FileList.h"
#include "GlobalUnit.h"
#include "LayerView.h"
#include "Tracker2.h"
#include "WatermarkTextQt.h"
#include "core/Bitmap24.h"
#include "player/FFPlay.h"
#include "ui/DialogSkin.h"
#include "ui/QtServices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// The hand-over between the player's hook (video thread) and the window:
// the latest picture not shown yet. Open is true while the dialog takes
// pictures; clearing it under the mutex waits for a hook call in progress.
struct TfrmWaterMark::THookGate {
  // Guards every field below. The hook takes it on the video thread; OpenFile, TakePendingFrame
  // and Shutdown take it on the window thread.
  std::mutex Mutex;
  // False until OpenFile, and false again after a failed open or after Shutdown; while it is false
  // the hook drops every frame.
  bool Open = false;
  // Only the newest frame is held: a newer one overwrites one not yet taken, so a slow window
  // skips frames instead of queueing them.
  QImage Pending;
  int64_t PendingPts = 0;
  // Set when a TakePendingFrame call is queued and cleared when it runs, so at most one call is
  // waiting at any moment.
  bool Posted = false;
};

namespace {

// Used both by the delegate's size hint and by the list's height (six rows plus 4 pixels for the
// frame).
constexpr int kRowHeight = 24;
// The layered view's size (and the player's display area).
constexpr int kViewWidth = 592, kViewHeight = 427;
// Colour of the outline that marks the row's crop area on the preview.
const QColor kCropOutline(0, 128, 0);
const QColor kRowSelected(185, 204, 236);
const QColor kRowSelectedFrame(122, 160, 218);
const QColor kRowPlain(246, 247, 248);
const QColor kIconBlue(0x24, 0x4B, 0x7B);

// Item data of a list row.
constexpr int kKindRole = Qt::UserRole;
// Set by ReloadRows for picture rows that have no layer; the delegate then crosses out the row's
// icon.
constexpr int kMissingRole = Qt::UserRole + 1; // a picture row without its picture

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// Builds the colour from the three channel accessors; alpha stays opaque.
QColor ToQColor(TColorRef c) {
  return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

// The bytes of each bitmap line are taken as blue, green, red, which is the byte order of
// Format_BGR888.
QImage ToQImage(const TBitmap24 &bitmap) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_BGR888);
  // A null image (zero size or failed allocation) goes back as it is, and callers test isNull.
  if (image.isNull())
    return image;
  // Copies line by line because QImage pads every line to 4 bytes: a width of 5 gives 15 bytes of
  // pixels in a 16-byte line, so each copy takes exactly Width*3 bytes into its own scan line.
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()) * 3);
  return image;
}

// The line that edits a row's text: Return and Enter finish the edit, and
// Escape leaves it, without going on to the dialog (where they would press
// Ok or Cancel).
class TRowTextEdit : public QLineEdit {
public:
  using QLineEdit::QLineEdit;

protected:
  // The base class runs first, so Return still makes the line emit editingFinished (which hides
  // it) before the event is accepted.
  void keyPressEvent(QKeyEvent *event) override {
    QLineEdit::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Accepting keeps Return and Enter from reaching the dialog, whose default button is Ok.
      event->accept();
      break;
    case Qt::Key_Escape:
      // Escape only hides the line. Whatever was typed stays, because textEdited stores it into
      // the row on every keystroke.
      hide();
      event->accept();
      break;
    default:
      break;
    }
  }
};

// The list's rows: a kind icon, the row text with an ellipsis, the
// selected row filled and framed.
class TWatermarkRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Keeps the base width and fixes the height at kRowHeight, which fits the list's uniform item
  // sizes.
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    // Saved and restored because PaintKind changes the pen, brush and antialiasing.
    p->save();
    const QRect r = option.rect;
    p->fillRect(r, kRowPlain);
    if (option.state & QStyle::State_Selected) {
      // The selection fill sits 2 pixels inside the row. Its frame is shrunk by 1 pixel more,
      // because a 1-pixel pen rectangle covers one extra column and row.
      const QRect inner = r.adjusted(2, 2, -2, -2);
      p->fillRect(inner, kRowSelected);
      p->setPen(kRowSelectedFrame);
      p->drawRect(inner.adjusted(0, 0, -1, -1));
    }
    const bool picture = index.data(kKindRole).toInt() == wmkPicture;
    const bool missing = index.data(kMissingRole).toBool();
    // A 13x13 icon 3 pixels from the left edge, centred vertically: in a 24-pixel row its top is
    // 5.5 pixels down.
    PaintKind(*p, QRectF(r.left() + 3, r.top() + (r.height() - 13) / 2.0, 13, 13), picture, missing);
    p->setPen(option.palette.color(QPalette::Text));
    // Text starts 19 pixels in (3 + 13 for the icon, plus a 3-pixel gap) and keeps a 4-pixel
    // margin on the right.
    const QRect text = r.adjusted(19, 0, -4, 0);
    // A text wider than that space is cut and ends with an ellipsis.
    const QString elided =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    p->restore();
  }

private:
  // A "T" in a box for text, a small landscape for a picture (crossed out
  // when the picture cannot be read).
  static void PaintKind(QPainter &p, const QRectF &box, bool picture, bool missing) {
    // Shrinking the box by half a pixel puts the 1-pixel outline on pixel centres, so it stays
    // sharp with antialiasing.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kIconBlue, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    // A text row gets a "T": a crossbar 3.5 pixels from the top, and a stem down the middle.
    if (!picture) {
      p.setPen(QPen(kIconBlue, 1.6));
      p.drawLine(QPointF(box.left() + 3.5, box.top() + 3.5), QPointF(box.right() - 3.5, box.top() + 3.5));
      p.drawLine(QPointF(box.center().x(), box.top() + 3.5), QPointF(box.center().x(), box.bottom() - 3));
      return;
    }
    // A two-peaked hill filled green, with a small sun in the top right corner.
    QPainterPath hill;
    hill.moveTo(box.left() + 1.5, box.bottom() - 2);
    hill.lineTo(box.left() + 5, box.top() + 6);
    hill.lineTo(box.left() + 8, box.bottom() - 4.5);
    hill.lineTo(box.left() + 10, box.top() + 8);
    hill.lineTo(box.right() - 1.5, box.bottom() - 2);
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x9E, 0x4F));
    p.drawPath(hill);
    p.setBrush(QColor(0xE8, 0xA8, 0x20));
    p.drawEllipse(QPointF(box.right() - 3.5, box.top() + 3.5), 1.6, 1.6);
    // The red cross is drawn only on picture rows whose picture could not be read.
    if (missing) {
      p.setPen(QPen(QColor(0xC8, 0x3A, 0x32), 1.8));
      p.drawLine(box.topLeft() + QPointF(2, 2), box.bottomRight() - QPointF(2, 2));
      p.drawLine(box.topRight() + QPointF(-2, 2), box.bottomLeft() + QPointF(2, -2));
    }
  }
};

// The pictures of the dialog's buttons, drawn at every scale.
enum class TIcon { Play, Pause, Close };

// Draws each icon at device pixel ratios 1 and 2, and QIcon picks the one that fits the screen.
// The painter works in 16x16 logical units for both, because the ratio scales it.
QIcon DrawnIcon(TIcon kind, const QColor &colour) {
  QIcon icon;
  for (const qreal dpr : {1.0, 2.0}) {
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    switch (kind) {
    case TIcon::Play: {
      QPainterPath tri;
      tri.moveTo(4, 2.5);
      tri.lineTo(13.5, 8);
      tri.lineTo(4, 13.5);
      tri.closeSubpath();
      p.drawPath(tri);
      break;
    }
    case TIcon::Pause:
      p.drawRect(QRectF(3.5, 2.5, 3.5, 11));
      p.drawRect(QRectF(9, 2.5, 3.5, 11));
      break;
    case TIcon::Close:
      // The cross is made of two stroked lines, so it needs a 2-pixel round-capped pen; the brush
      // plays no part.
      p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    }
    // The painter is ended before the pixmap goes into the icon, so the icon gets the finished
    // drawing.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

using skin::Button;
using skin::Label;

// The tooltip repeats the accessible name; auto-raise draws the button flat until the mouse is
// over it.
QToolButton *ToolButton(const char *name, const QString &accessibleName, const QRect &at, QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAccessibleName(accessibleName);
  b->setToolTip(accessibleName);
  b->setGeometry(at);
  b->setAutoRaise(true);
  return b;
}

// The small up and down arrows keep their frame (no auto-raise), so each half of the pair reads as
// a button.
QToolButton *ArrowButton(const char *name, const QString &accessibleName, Qt::ArrowType arrow, const QRect &at,
                         QWidget *parent) {
  QToolButton *b = ToolButton(name, accessibleName, at, parent);
  b->setArrowType(arrow);
  b->setAutoRaise(false);
  return b;
}

// Read-only, and ClickFocus keeps them out of the Tab order while still letting a click select the
// text.
QLineEdit *ReadOnlyLine(const char *name, const QString &accessibleName, const QRect &at, QWidget *parent) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setAccessibleName(accessibleName);
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::ClickFocus);
  e->setGeometry(at);
  return e;
}

QSlider *Slider(const char *name, const QString &accessibleName, const QRect &at, QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setAccessibleName(accessibleName);
  s->setGeometry(at);
  return s;
}

// Each item's data is the TColorRef as a uint; ColourOf and the findData in ColourItem depend on
// that.
QComboBox *ColourList(const char *name, const QString &accessibleName, const QRect &at, QWidget *parent) {
  auto *c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setAccessibleName(accessibleName);
  c->setGeometry(at);
  for (const TNamedColour &colour : WatermarkColours()) {
    QPixmap swatch(14, 14);
    swatch.fill(ToQColor(colour.Colour));
    {
      QPainter p(&swatch);
      p.setPen(QColor(0x60, 0x60, 0x60));
      // A rectangle from 0 to 13 drawn with a 1-pixel pen gives a border along all four edges of
      // the 14x14 swatch.
      p.drawRect(0, 0, 13, 13);
    }
    c->addItem(QIcon(swatch), QString::fromLatin1(colour.Name), QVariant::fromValue<uint>(colour.Colour));
  }
  return c;
}

// Reads the data of the current item; with no current item the QVariant is invalid and toUInt
// gives 0.
TColorRef ColourOf(const QComboBox *box) {
  return box->currentData().toUInt();
}

// The period bar's thumbs, set in an order the bar accepts (the lower
// thumb stays below the upper one).
void SetThumbs(TTrackBar2 *bar, int lower, int upper) {
  // The upper thumb goes to Max first so the lower one can take any value. For example, going from
  // 50..60 to 70..80: the upper thumb moves to Max, the lower to 70, and then the upper to 80.
  bar->SetPositionU(bar->Max());
  bar->SetPositionL(lower);
  bar->SetPositionU(upper);
}

} // namespace

// The gate is a shared_ptr so the hook lambda holds its own reference, apart from the dialog's.
TfrmWaterMark::TfrmWaterMark(TGlobalObject &global, TFileListModel &list, TUiPrompts &prompts, TDesktopOpener &opener,
                             QWidget *parent)
    : QDialog(parent), FGlobal(global), FList(list), FPrompts(prompts), FOpener(opener),
      FPlayer(std::make_unique<VUDOdadud>()), FGate(std::make_shared<THookGate>()) {
  setObjectName(QStringLiteral("frmWaterMark"));
  setWindowTitle(QStringLiteral("Water Mark"));
  setAccessibleName(QStringLiteral("Watermark"));
  setStyleSheet(skin::DialogStyleSheet());
  BuildControls();
  // The layout uses fixed pixel rectangles, so the size is fixed too.
  setFixedSize(920, 622);

  // The player: no window of its own, its pictures come through the hook.
  FPlayer->SetOnFileOpen(
      [this](TCustomPlayer *, int64_t duration, int frameWidth, int frameHeight, int &screenWidth, int &screenHeight) {
        // The player's display area is set to the layered view's size, so the frames it delivers
        // match the view.
        screenWidth = kViewWidth;
        screenHeight = kViewHeight;
        FileOpened(duration, frameWidth, frameHeight);
      });
  FPlayer->SetOnState([this](TCustomPlayer *, TPlayState state) {
    // Only the end of the file is handled; every other state is ignored.
    if (state == psEnd)
      EndOfFile();
  });
  // The gate is captured by value, so the lambda keeps the gate alive on its own, whatever happens
  // to the dialog's member.
  FPlayer->SetOnHook([gate = FGate, this](TCustomPlayer *, TBitmap24 *bitmap, int64_t pts) {
    // Video thread: copy, and ask the window thread once for the latest.
    std::lock_guard lock(gate->Mutex);
    // Frames are dropped while the gate is closed, and for null or empty bitmaps.
    if (!gate->Open || !bitmap || bitmap->Empty())
      return;
    // The frame is copied before the call returns, so the window thread never reads the player's
    // bitmap.
    gate->Pending = ToQImage(*bitmap);
    gate->PendingPts = pts;
    // Only the first frame after a take posts a call; later frames just replace Pending until that
    // call runs.
    if (!gate->Posted) {
      gate->Posted = true;
      // Queued to this object, so TakePendingFrame runs on the window thread in the event loop.
      QMetaObject::invokeMethod(this, &TfrmWaterMark::TakePendingFrame, Qt::QueuedConnection);
    }
  });
}

TfrmWaterMark::~TfrmWaterMark() {
  // Stops the player and closes the gate (nothing happens if a close already did). The reset then
  // destroys the player while the child widgets still exist.
  Shutdown();
  FPlayer.reset();
}

void TfrmWaterMark::BuildControls() {
  lblTitle = Label(QStringLiteral("Watermark"), "lblTitle", QRect(12, 6, 300, 26), this);
  // Scales the title font by 1.35: 9 pt becomes 12.15 pt, or 12 px becomes 16 px when the size is
  // given in pixels.
  QFont titleFont = lblTitle->font();
  // The program's font may be set in pixels, where the point size reads -1.
  if (titleFont.pointSizeF() > 0)
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  else
    titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.35));
  titleFont.setBold(true);
  lblTitle->setFont(titleFont);
  btnClose = ToolButton("btnClose", QStringLiteral("Close"), QRect(888, 6, 24, 24), this);
  btnClose->setIcon(DrawnIcon(TIcon::Close, kIconBlue));
  // The close button goes through reject, so it also reaches Shutdown.
  connect(btnClose, &QToolButton::clicked, this, &TfrmWaterMark::reject);

  // ---- the preview ----
  ImgView = new TLayerView(this);
  ImgView->setObjectName(QStringLiteral("ImgView"));
  ImgView->setAccessibleName(QStringLiteral("Preview with watermarks"));
  ImgView->setGeometry(12, 38, kViewWidth, kViewHeight);
  // With Ctrl held, the layer is resized around its centre; otherwise by the sides being dragged.
  // The rectangles are converted between QRectF and TLayerRect both ways.
  ImgView->OnResizing = [](const QRectF &old, const QRectF &proposed, unsigned sides, Qt::KeyboardModifiers mods) {
    const TLayerRect o{old.left(), old.top(), old.width(), old.height()};
    const TLayerRect p{proposed.left(), proposed.top(), proposed.width(), proposed.height()};
    const TLayerRect r = (mods & Qt::ControlModifier) ? ResizeKeepingCentre(o, p, sides) : ResizeBySides(o, p, sides);
    return QRectF(r.Left, r.Top, r.Width, r.Height);
  };
  // A press on a layer selects the row that owns it.
  connect(ImgView, &TLayerView::LayerPressed, this, [this](int layer) { SelectRow(FWm.RowOfLayer(layer)); });
  // A finished drag or resize of a layer is stored through LayerMoved.
  connect(ImgView, &TLayerView::LayerChanged, this, &TfrmWaterMark::LayerMoved);

  imgbtnPlay = ToolButton("imgbtnPlay", QStringLiteral("Play"), QRect(12, 472, 28, 26), this);
  imgbtnPlay->setIcon(DrawnIcon(TIcon::Play, QColor(0x2E, 0x9E, 0x4F)));
  imgbtnpause = ToolButton("imgbtnpause", QStringLiteral("Pause"), QRect(42, 472, 28, 26), this);
  imgbtnpause->setIcon(DrawnIcon(TIcon::Pause, kIconBlue));
  connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmWaterMark::Play);
  connect(imgbtnpause, &QToolButton::clicked, this, &TfrmWaterMark::Pause);
  trcPreview = new TTrackBar2(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  trcPreview->setAccessibleName(QStringLiteral("Position"));
  trcPreview->setGeometry(76, 472, 400, 26);
  // Stays at 0 until FileOpened sets it to the duration in whole seconds.
  trcPreview->SetMax(0);
  trcPreview->SetTrackSize(6);
  trcPreview->SetTrackStyle(TTrackStyle::trLowered);
  trcPreview->SetTickStyle(TTickStyle::tiUserDrawn);
  // User-drawn ticks with an empty painter, so the bar shows no ticks.
  trcPreview->OnDrawTick = [](TTrackBar2 *, QPainter &, int, int, int) {};
  trcPreview->SetThumbStyle(TThumbStyle::tsRaisedRectangle);
  trcPreview->SetThumbSize(10);
  // The filter catches the mouse release that ends a drag of the seek bar.
  trcPreview->installEventFilter(this);
  // While this flag is set, ShowFrame leaves the thumb where the user holds it, and each change of
  // the thumb seeks.
  connect(trcPreview, &TTrackBar2::mouseDown, this, [this] { FSeekDragging = true; });
  // Each key on the seek bar seeks to the thumb's new time, turned from bar units into player time
  // by SeekBarTime.
  connect(trcPreview, &TTrackBar2::keyDown, this,
          [this] { FPlayer->Seek(0, SeekBarTime(trcPreview->PositionL(), trcPreview->Max(), FDuration)); });
  // Seeks only while dragging, so moving the thumb from ShowFrame (flag cleared) does not seek
  // again.
  connect(trcPreview, &TTrackBar2::changed, this, [this] {
    if (FSeekDragging)
      FPlayer->Seek(0, SeekBarTime(trcPreview->PositionL(), trcPreview->Max(), FDuration));
  });
  lblTime = Label(QStringLiteral("0:00:00"), "lblTime", QRect(484, 476, 56, 18), this);
  lblTime->setAccessibleName(QStringLiteral("Position time"));
  Label(QStringLiteral("/"), "lblSlash", QRect(540, 476, 8, 18), this);
  lblPTS = Label(QStringLiteral("0:00:00"), "lblPTS", QRect(550, 476, 56, 18), this);
  lblPTS->setAccessibleName(QStringLiteral("Duration"));

  // ---- the period ----
  auto *grpPeriod = new QGroupBox(QStringLiteral("Period"), this);
  grpPeriod->setObjectName(QStringLiteral("grpPeriod"));
  grpPeriod->setAccessibleName(QStringLiteral("Period"));
  grpPeriod->setGeometry(12, 504, kViewWidth, 106);
  lblPeriod = Label(QStringLiteral("Set the period of time when a watermark will be \nshow in the video"), "lblPeriod",
                    QRect(12, 18, 560, 34), grpPeriod);
  lblPeriod->setProperty("hint", true);
  trcRange = new TTrackBar2(grpPeriod);
  trcRange->setObjectName(QStringLiteral("trcRange"));
  trcRange->setAccessibleName(QStringLiteral("Period"));
  trcRange->setToolTip(QStringLiteral("Drag the thumbs, or press the arrow keys to move the start and "
                                      "Shift with the arrow keys to move the end"));
  trcRange->setAccessibleDescription(trcRange->toolTip());
  trcRange->setGeometry(8, 50, 576, 24);
  // Two thumbs hold the row's start and end, in whole seconds.
  trcRange->SetSecondThumb(true);
  trcRange->SetMax(0);
  trcRange->SetTrackSize(6);
  trcRange->SetThumbStyle(TThumbStyle::tsRectangle);
  trcRange->SetThumbSize(10);
  trcRange->SetTickStyle(TTickStyle::tiUserDrawn);
  trcRange->OnDrawTick = [](TTrackBar2 *, QPainter &, int, int, int) {};
  // The time boxes always follow the thumbs. The row takes the period only when a row is selected
  // and FLoading is off, so thumbs set from a row are not written back to it.
  connect(trcRange, &TTrackBar2::changed, this, [this] {
    SetPeriodTexts();
    const int row = FWm.Selected();
    if (FLoading || row < 0)
      return;
    FWm.SetPeriod(row, trcRange->PositionL(), trcRange->PositionU());
  });
  lblStart = Label(QStringLiteral("Start time:"), "lblStart", QRect(12, 78, 70, 22), grpPeriod);
  edtStart = ReadOnlyLine("edtStart", QStringLiteral("Start time"), QRect(84, 77, 80, 24), grpPeriod);
  lblStart->setBuddy(edtStart);
  btnStartUp1 =
      ArrowButton("btnStartUp1", QStringLiteral("Start time later"), Qt::UpArrow, QRect(166, 77, 20, 12), grpPeriod);
  btnStartUpStartDown = ArrowButton("btnStartUpStartDown", QStringLiteral("Start time earlier"), Qt::DownArrow,
                                    QRect(166, 89, 20, 12), grpPeriod);
  lblEnd = Label(QStringLiteral("End Time:"), "lblEnd", QRect(220, 78, 70, 22), grpPeriod);
  edtEnd = ReadOnlyLine("edtEnd", QStringLiteral("End Time"), QRect(290, 77, 80, 24), grpPeriod);
  lblEnd->setBuddy(edtEnd);
  btnStartUpEndUp =
      ArrowButton("btnStartUpEndUp", QStringLiteral("End time later"), Qt::UpArrow, QRect(372, 77, 20, 12), grpPeriod);
  btnStartUpEndDown = ArrowButton("btnStartUpEndDown", QStringLiteral("End time earlier"), Qt::DownArrow,
                                  QRect(372, 89, 20, 12), grpPeriod);
  // The times are shown, not typed: the period is set on the bar (mouse,
  // or arrows for the start and Shift+arrows for the end) or with the
  // arrow buttons. A text put into a box from outside (a screen reader's
  // edit) goes back at once, so a box never shows a time not in force.
  connect(edtStart, &QLineEdit::textChanged, this, &TfrmWaterMark::SetPeriodTexts);
  connect(edtEnd, &QLineEdit::textChanged, this, &TfrmWaterMark::SetPeriodTexts);
  // Each arrow button moves one thumb by one step, which is one second because FileOpened sets the
  // bar's range in seconds.
  connect(btnStartUp1, &QToolButton::clicked, this, [this] { trcRange->SetPositionL(trcRange->PositionL() + 1); });
  connect(btnStartUpStartDown, &QToolButton::clicked, this,
          [this] { trcRange->SetPositionL(trcRange->PositionL() - 1); });
  connect(btnStartUpEndUp, &QToolButton::clicked, this, [this] { trcRange->SetPositionU(trcRange->PositionU() + 1); });
  connect(btnStartUpEndDown, &QToolButton::clicked, this,
          [this] { trcRange->SetPositionU(trcRange->PositionU() - 1); });

  // ---- the list ----
  const int x = 618, w = 290;
  lsbox = new QListWidget(this);
  lsbox->setObjectName(QStringLiteral("lsbox"));
  lsbox->setAccessibleName(QStringLiteral("Watermarks"));
  lsbox->setGeometry(x, 38, w, 6 * kRowHeight + 4);
  lsbox->setItemDelegate(new TWatermarkRowDelegate(lsbox));
  lsbox->setUniformItemSizes(true);
  // Item editing is off; a double-click opens edt1 over the row instead.
  lsbox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(lsbox, &QListWidget::currentRowChanged, this, [this](int row) {
    // Ignored while FLoading is on, and for the -1 row the list reports when it has no current
    // row.
    if (!FLoading && row >= 0)
      SelectRow(row);
  });
  connect(lsbox, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem *item) { OpenRowEditor(lsbox->row(item)); });
  // Parented to the viewport, so its geometry uses the same coordinates as visualRect.
  edt1 = new TRowTextEdit(lsbox->viewport());
  edt1->setObjectName(QStringLiteral("edt1"));
  edt1->setAccessibleName(QStringLiteral("Watermark text"));
  QFont editFont = edt1->font();
  editFont.setPointSize(11);
  edt1->setFont(editFont);
  edt1->hide();
  // textEdited fires only on user typing, not on setText. Every keystroke stores the text in the
  // row and the list item, then draws the layer again.
  connect(edt1, &QLineEdit::textEdited, this, [this](const QString &text) {
    const int row = FWm.Selected();
    if (row < 0 || FWm.Item(row).Rec.Kind != wmkText)
      return;
    FWm.Item(row).Rec.Text = text.toStdString();
    if (QListWidgetItem *item = lsbox->item(row))
      item->setText(text);
    RebuildTextLayer();
  });
  // Return, Enter or a loss of focus ends the edit and hides the line.
  connect(edt1, &QLineEdit::editingFinished, edt1, &QWidget::hide);

  btnAddText = Button(QStringLiteral("Add Text"), "btnAddText", QRect(x, 190, 94, 26), this);
  btnAddImage = Button(QStringLiteral("Add Image"), "btnAddImage", QRect(x + 98, 190, 94, 26), this);
  btnDelete = Button(QStringLiteral("Delete"), "btnDelete", QRect(x + 196, 190, 94, 26), this);
  btnUp = Button(QStringLiteral("Up"), "btnUp", QRect(x, 220, 94, 26), this);
  btnDown = Button(QStringLiteral("Down"), "btnDown", QRect(x + 98, 220, 94, 26), this);
  connect(btnAddText, &QPushButton::clicked, this, &TfrmWaterMark::AddText);
  connect(btnAddImage, &QPushButton::clicked, this, &TfrmWaterMark::AddImage);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmWaterMark::DeleteRow);
  connect(btnUp, &QPushButton::clicked, this, &TfrmWaterMark::MoveUp);
  connect(btnDown, &QPushButton::clicked, this, &TfrmWaterMark::MoveDown);

  // ---- position and opacity ----
  const auto slider = [&](const QString &caption, const char *labelName, QLabel *&label, const char *name, QSlider *&s,
                          const char *boxName, QLineEdit *&box, int y) {
    label = Label(caption, labelName, QRect(x, y, 200, 18), this);
    s = Slider(name, QString(caption).remove(QLatin1Char(':')), QRect(x, y + 18, w - 62, 22), this);
    box = ReadOnlyLine(boxName, QString(caption).remove(QLatin1Char(':')) + QStringLiteral(" value"),
                       QRect(x + w - 56, y + 17, 56, 24), this);
    label->setBuddy(s);
    // The value box always shows the slider's number.
    connect(s, &QSlider::valueChanged, box, [box](int v) { box->setText(QString::number(v)); });
  };
  slider(QStringLiteral("Horizontal Position:"), "lblHoriz", lblHoriz, "trcTextHoriz", trcTextHoriz, "edtTextHoriz",
         edtTextHoriz, 254);
  slider(QStringLiteral("Vertical Position:"), "lblVert", lblVert, "trcTextVert", trcTextVert, "edtTextVert",
         edtTextVert, 298);
  slider(QStringLiteral("Transparency:"), "lblTran", lblTran, "trcTextTran", trcTextTran, "edtTextTran", edtTextTran,
         342);
  // Placeholder ranges; FileOpened sets the position ranges to the frame's width and height in
  // pixels.
  trcTextHoriz->setRange(0, 100);
  trcTextVert->setRange(0, 100);
  trcTextTran->setRange(0, 255);
  trcTextTran->setValue(kDefaultTransparency);
  edtTextTran->setText(QString::number(kDefaultTransparency));
  // Moves the selected layer's left or top edge to where FollowSlider puts it for this slider
  // value. Rows without a layer, and edges FollowSlider leaves as they are, are skipped, so
  // nothing is stored or redrawn for them.
  const auto followSlider = [this](bool horizontal, int value) {
    const int row = FWm.Selected();
    if (FLoading || row < 0 || !FWm.Item(row).HasLayer())
      return;
    TLayerRect r = FWm.Item(row).Rect;
    QSlider *s = horizontal ? trcTextHoriz : trcTextVert;
    double &edge = horizontal ? r.Left : r.Top;
    const double moved = FollowSlider(edge, value, s->minimum(), s->maximum());
    if (moved == edge)
      return;
    edge = moved;
    FWm.SetRect(row, r);
    // The view's layer gets the same rectangle the row stored.
    ImgView->SetLayerRect(FWm.Item(row).Layer, QRectF(r.Left, r.Top, r.Width, r.Height));
  };
  connect(trcTextHoriz, &QSlider::valueChanged, this, [followSlider](int v) { followSlider(true, v); });
  connect(trcTextVert, &QSlider::valueChanged, this, [followSlider](int v) { followSlider(false, v); });
  // Opacity is stored in the row and set on its layer straight away.
  connect(trcTextTran, &QSlider::valueChanged, this, [this](int v) {
    const int row = FWm.Selected();
    if (FLoading || row < 0)
      return;
    FWm.SetOpacity(row, v);
    ImgView->SetLayerOpacity(FWm.Item(row).Layer, v);
  });

  // ---- the text's font and colours ----
  lblFont = Label(QStringLiteral("Font:"), "lblFont", QRect(x, 392, 70, 24), this);
  suiFontCmb = new QComboBox(this);
  suiFontCmb->setObjectName(QStringLiteral("suiFontCmb"));
  suiFontCmb->setAccessibleName(QStringLiteral("Font"));
  suiFontCmb->setGeometry(x + 72, 392, w - 72, 24);
  {
    // Private system families are left out; WatermarkFontFaces picks the faces offered from the
    // rest.
    std::vector<std::string> families;
    for (const QString &family : QFontDatabase::families())
      if (!QFontDatabase::isPrivateFamily(family))
        families.push_back(family.toStdString());
    for (const std::string &face : WatermarkFontFaces(families))
      suiFontCmb->addItem(Q(face));
  }
  suiFontCmb->setCurrentIndex(0);
  lblFont->setBuddy(suiFontCmb);
  lblFontSize = Label(QStringLiteral("Font Size:"), "lblFontSize", QRect(x, 422, 70, 24), this);
  suiFontSizeCmb = new QComboBox(this);
  suiFontSizeCmb->setObjectName(QStringLiteral("suiFontSizeCmb"));
  suiFontSizeCmb->setAccessibleName(QStringLiteral("Font Size"));
  suiFontSizeCmb->setGeometry(x + 72, 422, 56, 24);
  lblFontSize->setBuddy(suiFontSizeCmb);
  lblFontColour = Label(QStringLiteral("Font Color:"), "lblFontColour", QRect(x + 134, 422, 66, 24), this);
  suiColorBoxcmb = ColourList("suiColorBoxcmb", QStringLiteral("Font Color"), QRect(x + 198, 422, w - 198, 24), this);
  lblFontColour->setBuddy(suiColorBoxcmb);
  lblFontStyle = Label(QStringLiteral("Font Style:"), "lblFontStyle", QRect(x, 452, 70, 22), this);
  const auto check = [this](const QString &caption, const char *name, const QRect &at) {
    auto *c = new QCheckBox(caption, this);
    c->setObjectName(QString::fromLatin1(name));
    c->setAccessibleName(caption);
    c->setGeometry(at);
    return c;
  };
  suiChkBold = check(QStringLiteral("Bold"), "suiChkBold", QRect(x + 72, 452, 52, 22));
  suiChkItalic = check(QStringLiteral("Italic"), "suiChkItalic", QRect(x + 124, 452, 56, 22));
  suiChkUnderline = check(QStringLiteral("Underline"), "suiChkUnderline", QRect(x + 72, 474, 84, 22));
  suiChkStrikeOut = check(QStringLiteral("Strikeout"), "suiChkStrikeOut", QRect(x + 160, 474, 84, 22));

  auto *grp = new QGroupBox(QStringLiteral("Font background color"), this);
  grp->setObjectName(QStringLiteral("grpBackground"));
  grp->setAccessibleName(QStringLiteral("Font background color"));
  grp->setGeometry(x, 500, w, 72);
  grpBackground = grp;
  // Button id 1 means an opaque background and id 2 a transparent one; the idToggled handler
  // depends on these ids.
  rgBackground = new QButtonGroup(this);
  rb1 = new QRadioButton(QStringLiteral("Background color"), grp);
  rb1->setObjectName(QStringLiteral("rb1"));
  rb1->setAccessibleName(QStringLiteral("Background color"));
  rb1->setGeometry(10, 18, 134, 22);
  suiColorBoxbackground =
      ColourList("suiColorBoxbackground", QStringLiteral("Background color list"), QRect(146, 17, w - 156, 24), grp);
  rb2 = new QRadioButton(QStringLiteral("Transparent"), grp);
  rb2->setObjectName(QStringLiteral("rb2"));
  rb2->setAccessibleName(QStringLiteral("Transparent"));
  rb2->setGeometry(10, 44, 134, 22);
  rgBackground->addButton(rb1, 1);
  rgBackground->addButton(rb2, 2);
  rb1->setChecked(true);

  // Defaults: first font, size 26, blue text on green.
  for (int size = kFirstFontSize; size <= kLastFontSize; ++size)
    suiFontSizeCmb->addItem(QString::number(size), size);
  // The defaults are set before the handlers below are connected, so setting them stores nothing.
  suiFontSizeCmb->setCurrentIndex(kDefaultFontSizeItem);
  suiColorBoxcmb->setCurrentIndex(kDefaultFontColourItem);
  suiColorBoxbackground->setCurrentIndex(kDefaultBackColourItem);

  // Each font control writes into the selected row through StoreTextChoice, which skips the call
  // while FLoading is on, with no selection, or on picture rows.
  connect(suiFontCmb, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { StoreTextChoice([&](TWmRec &wm) { wm.Font.Face = suiFontCmb->currentText().toStdString(); }); });
  connect(suiFontSizeCmb, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { StoreTextChoice([&](TWmRec &wm) { wm.Font.Size = suiFontSizeCmb->currentData().toInt(); }); });
  connect(suiColorBoxcmb, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { StoreTextChoice([&](TWmRec &wm) { wm.Font.Color = ColourOf(suiColorBoxcmb); }); });
  connect(suiColorBoxbackground, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { StoreTextChoice([&](TWmRec &wm) { wm.BackColor = ColourOf(suiColorBoxbackground); }); });
  // Pairs each style check box with its bit in Font.Style.
  const std::pair<QCheckBox *, TWmFontStyle> styles[] = {
      {suiChkBold, fsBold}, {suiChkItalic, fsItalic}, {suiChkUnderline, fsUnderline}, {suiChkStrikeOut, fsStrikeOut}};
  for (const auto &[box, bit] : styles)
    connect(box, &QCheckBox::toggled, this, [this, bit = bit](bool on) {
      // Sets or clears only this box's bit and leaves the other style bits as they are.
      StoreTextChoice([&](TWmRec &wm) { wm.Font.Style = on ? (wm.Font.Style | bit) : (wm.Font.Style & ~bit); });
    });
  // idToggled fires for the button turned off as well as for the one turned on; only the one
  // turned on counts.
  connect(rgBackground, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    if (!on)
      return;
    // The colour list can be used only for an opaque background with a row selected.
    suiColorBoxbackground->setEnabled(id == 1 && FWm.Selected() >= 0);
    StoreTextChoice([&](TWmRec &wm) {
      // Both fields are stored, so switching back to opaque also takes the colour now shown in the
      // list.
      wm.BackOpaque = id == 1;
      wm.BackColor = ColourOf(suiColorBoxbackground);
    });
  });

  // ---- the dialog's buttons ----
  btnHelp = Button(QStringLiteral("&Help"), "btnHelp", QRect(x, 586, 78, 28), this);
  btnOk = Button(QStringLiteral("Ok"), "btnOk", QRect(x + 122, 586, 82, 28), this);
  btnCancel = Button(QStringLiteral("Cancel"), "btnCancel", QRect(x + 208, 586, 82, 28), this);
  // As the default button, Ok takes Return in the dialog; the row editor accepts Return so it does
  // not get here.
  btnOk->setDefault(true);
  connect(btnHelp, &QPushButton::clicked, this, [this] { FOpener.OpenAddress(WATERMARK_HELP_ADDRESS); });
  connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::reject);

  // Play and Pause stay off until OpenFile succeeds.
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(false);
  UpdateEnabling();
}

// ---- opening the file ----

void TfrmWaterMark::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // The file opens only on the first show; later shows keep what is loaded.
  if (FStarted)
    return;
  FStarted = true;
  OpenFile();
}

void TfrmWaterMark::OpenFile() {
  // With an empty list nothing opens and FOpened stays false, so Add stays off and Ok stores
  // nothing.
  if (FList.Count() == 0)
    return;
  // With no row selected, the first row is selected in the file list itself.
  if (FList.Selected() < 0)
    FList.Select(0);
  FRow = FList.Selected();
  // The media libraries are loaded only once; if loading fails, a warning shows and the dialog
  // stays without a picture.
  if (!FPlayer->AVLibLoaded() && !FPlayer->LoadAVLib(TGlobalObject::MediaLibraryFolder())) {
    FPrompts.Message(this, QMessageBox::Warning, QStringLiteral("Warning"), Q(FPlayer->LastErrMsg()));
    return;
  }
  {
    std::lock_guard lock(FGate->Mutex);
    // The gate opens before the player starts, so frames are taken once FileOpened turns the hook
    // on.
    FGate->Open = true;
  }
  const std::string file = FList.Row(FRow).Caption;
  // The row's caption is the file's path. On failure the gate closes again so no stray frame is
  // kept.
  if (!FPlayer->Open(file, nullptr, false)) {
    {
      std::lock_guard lock(FGate->Mutex);
      FGate->Open = false;
    }
    FPrompts.Message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Cannot play \"%1\": %2").arg(Q(file), Q(FPlayer->LastErrMsg())));
    return;
  }
  // The player runs after opening: Play is off and Pause is on.
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
}

void TfrmWaterMark::FileOpened(int64_t duration, int frameWidth, int frameHeight) {
  // The hook stays off while the rows and layers are rebuilt, and is turned on again as the last
  // step.
  FPlayer->SetHook(false);
  FFrameCopy = true;
  FDuration = duration;
  lblPTS->setText(Q(SecondsText(NearestSecond(duration))));
  // FLoading covers the setup of the bars, so their change handlers store nothing in a row.
  FLoading = true;
  trcRange->SetMin(0);
  // The period bar runs over the whole duration in seconds, and both thumbs span all of it.
  trcRange->SetMax(DurationSeconds(duration));
  SetThumbs(trcRange, 0, trcRange->Max());
  // Rounded to the nearest second and clamped to 0..INT32_MAX so it fits the bar's int range.
  const int seekMax = static_cast<int>(std::clamp<int64_t>(NearestSecond(duration), 0, INT32_MAX));
  trcPreview->SetMax(seekMax);
  trcPreview->SetPositionL(0);
  // A file without a duration (zero) leaves the seek bar disabled.
  trcPreview->setEnabled(duration > 0);
  // Negative frame sizes count as 0, which makes the crop outline below be skipped.
  FFrameSize = QSize(std::max(frameWidth, 0), std::max(frameHeight, 0));
  // The position sliders run in frame pixels, from 0 to the width and from 0 to the height.
  trcTextHoriz->setRange(0, FFrameSize.width());
  trcTextVert->setRange(0, FFrameSize.height());
  FLoading = false;
  SetPeriodTexts();
  ImgView->SetPictureSize(FFrameSize);
  FPlayer->SetMute(TAppSettings(FGlobal).Mute());

  // The row's watermarks, each with its layer where it can have one.
  const TlvFilesRecord *rec = FList.Row(FRow).Record.get();
  ImgView->ClearLayers();
  FWm.Load(rec ? rec->Watermarks : std::vector<TWmRec>{});
  for (int i = 0; i < FWm.Count(); ++i)
    BuildLoadedLayer(i);
  ApplyLayerOrder();
  ReloadRows();
  if (rec && !FFrameSize.isEmpty()) {
    // The crop area is the frame minus the four crops. For example, a 1920x1080 frame with 100
    // cropped on the left and 20 on the right gives an area 1800 wide starting at x 100.
    const QRectF crop(rec->CropLeft, rec->CropTop, FFrameSize.width() - rec->CropLeft - rec->CropRight,
                      FFrameSize.height() - rec->CropTop - rec->CropBottom);
    ImgView->SetOutline(crop, kCropOutline);
  }
  // Set before SelectRow so that UpdateEnabling turns the Add buttons on.
  FOpened = true;
  // Selects the last row; with no rows this is -1.
  SelectRow(FWm.Count() - 1);
  UpdateEnabling();
  FPlayer->SetHook(true);
}

void TfrmWaterMark::EndOfFile() {
  // Back to the start (any frame), then paused.
  FPlayer->Seek(SEEK_FLAG_ANY, 0, false);
  FPlayer->Pause();
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
  trcPreview->setEnabled(false);
  // With frame copying off, the frames that follow the seek are dropped, so the last picture of
  // the file stays shown until Play.
  FFrameCopy = false;
}

void TfrmWaterMark::TakePendingFrame() {
  QImage picture;
  int64_t pts = 0;
  {
    std::lock_guard lock(FGate->Mutex);
    // Cleared first, so a frame arriving after this point posts a new call.
    FGate->Posted = false;
    if (!FGate->Open)
      return;
    // The swap takes the picture and leaves Pending null.
    picture.swap(FGate->Pending);
    pts = FGate->PendingPts;
  }
  // Frames are shown only while copying is on; after the end of the file they are dropped.
  if (FFrameCopy && !picture.isNull())
    ShowFrame(picture, pts);
}

void TfrmWaterMark::ShowFrame(const QImage &picture, int64_t pts) {
  ++FFramesShown;
  lblTime->setText(Q(SecondsText(NearestSecond(pts))));
  // While the user drags the seek bar, the thumb follows the hand, not the player.
  if (!FSeekDragging) {
    FLoading = true;
    trcPreview->SetPositionL(SeekBarPosition(trcPreview->Max(), pts, FDuration));
    FLoading = false;
  }
  // Each layer shows only when ShownAt puts the frame's time inside its row's period.
  for (const TWmItemRec &item : FWm.Items())
    if (item.HasLayer())
      ImgView->SetLayerVisible(item.Layer, ShownAt(item.Rec, pts));
  ImgView->SetPicture(picture);
}

// ---- rows and layers ----

QImage TfrmWaterMark::TextPicture(const TWmRec &wm) const {
  return WatermarkTextPicture(wm.Font, wm.Text, wm.BackOpaque, wm.BackColor);
}

// Reads a font from the controls; the style bits are ORed into the Style of a freshly constructed
// TWmFont.
TWmFont TfrmWaterMark::ChosenFont() const {
  TWmFont f;
  f.Face = suiFontCmb->currentText().toStdString();
  f.Size = suiFontSizeCmb->currentData().toInt();
  const std::pair<QCheckBox *, uint32_t> styles[] = {
      {suiChkBold, fsBold}, {suiChkItalic, fsItalic}, {suiChkUnderline, fsUnderline}, {suiChkStrikeOut, fsStrikeOut}};
  for (const auto &[box, bit] : styles)
    if (box->isChecked())
      f.Style |= bit;
  f.Color = ColourOf(suiColorBoxcmb);
  return f;
}

// Draws the row's picture (the BMP at PicturePath, or the rendered text) and adds it as a layer at
// the place LoadedLayerRect gives for that size.
void TfrmWaterMark::BuildLoadedLayer(int row) {
  const TWmRec &wm = FWm.Item(row).Rec;
  QImage picture;
  int opacity = 0;
  if (wm.Kind == wmkPicture) {
    TBitmap24 bitmap;
    // An empty path or a BMP that cannot be read leaves the row without a layer; ReloadRows then
    // marks it as missing.
    if (wm.PicturePath.empty() || !LoadBmpFile(fs::u8path(wm.PicturePath), bitmap))
      return; // the row stays, without a layer, and keeps its fields
    picture = ToQImage(bitmap);
    opacity = wm.PicOpacity;
  } else {
    picture = TextPicture(wm);
    opacity = wm.TextOpacity;
  }
  if (picture.isNull())
    return;
  const TLayerRect r = LoadedLayerRect(wm, picture.width(), picture.height());
  const int layer = ImgView->AddLayer(picture, QRectF(r.Left, r.Top, r.Width, r.Height), opacity);
  FWm.AttachLayer(row, layer, r);
}

void TfrmWaterMark::ApplyLayerOrder() {
  // Stacks the view's layers in the order FWm.LayerOrder gives for the rows.
  ImgView->SetLayerOrder(FWm.LayerOrder());
}

void TfrmWaterMark::ReloadRows() {
  // Signals are blocked so clearing and refilling the list do not call SelectRow.
  const QSignalBlocker block(lsbox);
  lsbox->clear();
  for (const TWmItemRec &item : FWm.Items()) {
    auto *row = new QListWidgetItem(Q(item.RowText()), lsbox);
    row->setData(kKindRole, item.Rec.Kind);
    // Only picture rows count as missing; a text row without a layer gets a layer later from
    // RebuildTextLayer.
    const bool missing = item.Rec.Kind == wmkPicture && !item.HasLayer();
    row->setData(kMissingRole, missing);
    if (missing)
      row->setToolTip(QStringLiteral("The picture cannot be read; the watermark is kept as it was."));
    else
      row->setToolTip(Q(item.RowText()));
  }
  // The list's current row follows FWm's selection again after the refill.
  if (FWm.Selected() >= 0)
    lsbox->setCurrentRow(FWm.Selected());
}

void TfrmWaterMark::SelectRow(int row) {
  // FWm decides which row ends up selected; everything below reads FWm.Selected, not the argument.
  FWm.Select(row);
  {
    const QSignalBlocker block(lsbox);
    // Blocked so setting the list's current row does not call SelectRow again.
    lsbox->setCurrentRow(FWm.Selected());
  }
  // The view highlights the selected row's layer, or none (-1) when no row is selected.
  ImgView->SetSelected(FWm.Selected() >= 0 ? FWm.Item(FWm.Selected()).Layer : -1);
  ShowSelection();
}

void TfrmWaterMark::ShowSelection() {
  const int row = FWm.Selected();
  // With no selection only the enabling changes; the controls keep the values they show.
  if (row < 0) {
    UpdateEnabling();
    return;
  }
  const TWmItemRec &item = FWm.Item(row);
  const TWmRec &wm = item.Rec;
  // FLoading keeps every handler below from writing these values back into the row.
  FLoading = true;
  const bool picture = wm.Kind == wmkPicture;
  // The layer's rectangle is used when the row has one; otherwise the position stored in the
  // record for its kind.
  const double left = item.HasLayer() ? item.Rect.Left : (picture ? wm.PicX : wm.TextX);
  const double top = item.HasLayer() ? item.Rect.Top : (picture ? wm.PicY : wm.TextY);
  trcTextHoriz->setValue(static_cast<int>(std::nearbyint(left)));
  trcTextVert->setValue(static_cast<int>(std::nearbyint(top)));
  trcTextTran->setValue(item.Opacity());
  SetThumbs(trcRange, wm.Start, wm.End);
  if (!picture) {
    // These controls' signals are blocked outright, including the background group's, whose
    // enabling step does not check FLoading; UpdateEnabling at the end sets the enabling.
    const QSignalBlocker b1(suiFontCmb), b2(suiFontSizeCmb), b3(suiColorBoxcmb), b4(suiColorBoxbackground),
        b5(rgBackground), b6(suiChkBold), b7(suiChkItalic), b8(suiChkUnderline), b9(suiChkStrikeOut);
    if (!wm.Font.Face.empty()) {
      // A face this machine lacks stays the row's face (drawn, as in the
      // conversion, with the font that stands in for it).
      int face = suiFontCmb->findText(Q(PlainFamilyName(wm.Font.Face)), Qt::MatchFixedString);
      // A face missing from the list is appended under the row's own name and selected.
      if (face < 0) {
        suiFontCmb->addItem(Q(wm.Font.Face));
        face = suiFontCmb->count() - 1;
      }
      suiFontCmb->setCurrentIndex(face);
    }
    // A size missing from the list is appended; a size of 0 or less leaves the current item.
    const int size = suiFontSizeCmb->findData(wm.Font.Size);
    if (size >= 0) {
      suiFontSizeCmb->setCurrentIndex(size);
    } else if (wm.Font.Size > 0) {
      suiFontSizeCmb->addItem(QString::number(wm.Font.Size), wm.Font.Size);
      suiFontSizeCmb->setCurrentIndex(suiFontSizeCmb->count() - 1);
    }
    suiColorBoxcmb->setCurrentIndex(ColourItem(suiColorBoxcmb, wm.Font.Color));
    suiColorBoxbackground->setCurrentIndex(ColourItem(suiColorBoxbackground, wm.BackColor));
    suiChkBold->setChecked(wm.Font.Bold());
    suiChkItalic->setChecked(wm.Font.Italic());
    suiChkUnderline->setChecked(wm.Font.Underline());
    suiChkStrikeOut->setChecked(wm.Font.StrikeOut());
    (wm.BackOpaque ? rb1 : rb2)->setChecked(true);
  }
  FLoading = false;
  SetPeriodTexts();
  UpdateEnabling();
}

// Returns the item whose data is this colour. Otherwise it appends a swatch named with the
// colour's #rrggbb form and returns that new last item.
int TfrmWaterMark::ColourItem(QComboBox *box, TColorRef colour) {
  const int found = box->findData(QVariant::fromValue<uint>(colour));
  if (found >= 0)
    return found;
  QPixmap swatch(14, 14);
  swatch.fill(ToQColor(colour));
  box->addItem(QIcon(swatch), QColor(ToQColor(colour)).name(), QVariant::fromValue<uint>(colour));
  return box->count() - 1;
}

void TfrmWaterMark::UpdateEnabling() {
  const bool any = FWm.Count() > 0;
  const int row = FWm.Selected();
  const bool selected = row >= 0;
  const bool text = selected && FWm.Item(row).Rec.Kind == wmkText;
  // The row controls need a selected row, which already implies the list is not empty.
  for (QWidget *w : std::initializer_list<QWidget *>{btnDelete, trcTextHoriz, edtTextHoriz, trcTextVert, edtTextVert,
                                                     trcTextTran, edtTextTran, trcRange, edtStart, edtEnd, btnStartUp1,
                                                     btnStartUpStartDown, btnStartUpEndUp, btnStartUpEndDown})
    w->setEnabled(any && selected);
  // Up is off for the first row and Down for the last.
  btnUp->setEnabled(selected && row > 0);
  btnDown->setEnabled(selected && row < FWm.Count() - 1);
  // The font and background controls work only for text rows.
  for (QWidget *w : std::initializer_list<QWidget *>{suiFontCmb, suiFontSizeCmb, suiColorBoxcmb, suiChkBold,
                                                     suiChkItalic, suiChkUnderline, suiChkStrikeOut, rb1, rb2})
    w->setEnabled(text);
  suiColorBoxbackground->setEnabled(text && rb1->isChecked());
  const bool open = FOpened;
  // Adding needs an opened file, since the size, centre and duration come from it.
  btnAddText->setEnabled(open);
  btnAddImage->setEnabled(open);
}

void TfrmWaterMark::SetPeriodTexts() {
  // The thumbs are in seconds, and SecondsText turns them into time text.
  edtStart->setText(Q(SecondsText(trcRange->PositionL())));
  edtEnd->setText(Q(SecondsText(trcRange->PositionU())));
}

void TfrmWaterMark::LayerMoved(int layer, const QRectF &rect) {
  // Layers that belong to no row are ignored.
  const int row = FWm.RowOfLayer(layer);
  if (row < 0)
    return;
  FWm.SetRect(row, {rect.left(), rect.top(), rect.width(), rect.height()});
  if (row == FWm.Selected()) {
    // The sliders follow the dragged layer under FLoading, so followSlider does not move the layer
    // back.
    FLoading = true;
    trcTextHoriz->setValue(static_cast<int>(std::nearbyint(rect.left())));
    trcTextVert->setValue(static_cast<int>(std::nearbyint(rect.top())));
    FLoading = false;
  }
}

void TfrmWaterMark::StoreTextChoice(const std::function<void(TWmRec &)> &change) {
  const int row = FWm.Selected();
  // Font and background changes apply only to a selected text row, and never while controls are
  // being set from code.
  if (FLoading || row < 0 || FWm.Item(row).Rec.Kind != wmkText)
    return;
  change(FWm.Item(row).Rec);
  RebuildTextLayer();
}

// The selected text row's layer drawn again from the row's text, font and
// background: its corner and opacity stay, its size becomes the text's.
void TfrmWaterMark::RebuildTextLayer() {
  const int row = FWm.Selected();
  if (row < 0)
    return;
  TWmItemRec &item = FWm.Item(row);
  // An empty text is not drawn; the layer keeps its old picture.
  if (item.Rec.Kind != wmkText || item.Rec.Text.empty())
    return;
  const QImage picture = TextPicture(item.Rec);
  if (picture.isNull())
    return;
  // The top-left corner comes from the layer, or from the record's TextX and TextY when there is
  // no layer yet.
  const double left = item.HasLayer() ? item.Rect.Left : item.Rec.TextX;
  const double top = item.HasLayer() ? item.Rect.Top : item.Rec.TextY;
  const TLayerRect r{left, top, double(picture.width()), double(picture.height())};
  const QRectF place(r.Left, r.Top, r.Width, r.Height);
  // An existing layer takes the new picture and size; otherwise a new layer is made with the
  // record's opacity, stacked in order and selected.
  if (item.HasLayer()) {
    ImgView->SetLayerImage(item.Layer, picture);
    ImgView->SetLayerRect(item.Layer, place);
    FWm.SetRect(row, r);
  } else {
    FWm.AttachLayer(row, ImgView->AddLayer(picture, place, item.Rec.TextOpacity), r);
    ApplyLayerOrder();
    ImgView->SetSelected(item.Layer);
  }
}

void TfrmWaterMark::OpenRowEditor(int row) {
  // Only text rows can be edited in place.
  if (row < 0 || row >= FWm.Count() || FWm.Item(row).Rec.Kind != wmkText)
    return;
  const QRect r = lsbox->visualRect(lsbox->model()->index(row, 0));
  // Placed over the row at x 21, beside the icon, and 20 pixels high, 2 pixels below the row's
  // top.
  edt1->setGeometry(21, r.top() + 2, lsbox->width() - 25, 20);
  edt1->setText(Q(FWm.Item(row).Rec.Text));
  edt1->show();
  edt1->setFocus();
  edt1->selectAll();
}

// ---- commands ----

void TfrmWaterMark::AddText() {
  if (!FOpened)
    return;
  TNewText text;
  text.Font = ChosenFont();
  text.BackColor = ColourOf(suiColorBoxbackground);
  text.Opacity = trcTextTran->value();
  // The first size comes from drawing kNewTextRow with the chosen font on a transparent
  // background.
  const QImage picture = WatermarkTextPicture(text.Font, kNewTextRow, false, text.BackColor);
  text.Width = picture.width();
  text.Height = picture.height();
  const QPointF centre = ImgView->CentreInPicture();
  // The new row is centred on the view's centre in picture coordinates, and its period covers the
  // whole file.
  const int row = FWm.AddText(text, centre.x(), centre.y(), DurationSeconds(FDuration));
  const TWmItemRec &item = FWm.Item(row);
  // A text that cannot be drawn leaves the row without a layer.
  if (!picture.isNull())
    FWm.AttachLayer(row,
                    ImgView->AddLayer(picture, QRectF(item.Rect.Left, item.Rect.Top, item.Rect.Width, item.Rect.Height),
                                      text.Opacity),
                    item.Rect);
  ApplyLayerOrder();
  ReloadRows();
  SelectRow(row);
  // The editor opens at once so the new row's text can be typed.
  OpenRowEditor(row);
}

void TfrmWaterMark::AddImage() {
  if (!FOpened)
    return;
  // Only the first chosen file is used.
  const QStringList files = FPrompts.ChooseFiles(this, QStringLiteral("Bitmap files (*.bmp)"));
  if (files.isEmpty())
    return;
  const std::string path = files.first().toStdString();
  TBitmap24 bitmap;
  std::string why;
  // A BMP that cannot be read shows the reason and adds no row.
  if (!LoadBmpFile(fs::u8path(path), bitmap, &why)) {
    FPrompts.Message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                     QStringLiteral("Cannot read the picture \"%1\": %2").arg(Q(path), Q(why)));
    return;
  }
  const QImage picture = ToQImage(bitmap);
  const QPointF centre = ImgView->CentreInPicture();
  // The new picture takes the opacity shown on the transparency slider and is centred like a new
  // text.
  const int row = FWm.AddPicture(path, picture.width(), picture.height(), trcTextTran->value(), centre.x(), centre.y(),
                                 DurationSeconds(FDuration));
  const TWmItemRec &item = FWm.Item(row);
  FWm.AttachLayer(row,
                  ImgView->AddLayer(picture, QRectF(item.Rect.Left, item.Rect.Top, item.Rect.Width, item.Rect.Height),
                                    item.Opacity()),
                  item.Rect);
  ApplyLayerOrder();
  ReloadRows();
  SelectRow(row);
}

void TfrmWaterMark::DeleteRow() {
  const int row = FWm.Selected();
  if (row < 0)
    return;
  // The editor is hidden and the view's selection cleared before the layer goes away.
  edt1->hide();
  ImgView->SetSelected(-1);
  // Delete returns the removed row's layer, which the view then removes; FWm chooses the next
  // selection.
  ImgView->RemoveLayer(FWm.Delete(row));
  ReloadRows();
  SelectRow(FWm.Selected());
}

void TfrmWaterMark::MoveUp() {
  // Nothing happens when the selected row cannot move up; otherwise the layers are stacked again
  // in the new order.
  if (!FWm.MoveUp())
    return;
  ApplyLayerOrder();
  ReloadRows();
  SelectRow(FWm.Selected());
}

void TfrmWaterMark::MoveDown() {
  // Nothing happens when the selected row cannot move down.
  if (!FWm.MoveDown())
    return;
  ApplyLayerOrder();
  ReloadRows();
  SelectRow(FWm.Selected());
}

void TfrmWaterMark::Play() {
  if (!FOpened)
    return;
  FPlayer->Resume();
  // After the end of the file the pictures show again.
  FFrameCopy = true;
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  // The seek bar that EndOfFile disabled comes back, but only for a file with a duration.
  trcPreview->setEnabled(FDuration > 0);
}

void TfrmWaterMark::Pause() {
  if (!FOpened)
    return;
  FPlayer->Pause();
  imgbtnpause->setEnabled(false);
  imgbtnPlay->setEnabled(true);
}

bool TfrmWaterMark::eventFilter(QObject *watched, QEvent *event) {
  // A release on the seek bar ends the drag, so ShowFrame moves its thumb again.
  if (watched == trcPreview && event->type() == QEvent::MouseButtonRelease)
    FSeekDragging = false;
  // The base filter decides whether the event goes on to the bar, so this one never consumes it.
  return QDialog::eventFilter(watched, event);
}

// ---- closing ----

void TfrmWaterMark::accept() {
  // Without the file there is no list to store: the row stays as it was.
  if (FOpened && !FClosed && FRow >= 0 && FRow < FList.Count())
    FList.SetWatermarks(FRow, FWm.Records());
  // The player stops before the dialog closes.
  Shutdown();
  QDialog::accept();
}

void TfrmWaterMark::reject() {
  Shutdown();
  QDialog::reject();
}

void TfrmWaterMark::closeEvent(QCloseEvent *event) {
  // Closing with the window's close button also goes through Shutdown.
  Shutdown();
  QDialog::closeEvent(event);
}

void TfrmWaterMark::Shutdown() {
  // Runs only once, for whichever close comes first.
  if (FClosed)
    return;
  FClosed = true;
  {
    // Waits for a hook call in progress; later calls hand nothing over.
    std::lock_guard lock(FGate->Mutex);
    // Closing the gate under the lock waits for a hook call in progress, and any later call hands
    // nothing over.
    FGate->Open = false;
    FGate->Pending = QImage();
  }
  // The hook goes off and the player stops with waiting before its callbacks are cleared, so none
  // of them reaches the dialog afterwards.
  FPlayer->SetHook(false);
  FPlayer->Stop(true);
  FPlayer->SetOnHook(nullptr);
  FPlayer->SetOnState(nullptr);
  FPlayer->SetOnFileOpen(nullptr);
  FFrameCopy = false;
}
