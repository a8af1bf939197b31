/*
 * Crop and effects dialog for one row of the file list. A player in hook mode hands each decoded
 * picture to a shared slot, and a 100 ms timer on the GUI thread takes the latest picture, renders
 * the cropped and adjusted result and shows both views. FEditor keeps the margins, zoom and effect
 * values: the rectangle tracker, the margin boxes and the effect sliders write into it, and the
 * views redraw from it. The file opens on the first show, Ok writes the editor's result to the
 * row, and every close runs Shutdown once, which detaches the player's callbacks before stopping
 * it.
 */
#include "WinCrop.h"

#include "AppSettings.h"
#include "FileList.h"
#include "FormatSettings.h"
#include "GlobalUnit.h"
#include "PreviewPlayback.h"
#include "RectTracker.h"
#include "Tracker2.h"
#include "player/FFPlay.h"
#include "ui/DialogSkin.h"
#include "ui/PlayerGlyphs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <atomic>

namespace {

// The views' background where no picture is: RGB(166, 202, 240).
const QColor kViewBackground(166, 202, 240);
// The source and result views.
constexpr int kViewWidth = 420, kViewHeight = 303;
constexpr int kDialogWidth = 876, kDialogHeight = 593;

// The wrapping QImage only points into the bitmap's buffer, so copy() gives the view a picture
// that owns its pixels and stays valid after the bitmap changes. An empty bitmap gives a null
// image, which a view draws as no picture.
QImage ImageOf(const TBitmap24 &bitmap) {
  if (bitmap.Empty())
    return {};
  return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888).copy();
}

// Both conversions carry left, top, width and height across unchanged, so a box of {10, 20, 100,
// 50} and QRect(10, 20, 100, 50) cover the same pixels.
QRect QRectOf(const TCropBox &b) {
  return {b.Left, b.Top, b.Width, b.Height};
}
TCropBox BoxOf(const QRect &r) {
  return {r.x(), r.y(), r.width(), r.height()};
}

using skin::Button;
using skin::Label;

// A number box whose Enter takes the typed value and leaves the dialog open
// (the views follow every value, so Enter must not close the dialog as Ok).
class TCropSpinBox : public QSpinBox {
public:
  using QSpinBox::QSpinBox;

protected:
  // The base class handles the key first, so the typed text is taken as the value before the event
  // is accepted.
  void keyPressEvent(QKeyEvent *event) override {
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
      event->accept();
  }
};

// The parent owns the box. Every box has the Enter handling of TCropSpinBox.
QSpinBox *SpinBox(const char *name, const QString &accessible, int min, int max, const QRect &at, QWidget *parent) {
  auto *s = new TCropSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setAccessibleName(accessible);
  // The default range (0..99) would clamp margins and effects.
  s->setRange(min, max);
  s->setGeometry(at);
  return s;
}

} // namespace

// ---------------------------------------------------------------- the views

// A picture drawn aspect-fitted on the views' background, or a message.
class TCropPictureView : public QWidget {
public:
  // The paint event fills the whole widget with the background before drawing, so Qt need not
  // clear it first.
  TCropPictureView(const QString &name, QWidget *parent) : QWidget(parent) {
    setObjectName(name);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void SetImage(const QImage &image) {
    FImage = image;
    update();
  }
  void SetMessage(const QString &text) {
    FMessage = text;
    update();
  }

protected:
  // A picture takes precedence over the message, so a message set earlier shows only while the
  // image is null. The picture is scaled to the rectangle FitRect returns inside the widget, with
  // smooth scaling.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), kViewBackground);
    if (!FImage.isNull()) {
      const TRect at = FitRect(FImage.width(), FImage.height(), {0, 0, width(), height()});
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRect(at.Left, at.Top, at.Width(), at.Height()), FImage);
    } else if (!FMessage.isEmpty()) {
      p.setPen(QColor(0x1B, 0x2B, 0x44));
      p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, FMessage);
    }
  }

private:
  QImage FImage;
  QString FMessage;
};

// The player's picture buttons, drawn in code.
class TCropPlayerButton : public QAbstractButton {
public:
  using TGlyph = TPlayerGlyph;
  // With tab focus only, clicking a button does not take keyboard focus from the control the user
  // is working in.
  TCropPlayerButton(TGlyph glyph, const QString &name, const char *objectName, QWidget *parent)
      : QAbstractButton(parent), FGlyph(glyph) {
    setObjectName(QString::fromLatin1(objectName));
    setAccessibleName(name);
    setToolTip(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  void SetGlyph(TGlyph glyph) {
    FGlyph = glyph;
    update();
  }
  TGlyph Glyph() const { return FGlyph; }

protected:
  // The face is chosen in this order: pressed, then hovered while enabled, then white. The border
  // darkens while focused. The glyph box is 56% of the shorter side, centred. For a 30x30 button,
  // r is 29x29, so the glyph box is about 16.2 pixels square.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = isEnabled();
    const QColor face = isDown() ? QColor(0xC9, 0xD8, 0xF0) : underMouse() && on ? QColor(0xE2, 0xEB, 0xF8) : Qt::white;
    p.setPen(QPen(hasFocus() ? QColor(0x3D, 0x6F, 0xC2) : QColor(0x9D, 0xB4, 0xDA), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 4, 4);
    const QColor ink = on ? QColor(0x24, 0x4B, 0x7B) : QColor(0xB0, 0xBA, 0xC8);
    const qreal s = std::min(r.width(), r.height()) * 0.56;
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    PaintPlayerGlyph(p, FGlyph, box, ink, face, on);
  }
  // The hover colour depends on underMouse(), so entering and leaving must repaint.
  void enterEvent(QEnterEvent *event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent *event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

private:
  TGlyph FGlyph;
};

// ---------------------------------------------------------------- the hook

struct TfrmCrop::THookSlot {
  // The hook lambda and the dialog share the slot through a shared_ptr, so the slot outlives the
  // dialog while a hook call is still running. Mutex guards Frame and Fresh.
  std::mutex Mutex;
  TBitmap24 Frame; // the latest picture, under Mutex
  // The hook sets it and TimerTick clears it when it takes the frame. Several hook calls between
  // two ticks leave only the latest frame.
  bool Fresh = false;
  // Atomic so the hook can read it without the mutex. It starts true, so nothing is taken before a
  // file is open.
  std::atomic<bool> Ignore{true}; // stopped or paused: pictures are not taken
};

// ---------------------------------------------------------------- the dialog

TfrmCrop::TfrmCrop(TGlobalObject &global, TFileListModel &list, int row, QWidget *parent)
    : QDialog(parent), FGlobal(global), FList(list), FPlayer(std::make_unique<VUDOdadud>()),
      FSlot(std::make_shared<THookSlot>()), FAlive(std::make_shared<bool>(true)) {
  // With no row given, the dialog uses the selected row and selects the first row when none is
  // selected. For example, row -1 and three rows with none selected give row 0.
  if (row < 0 && list.Count() > 0) {
    if (list.Selected() < 0)
      list.Select(0);
    row = list.Selected();
  }
  // A row out of range or without a record becomes -1, which OpenFile shows as "No file is
  // selected."
  FRow = row >= 0 && row < list.Count() && list.Row(row).Record ? row : -1;
  BuildControls();

  // Hook only: the player draws nowhere, the dialog draws what the hook
  // hands over.
  FPlayer->SetHook(true);
  // This lambda captures only the slot, never this, so a late call cannot reach a destroyed
  // dialog. It copies the bitmap under the lock, because the bitmap it is handed belongs to the
  // player.
  FPlayer->SetOnHook([slot = FSlot](TCustomPlayer *, TBitmap24 *bitmap, int64_t) {
    if (!bitmap || slot->Ignore.load())
      return;
    std::lock_guard lock(slot->Mutex);
    slot->Frame = *bitmap;
    slot->Fresh = true;
  });
  // These callbacks call into the dialog, so each first checks the shared flag that Shutdown
  // clears. A call after that does nothing.
  auto alive = FAlive;
  FPlayer->SetOnFileOpen([this, alive](TCustomPlayer *, int64_t duration, int w, int h, int &, int &) {
    if (*alive)
      FileOpened(duration, w, h);
  });
  FPlayer->SetOnPosition([this, alive](TCustomPlayer *, int64_t pts) {
    if (*alive)
      PositionChanged(pts);
  });
  FPlayer->SetOnState([this, alive](TCustomPlayer *, TPlayState state) {
    if (*alive)
      StateChanged(state);
  });
  // An application-wide filter sees the release of a seek-bar press wherever the mouse is let go
  // (see eventFilter). Shutdown removes it.
  qApp->installEventFilter(this);
}

// Shutdown returns at once when done() has already run it.
TfrmCrop::~TfrmCrop() {
  Shutdown();
}

// Builds the fixed-size layout with pixel geometry. imgPreview and RectTracker both sit at (0, 0)
// of FStage, so the tracker's geometry is in the source view's coordinates, which is the rectangle
// FEditor.Opened is given.
void TfrmCrop::BuildControls() {
  setObjectName(QStringLiteral("frmCrop"));
  setWindowTitle(QStringLiteral("Crop"));
  setFixedSize(kDialogWidth, kDialogHeight);
  setStyleSheet(skin::DialogStyleSheet());

  // ---- the two views ----
  FStage = new QWidget(this);
  FStage->setObjectName(QStringLiteral("pnlSource"));
  FStage->setGeometry(12, 12, kViewWidth, kViewHeight);
  imgPreview = new TCropPictureView(QStringLiteral("imgPreview"), FStage);
  imgPreview->setAccessibleName(QStringLiteral("Source picture"));
  imgPreview->setGeometry(0, 0, kViewWidth, kViewHeight);
  // It stays hidden until ShowEditor finds a video.
  RectTracker = new TRectTracker(FStage);
  RectTracker->setObjectName(QStringLiteral("RectTracker"));
  RectTracker->setAccessibleName(QStringLiteral("Crop area"));
  RectTracker->setGeometry(0, 0, kViewWidth, kViewHeight);
  RectTracker->hide();
  connect(RectTracker, &TRectTracker::mouseDown, this, &TfrmCrop::TrackerDown);
  connect(RectTracker, &TRectTracker::mouseMove, this, &TfrmCrop::TrackerMove);
  connect(RectTracker, &TRectTracker::mouseUp, this, &TfrmCrop::TrackerUp);
  imgOutput = new TCropPictureView(QStringLiteral("imgOutput"), this);
  imgOutput->setAccessibleName(QStringLiteral("Result picture"));
  imgOutput->setGeometry(444, 12, kViewWidth, kViewHeight);

  // ---- playing ----
  trcPreview = new TTrackBar2(this);
  trcPreview->setObjectName(QStringLiteral("trcPreview"));
  trcPreview->setAccessibleName(QStringLiteral("Position"));
  trcPreview->setGeometry(12, 321, 852, 24);
  trcPreview->SetTrackStyle(TTrackStyle::trFlat);
  trcPreview->SetTrackColor(QColor(0x76, 0x98, 0xCA));
  trcPreview->SetTrackSize(6);
  trcPreview->SetTickStyle(TTickStyle::tiUserDrawn);
  trcPreview->SetThumbStyle(TThumbStyle::tsRaisedRectangle);
  trcPreview->SetThumbSize(18);
  trcPreview->SetMin(0);
  // The maximum stays 0 until FileOpened sets it to the bar's width.
  trcPreview->SetMax(0);
  trcPreview->setEnabled(false);
  trcPreview->installEventFilter(this);
  // FSettingBar excludes moves made by code. FSeekPressed excludes mouse drags, which seek once on
  // release in SeekReleased.
  connect(trcPreview, &TTrackBar2::changed, this, [this] {
    // Keys and accessibility tools move the bar without a press: seek now.
    if (!FSettingBar && !FSeekPressed && FDuration > 0 && FPlayer)
      FPlayer->Seek(0, TimeForPosition(trcPreview->PositionL(), trcPreview->Max(), FDuration));
  });

  imgbtnPlay = new TCropPlayerButton(TCropPlayerButton::TGlyph::Play, QStringLiteral("Play"), "imgbtnPlay", this);
  imgbtnpause = new TCropPlayerButton(TCropPlayerButton::TGlyph::Pause, QStringLiteral("Pause"), "imgbtnpause", this);
  imgbtnStop = new TCropPlayerButton(TCropPlayerButton::TGlyph::Stop, QStringLiteral("Stop"), "imgbtnStop", this);
  imgbtnPlay->setGeometry(12, 351, 30, 30);
  imgbtnpause->setGeometry(46, 351, 30, 30);
  imgbtnStop->setGeometry(80, 351, 30, 30);
  connect(imgbtnPlay, &QAbstractButton::clicked, this, &TfrmCrop::Play);
  connect(imgbtnpause, &QAbstractButton::clicked, this, &TfrmCrop::PauseClicked);
  connect(imgbtnStop, &QAbstractButton::clicked, this, &TfrmCrop::StopClicked);
  lblTime = Label(QString(), "lblTime", QRect(122, 351, 64, 30), this);
  lblTime->setAccessibleName(QStringLiteral("Time"));
  lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto *slash = Label(QStringLiteral("/"), "lblSlash", QRect(190, 351, 8, 30), this);
  slash->setAccessibleName(QStringLiteral("of"));
  lblPTS = Label(QString(), "lblPTS", QRect(202, 351, 64, 30), this);
  lblPTS->setAccessibleName(QStringLiteral("Duration"));

  imgbtnMute = new TCropPlayerButton(TCropPlayerButton::TGlyph::Sound, QStringLiteral("Mute"), "imgbtnMute", this);
  imgbtnMute->setGeometry(700, 351, 30, 30);
  connect(imgbtnMute, &QAbstractButton::clicked, this, &TfrmCrop::MuteClicked);
  trcVolume = new TTrackBar2(this);
  trcVolume->setObjectName(QStringLiteral("trcVolume"));
  trcVolume->setAccessibleName(QStringLiteral("Volume"));
  trcVolume->setGeometry(736, 354, 128, 24);
  trcVolume->SetTrackStyle(TTrackStyle::trFlat);
  trcVolume->SetTrackColor(QColor(0x76, 0x98, 0xCA));
  trcVolume->SetTrackSize(6);
  trcVolume->SetTickStyle(TTickStyle::tiUserDrawn);
  trcVolume->SetThumbSize(18);
  trcVolume->SetMin(0);
  // Volume positions run from 0 to 128 and go to the player and the settings as they are.
  trcVolume->SetMax(128);
  trcVolume->SetSmallChange(4);
  trcVolume->SetLargeChange(16);
  connect(trcVolume, &TTrackBar2::changed, this, &TfrmCrop::VolumeChanged);

  // ---- the two pages ----
  pageEdit = new QTabWidget(this);
  pageEdit->setObjectName(QStringLiteral("pageEdit"));
  pageEdit->setAccessibleName(QStringLiteral("Crop and effect"));
  pageEdit->setGeometry(12, 391, 852, 148);
  auto *crop = new QWidget;
  crop->setObjectName(QStringLiteral("tabCrop"));
  crop->setAccessibleName(QStringLiteral("Crop"));
  auto *effect = new QWidget;
  effect->setObjectName(QStringLiteral("tabEffect"));
  effect->setAccessibleName(QStringLiteral("Effect"));
  pageEdit->addTab(crop, QStringLiteral("Crop"));
  pageEdit->addTab(effect, QStringLiteral("Effect"));
  pageEdit->setCurrentWidget(effect); // "Effect" shows first

  // Page "Effect": a slider and a number box per effect.
  struct TEffectRow {
    // Set points to the TCropEditor setter that both the slider and the number box call. X and Y
    // place the row on the page.
    const char *Caption, *LabelName, *SliderName, *BoxName;
    int Min, Max;
    QSlider **Slider;
    QSpinBox **Box;
    void (TCropEditor::*Set)(int);
    int X, Y;
  };
  // The four rows are laid out in two columns, at x 12 and 430, on two lines, at y 14 and 52.
  const TEffectRow rows[] = {
      {"Brightness:", "lblBrightness", "trcBrightness", "spedtBrightness", kBrightnessMin, kBrightnessMax,
       &trcBrightness, &spedtBrightness, &TCropEditor::SetBrightness, 12, 14},
      {"Contrast:", "lblContrast", "trcContrast", "spedtContrast", kContrastMin, kContrastMax, &trcContrast,
       &spedtContrast, &TCropEditor::SetContrast, 430, 14},
      {"Saturation:", "lblSaturation", "trcSaturation", "spedtSaturation", kSaturationMin, kSaturationMax,
       &trcSaturation, &spedtSaturation, &TCropEditor::SetSaturation, 12, 52},
      {"Exposure:", "lblExposure", "trcExposure", "spedtExposure", kExposureMin, kExposureMax, &trcExposure,
       &spedtExposure, &TCropEditor::SetExposure, 430, 52},
  };
  for (const TEffectRow &r : rows) {
    const QString caption = QString::fromLatin1(r.Caption);
    // The accessible name is the caption without its colon, such as "Brightness", and the number
    // box adds " value" to it.
    const QString name = QString(caption).remove(QLatin1Char(':'));
    QLabel *label = Label(caption, r.LabelName, QRect(r.X, r.Y, 84, 24), effect);
    auto *slider = new QSlider(Qt::Horizontal, effect);
    slider->setObjectName(QString::fromLatin1(r.SliderName));
    slider->setAccessibleName(name);
    slider->setRange(r.Min, r.Max);
    // The page step is a sixteenth of the range, rounded down by integer division. For example, a
    // range of 0 to 320 steps by 20.
    slider->setPageStep((r.Max - r.Min) / 16);
    slider->setGeometry(r.X + 88, r.Y, 238, 24);
    QSpinBox *box =
        SpinBox(r.BoxName, name + QStringLiteral(" value"), r.Min, r.Max, QRect(r.X + 332, r.Y, 70, 24), effect);
    label->setBuddy(box);
    *r.Slider = slider;
    *r.Box = box;
    const auto set = r.Set;
    // Each control blocks the other's signals while mirroring the value, so the editor's setter
    // runs once per change and the two controls do not bounce values between them.
    connect(slider, &QSlider::valueChanged, this, [this, box, set](int v) {
      const QSignalBlocker block(box);
      box->setValue(v);
      (FEditor.*set)(v);
      FDirty = true;
    });
    connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this, slider, set](int v) {
      const QSignalBlocker block(slider);
      slider->setValue(v);
      (FEditor.*set)(v);
      FDirty = true;
    });
  }
  auto *effectHint = Label(QStringLiteral("Neutral: brightness 255, contrast 0, saturation 255, exposure 0."),
                           "lblEffectHint", QRect(12, 90, 600, 24), effect);
  effectHint->setProperty("hint", true);
  btnEffectReset = Button(QStringLiteral("Reset"), "btnEffectReset", QRect(742, 88, 90, 26), effect);
  connect(btnEffectReset, &QPushButton::clicked, this, &TfrmCrop::EffectReset);

  // Page "Crop": the margins in preview pixels and the zoom.
  struct TMarginBox {
    const char *Caption, *LabelName, *BoxName;
    TMarginSide Side;
    QSpinBox **Box;
    int X;
  };
  const TMarginBox margins[] = {
      {"Up:", "lblUp", "spedUp", TMarginSide::Up, &spedUp, 12},
      {"Left:", "lblLeft", "spedLeft", TMarginSide::Left, &spedLeft, 172},
      {"Right:", "lblRight", "spedRight", TMarginSide::Right, &spedRight, 332},
      {"Down:", "lblDown", "spedDown", TMarginSide::Down, &spedDown, 492},
  };
  for (const TMarginBox &m : margins) {
    const QString caption = QString::fromLatin1(m.Caption);
    QLabel *label = Label(caption, m.LabelName, QRect(m.X, 14, 48, 24), crop);
    // The boxes allow 0 to 9999. FEditor.SetMargin may keep a different value, and MarginTyped
    // writes that value back into the box.
    QSpinBox *box =
        SpinBox(m.BoxName, QString(caption).remove(QLatin1Char(':')), 0, 9999, QRect(m.X + 52, 14, 80, 24), crop);
    label->setBuddy(box);
    *m.Box = box;
    const TMarginSide side = m.Side;
    // The lambda reads the value from the box itself rather than from the signal's argument.
    connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this, side, box] { MarginTyped(side, box); });
  }
  QLabel *zoomLabel = Label(QStringLiteral("Zoom:"), "lblZoom", QRect(12, 52, 48, 24), crop);
  cmbZoom = new QComboBox(crop);
  cmbZoom->setObjectName(QStringLiteral("cmbZoom"));
  cmbZoom->setAccessibleName(QStringLiteral("Zoom"));
  cmbZoom->setGeometry(64, 52, 160, 24);
  // The item index is the zoom item that FEditor.SetZoomItem receives and FEditor.ZoomItem
  // returns.
  cmbZoom->addItem(QString::fromLatin1(ZoomCaption(0))); // "full"
  cmbZoom->addItem(QString::fromLatin1(ZoomCaption(1))); // "lbox"
  zoomLabel->setBuddy(cmbZoom);
  connect(cmbZoom, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int item) { FEditor.SetZoomItem(item); });
  auto *cropHint =
      Label(QStringLiteral("Margins in pixels of the picture on the left; drag the rectangle or type them."),
            "lblCropHint", QRect(12, 90, 600, 24), crop);
  cropHint->setProperty("hint", true);
  btnCropReset = Button(QStringLiteral("Reset"), "btnCropReset", QRect(742, 88, 90, 26), crop);
  connect(btnCropReset, &QPushButton::clicked, this, &TfrmCrop::CropReset);

  // ---- closing ----
  btnDefault = Button(QStringLiteral("&Default"), "btnDefault", QRect(12, 553, 90, 28), this);
  btnOk = Button(QStringLiteral("Ok"), "btnOk", QRect(676, 553, 90, 28), this);
  btnCancel = Button(QStringLiteral("Cancel"), "btnCancel", QRect(774, 553, 90, 28), this);
  btnOk->setDefault(true);
  // Default does the same as the crop page's Reset, and so it touches only the margins.
  connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::CropReset);
  connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::reject);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // The timer polls the hook's slot every 100 ms. It starts only once OpenFile has opened the
  // file.
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TfrmCrop::TimerTick);

  // The player buttons stay disabled until OpenFile knows whether the file opened.
  for (QWidget *w :
       {static_cast<QWidget *>(imgbtnPlay), static_cast<QWidget *>(imgbtnpause), static_cast<QWidget *>(imgbtnStop)})
    w->setEnabled(false);
}

// Opening runs once, after the first show. Later shows change nothing.
void TfrmCrop::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (!FShownOnce) {
    FShownOnce = true;
    OpenFile();
    btnOk->setFocus();
  }
}

// ---------------------------------------------------------------- opening

void TfrmCrop::OpenFile() {
  // Starts out stopped and paused with the hook ignored, so no picture is taken unless the open
  // succeeds.
  lblTime->clear();
  lblPTS->clear();
  FStopped = FPaused = true;
  FSlot->Ignore = true;
  TAppSettings settings(FGlobal);
  {
    // The stored volume and mute, shown without writing them back.
    const QSignalBlocker block(trcVolume);
    // Blocking keeps VolumeChanged from writing the value it was just given back into the
    // settings.
    trcVolume->SetPositionL(settings.Volume());
  }
  imgbtnMute->SetGlyph(settings.Mute() ? TCropPlayerButton::TGlyph::Muted : TCropPlayerButton::TGlyph::Sound);

  // FEditor.OpenFailed comes before ShowEditor, which enables the crop and effect controls only
  // when FEditor.HasVideo().
  if (FRow < 0) {
    FEditor.OpenFailed();
    imgPreview->SetMessage(QStringLiteral("No file is selected."));
    ShowEditor();
    return;
  }
  const TlvFilesRecord &rec = *FList.Row(FRow).Record;
  // The editor loads the row before the player opens, so the row's effects are shown even if
  // opening fails.
  FEditor.Load(rec);
  {
    const QSignalBlocker block(cmbZoom);
    cmbZoom->setCurrentIndex(FEditor.ZoomItem());
  }
  ShowEffects();

  std::string error;
  bool opened = false;
  // FileOpened fills these from the player's open callback. They are reset so a failed open leaves
  // no sizes from before.
  FDuration = 0;
  FVideoWidth = FVideoHeight = 0;
  // The media library loads only once. The player's last error text is added to the message shown
  // in the source view.
  if (!FPlayer->AVLibLoaded() && !FPlayer->LoadAVLib(TGlobalObject::MediaLibraryFolder()))
    error = FPlayer->LastErrMsg();
  else if (!(opened = FPlayer->Open(rec.SourcePath, nullptr, false)))
    error = FPlayer->LastErrMsg();
  if (!opened) {
    // Ok then stores nothing: the row keeps its crop and effects.
    FEditor.OpenFailed();
    imgPreview->SetMessage(QStringLiteral("Cannot open the file:\n") + QString::fromStdString(rec.SourcePath) +
                           (error.empty() ? QString() : QStringLiteral("\n\n") + QString::fromStdString(error)));
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(false);
    imgbtnStop->setEnabled(false);
    ShowEditor();
    return;
  }
  FStopped = FPaused = false;
  FSlot->Ignore = false;
  FFileOpen = true;
  // The buttons are set as for playing: Pause and Stop enabled, Play disabled.
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  imgbtnStop->setEnabled(true);
  // Passes the frame size FileOpened stored and the source view's rectangle, in which the editor
  // places the crop box.
  FEditor.Opened(FVideoWidth, FVideoHeight, {0, 0, kViewWidth, kViewHeight});
  ShowEditor();
  Timer1->start();
}

// Every crop and effect control is enabled only when the editor has a video. The method then
// refreshes the boxes, the tracker and the sliders, and marks the views dirty for the next tick.
void TfrmCrop::ShowEditor() {
  const bool video = FEditor.HasVideo();
  RectTracker->setVisible(video);
  RectTracker->setEnabled(video);
  for (QSpinBox *b : {spedUp, spedLeft, spedRight, spedDown})
    b->setEnabled(video);
  btnCropReset->setEnabled(video);
  btnDefault->setEnabled(video);
  for (QWidget *w : {static_cast<QWidget *>(trcBrightness), static_cast<QWidget *>(trcContrast),
                     static_cast<QWidget *>(trcSaturation), static_cast<QWidget *>(trcExposure),
                     static_cast<QWidget *>(spedtBrightness), static_cast<QWidget *>(spedtContrast),
                     static_cast<QWidget *>(spedtSaturation), static_cast<QWidget *>(spedtExposure),
                     static_cast<QWidget *>(btnEffectReset)})
    w->setEnabled(video);
  cmbZoom->setEnabled(video);
  ShowMargins();
  PlaceTracker();
  ShowEffects();
  FDirty = true;
}

// Blocked signals keep the writes from running MarginTyped back into the editor.
void TfrmCrop::ShowMargins() {
  const TCropMargins &m = FEditor.Margins();
  const std::pair<QSpinBox *, int> boxes[] = {
      {spedUp, m.Up}, {spedLeft, m.Left}, {spedRight, m.Right}, {spedDown, m.Down}};
  for (const auto &[box, value] : boxes) {
    const QSignalBlocker block(box);
    box->setValue(value);
  }
}

// Both controls are blocked, so neither the mirroring lambdas nor the editor's setters run while
// the values are shown.
void TfrmCrop::ShowEffects() {
  const std::pair<QSlider *, int> sliders[] = {{trcBrightness, FEditor.Brightness()},
                                               {trcContrast, FEditor.Contrast()},
                                               {trcSaturation, FEditor.Saturation()},
                                               {trcExposure, FEditor.Exposure()}};
  const QSpinBox *const boxes[] = {spedtBrightness, spedtContrast, spedtSaturation, spedtExposure};
  for (size_t i = 0; i < 4; ++i) {
    QSlider *slider = sliders[i].first;
    // The array holds pointers to const, and the boxes themselves are not const, so const_cast is
    // enough to set their values.
    auto *box = const_cast<QSpinBox *>(boxes[i]);
    const QSignalBlocker a(slider), b(box);
    slider->setValue(sliders[i].second);
    box->setValue(sliders[i].second);
  }
}

// The tracker moves only when there is a video. raise() keeps it above imgPreview inside the
// stage.
void TfrmCrop::PlaceTracker() {
  if (FEditor.HasVideo())
    RectTracker->setGeometry(QRectOf(FEditor.Box()));
  RectTracker->raise();
}

// ---------------------------------------------------------------- the player's events

void TfrmCrop::FileOpened(int64_t duration, int frameWidth, int frameHeight) {
  // The duration label clamps a negative duration to 0 before rounding to seconds.
  FDuration = duration;
  FVideoWidth = frameWidth;
  FVideoHeight = frameHeight;
  lblPTS->setText(QString::fromStdString(PreviewTimeText(RoundedSeconds(std::max<int64_t>(0, duration)))));
  // Without a length (pictures, live streams) the seek bar has nothing to map.
  {
    FSettingBar = true;
    // The bar maps one position to each pixel of its width. For example, an 852-pixel bar runs
    // from 0 to 852, and TimeForPosition scales a position back to time.
    trcPreview->SetMax(duration > 0 ? trcPreview->width() : 0);
    FSettingBar = false;
  }
  trcPreview->setEnabled(duration > 0);
  FPlayer->SetAudioVolume(trcVolume->PositionL());
  FPlayer->SetMute(TAppSettings(FGlobal).Mute());
  // With both flags set, resetting the thumb to 0 cannot make the changed handler seek.
  FSeekPressed = true;
  SetSeekBar(0);
  FSeekPressed = false;
}

// Position reports after a stop are dropped until a file is open again. While a drag is held, or
// just after it is released, only the time label moves.
void TfrmCrop::PositionChanged(int64_t pts) {
  if (FStopped && !FFileOpen)
    return;
  lblTime->setText(QString::fromStdString(PreviewTimeText(RoundedSeconds(std::max<int64_t>(0, pts)))));
  if (!FSeekPressed)
    SetSeekBar(PositionForTime(pts, FDuration, trcPreview->Max()));
}

// psStop marks the file closed, so Play opens it again. psEnd rewinds to 0 and pauses, and
// FFileOpen stays true, so Play then resumes from the start.
void TfrmCrop::StateChanged(int state) {
  switch (state) {
  case psPause:
    FPaused = true;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    break;
  case psStop:
    FStopped = true;
    FFileOpen = false;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    imgbtnStop->setEnabled(false);
    trcPreview->setEnabled(false);
    break;
  case psEnd:
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    FStopped = true;
    FPlayer->Seek(0, 0);
    FPlayer->Pause();
    break;
  default:
    break;
  }
  // The hook takes pictures only while the player is neither stopped nor paused.
  FSlot->Ignore = FStopped || FPaused;
}

// FSettingBar keeps this move from reaching the changed handler's seek.
void TfrmCrop::SetSeekBar(int position) {
  FSettingBar = true;
  trcPreview->SetPositionL(position);
  FSettingBar = false;
}

// ---------------------------------------------------------------- drawing

void TfrmCrop::TimerTick() {
  {
    // The frame is copied out under the lock, so the hook can overwrite the slot while the views
    // render.
    std::lock_guard lock(FSlot->Mutex);
    if (FSlot->Fresh) {
      FFrame = FSlot->Frame;
      FSlot->Fresh = false;
      FDirty = true;
    }
  }
  // Drawing happens only when something changed, such as a new frame or an edit, and a frame
  // exists. Edits made before the first frame stay dirty until one arrives.
  if (!FDirty || FFrame.Empty())
    return;
  FDirty = false;
  FSourceImage = ImageOf(FFrame);
  // The result comes from the latest source frame, the editor's margins in video pixels and its
  // current effects, rendered into FResult by FRenderer.
  RenderCropResult(FRenderer, FFrame, FEditor.VideoMargins(), FEditor.Current(), FResult);
  FResultImage = ImageOf(FResult);
  imgPreview->SetImage(FSourceImage);
  imgOutput->SetImage(FResultImage);
}

// ---------------------------------------------------------------- the rectangle and the margins

void TfrmCrop::TrackerDown(QMouseEvent *event) {
  // Records the box at the press and whether the press landed inside the rectangle, which
  // FEditor.TrackerMoved treats as a move; any other zone is not.
  if (event->button() != Qt::LeftButton)
    return;
  FTrackerPressed = true;
  FPressBox = BoxOf(RectTracker->geometry());
  FMoving = RectTracker->ZoneAt(event->position().toPoint()) == TRectTracker::TZone::Inside;
}

void TfrmCrop::TrackerMove(QMouseEvent *event) {
  if (!FTrackerPressed || !(event->buttons() & Qt::LeftButton) || !FEditor.HasVideo())
    return;
  const TCropBox now = BoxOf(RectTracker->geometry());
  // The editor returns the box it keeps from the tracker's new geometry and the box at the press.
  // When that differs, the tracker snaps to it, and the margin boxes always follow.
  const TCropBox kept = FEditor.TrackerMoved(now, FPressBox, FMoving);
  if (!(kept == now))
    RectTracker->setGeometry(QRectOf(kept));
  ShowMargins();
  FDirty = true;
}

void TfrmCrop::TrackerUp(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  FTrackerPressed = false;
  // The box after the drag becomes the base for the next press.
  FPressBox = BoxOf(RectTracker->geometry());
}

void TfrmCrop::MarginTyped(TMarginSide side, QSpinBox *box) {
  // The editor may keep a different margin than the one typed. The box then shows the kept value
  // without calling this method again.
  const int typed = box->value();
  const int kept = FEditor.SetMargin(side, typed);
  if (kept != typed) {
    const QSignalBlocker block(box);
    box->setValue(kept);
  }
  PlaceTracker();
  FDirty = true;
}

void TfrmCrop::CropReset() {
  // Does nothing without a video, because the margins have nothing to fit.
  if (!FEditor.HasVideo())
    return;
  FEditor.ResetMargins();
  ShowMargins();
  PlaceTracker();
  FDirty = true;
}

// Runs with or without a video; ShowEditor has already disabled the button when there is none.
void TfrmCrop::EffectReset() {
  FEditor.ResetEffects();
  ShowEffects();
  FDirty = true;
}

// ---------------------------------------------------------------- commands

void TfrmCrop::Play() {
  // Does nothing after Shutdown or without a row.
  if (FClosed || FRow < 0)
    return;
  // A file still open after a pause or an end resumes. After a stop, the file is opened again.
  if (FFileOpen) {
    FPlayer->Resume();
  } else {
    // On a failed reopen, only Play stays enabled.
    if (!FPlayer->Open(FList.Row(FRow).Record->SourcePath, nullptr, false)) {
      imgbtnPlay->setEnabled(true);
      imgbtnpause->setEnabled(false);
      imgbtnStop->setEnabled(false);
      trcPreview->setEnabled(false);
      return;
    }
    FFileOpen = true;
  }
  FStopped = FPaused = false;
  FSlot->Ignore = false;
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  imgbtnStop->setEnabled(true);
  trcPreview->setEnabled(FDuration > 0);
}

// Ignoring the hook at once keeps any picture drawn after the pause from replacing the one shown.
void TfrmCrop::PauseClicked() {
  FPlayer->Pause();
  FPaused = true;
  FSlot->Ignore = true;
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
}

void TfrmCrop::StopClicked() {
  if (FPlayer->IsPaused())
    FPlayer->Resume();
  // The hook is ignored before Stop, so no picture arrives while the player stops. Stop(true)
  // waits, as in Shutdown.
  FSlot->Ignore = true;
  FPlayer->Stop(true);
  FFileOpen = false;
  SetSeekBar(0);
  trcPreview->setEnabled(false);
  FStopped = true;
  imgbtnPlay->setEnabled(true);
  imgbtnStop->setEnabled(false);
  imgbtnpause->setEnabled(false);
  lblTime->setText(QString::fromLatin1(PREVIEW_STOPPED_TIME));
  lblPTS->setText(QString::fromLatin1(PREVIEW_STOPPED_TIME));
}

void TfrmCrop::MuteClicked() {
  // Mute toggles from the player's current state, is stored in the settings and shown by the
  // button's glyph.
  const bool mute = !FPlayer->Mute();
  FPlayer->SetMute(mute);
  TAppSettings(FGlobal).SetMute(mute);
  imgbtnMute->SetGlyph(mute ? TCropPlayerButton::TGlyph::Muted : TCropPlayerButton::TGlyph::Sound);
}

void TfrmCrop::VolumeChanged() {
  // Every change goes to the player and to the settings. OpenFile blocks this method while it
  // shows the stored volume.
  FPlayer->SetAudioVolume(trcVolume->PositionL());
  TAppSettings(FGlobal).SetVolume(trcVolume->PositionL());
}

bool TfrmCrop::eventFilter(QObject *watched, QEvent *event) {
  // A left press on the enabled seek bar starts a seek. A later left release anywhere ends it
  // once, since FSeekReleasing blocks a second SeekReleased until the 300 ms timer clears both
  // flags. The event always goes on to its target.
  if (event->type() == QEvent::MouseButtonPress && watched == trcPreview &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && trcPreview->isEnabled()) {
    FSeekPressed = true;
  } else if (event->type() == QEvent::MouseButtonRelease && FSeekPressed && !FSeekReleasing &&
             static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    SeekReleased();
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmCrop::SeekReleased() {
  // The release anywhere seeks to the bar's position; position reports keep
  // off the bar for a moment, so that one from before the seek does not pull
  // the thumb back.
  FSeekReleasing = true;
  if (FFileOpen && FDuration > 0)
    FPlayer->Seek(0, TimeForPosition(trcPreview->PositionL(), trcPreview->Max(), FDuration));
  // Both flags clear 300 ms after the release, so position reports move the thumb again.
  QTimer::singleShot(300, this, [this] {
    FSeekPressed = false;
    FSeekReleasing = false;
  });
}

// ---------------------------------------------------------------- closing

void TfrmCrop::accept() {
  // OkResult is empty after a failed open, and the row then keeps its values. The row is still
  // checked against the list's count before it is written.
  if (const auto result = FEditor.OkResult(); result && FRow >= 0 && FRow < FList.Count())
    FList.SetCropAndEffects(FRow, *result);
  QDialog::accept();
}

// Ok and Cancel both end here through accept and reject. Shutdown runs before the base class
// closes the dialog.
void TfrmCrop::done(int result) {
  Shutdown();
  QDialog::done(result);
}

// FClosed makes this run once, whether from done() or from the destructor.
void TfrmCrop::Shutdown() {
  if (FClosed)
    return;
  FClosed = true;
  Timer1->stop();
  *FAlive = false;
  FSlot->Ignore = true;
  // Detach first, then stop with waiting: when Stop returns no hook call is
  // running any more, and one that ran meanwhile only touched the shared slot.
  FPlayer->SetOnHook(nullptr);
  FPlayer->SetOnPosition(nullptr);
  FPlayer->SetOnState(nullptr);
  FPlayer->SetOnFileOpen(nullptr);
  FPlayer->Stop(true);
  // Hook mode is switched off only after the player has stopped.
  FPlayer->SetHook(false);
  FFileOpen = false;
  // Removes the application-wide filter the constructor installed.
  qApp->removeEventFilter(this);
}
