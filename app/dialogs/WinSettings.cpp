/*
 * Runs the settings dialog for the output format and its encoding parameters. The format picker is
 * a read-only line edit with a drop button and a list that floats over the two groups of parameter
 * boxes (video and audio, plus a zoom box in the video group). All choices live in FModel: each
 * non-spontaneous show reloads it from the settings and format files, the boxes are redrawn from
 * it by ShowChoices, and Ok copies the boxes back with GatherChoices and stores it. Editable boxes
 * have each typed key checked and run a leave check when focus moves on. While the dialog is
 * shown, an application-wide press watcher closes the picker's list on presses elsewhere.
 */
#include "WinSettings.h"

#include "GlobalUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Wide enough that every list entry shows whole in the desktop's font
// (the audio group's "stereo 2 channels" is the longest).
constexpr int kWidth = 520;
// Fixed height; setFixedSize is applied once in the constructor and again on every non-spontaneous
// show.
constexpr int kHeight = 370;
// Minimum item height in the parameter boxes' drop-downs and the exact row height of the picker
// list, which sets uniform item sizes.
constexpr int kRowHeight = 20;
const QColor kSelectedFill(185, 204, 236);
const QColor kSelectedFrame(122, 160, 218);
const QColor kPickerBack(246, 247, 248);
const QColor kNavy(0, 0, 128);

// Item data of a picker row.
constexpr int RoleHeader = Qt::UserRole + 1;
constexpr int RoleCollapsed = Qt::UserRole + 2;
// Set by FillPickerList: a header stores its own Code, a format stores Code / 100 (e.g. code 215
// gives 2). DrawCategoryIcon draws its third icon for any value other than 0 and 1.
constexpr int RoleCategory = Qt::UserRole + 3;

// One parameter box: its control name, its label and its group.
struct TBoxControl {
  // Used as an index into FBoxes; Name also gives the label's object name (see addRow).
  TParamBox Box;
  const char *Name;
  const char *Caption;
};
// In the order the groups show them.
const TBoxControl kVideoControls[] = {
    {TParamBox::VideoSize, "cmbVideoSize", "Frame Size:"},
    {TParamBox::VideoEncoder, "cmbVideoEncoder", "Encoder:"},
    {TParamBox::VideoBitRate, "cmbVideoBitRate", "BitRate (Kbps):"},
    {TParamBox::FrameRate, "cmbFrameRate", "FrameRate (Fps):"},
};
// Array order is also the grid row order inside the audio group.
const TBoxControl kAudioControls[] = {
    {TParamBox::SampleRate, "cmbSamplerate", "SampleRate (Hz):"},
    {TParamBox::AudioEncoder, "cmbAudioEncoder", "Encoder:"},
    {TParamBox::Channel, "cmbChannel", "Channel:"},
    {TParamBox::AudioBitRate, "cmbAudioBitRate", "BitRate (Kbps):"},
    {TParamBox::Volume, "cmbVolume", "Volume:"},
};

// The light skin of the program's windows: white faces, blue frames.
const char *const kStyleSheet = R"(
TfrmSettings { background: #FFFFFF; }
QLabel { color: #1A2B45; }
QLabel:disabled { color: #9A9A9A; }
QGroupBox { border: 1px solid #C5D3EA; border-radius: 4px; margin-top: 10px; padding: 6px 2px 2px 2px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 9px; padding: 0 4px;
                   color: #1F4E9E; font-weight: bold; }
QLineEdit#edt1 { background: #F6F7F8; border: 1px solid #A9BCDD; border-right: none; padding: 1px 4px;
                 color: #000080; }
QToolButton#imgbtn1 { background: #F6F7F8; border: 1px solid #A9BCDD; }
QToolButton#imgbtn1:hover { background: #DCE6F7; }
QToolButton#imgbtn1:focus { border-color: #3D6FC2; }
QListWidget#lst1 { background: #F6F7F8; border: 1px solid #7AA0DA; }
QComboBox { background: #FFFFFF; border: 1px solid #A9BCDD; border-radius: 2px; padding: 1px 3px; color: #000000; }
QComboBox:hover, QComboBox:focus { border-color: #3D6FC2; }
QComboBox:disabled { color: #9A9A9A; background: #F2F3F5; border-color: #D6DBE3; }
QComboBox::drop-down { border: none; width: 16px; }
QComboBox QAbstractItemView { background: #FFFFFF; border: 1px solid #7AA0DA; outline: 0; }
QPushButton { background: #F3F6FB; border: 1px solid #9DB4DA; border-radius: 3px; padding: 3px 12px;
              color: #1A2B45; min-width: 64px; }
QPushButton:hover { background: #E2EBF8; }
QPushButton:pressed { background: #C9D8F0; }
QPushButton:default, QPushButton:focus { border-color: #3D6FC2; }
)";

// The down arrow of the combo boxes and of the picker's button.
void DrawDownArrow(QPainter &p, const QRectF &area, const QColor &colour) {
  const QPointF c = area.center();
  QPainterPath path;
  // A triangle 8 pixels wide and 4.5 high around the centre: the top edge at c.y - 2, the tip at
  // c.y + 2.5.
  path.moveTo(c.x() - 4, c.y() - 2);
  path.lineTo(c.x() + 4, c.y() - 2);
  path.lineTo(c.x(), c.y() + 2.5);
  path.closeSubpath();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(path, colour);
}

QIcon DropArrowIcon() {
  QIcon icon;
  // One 12x12 logical pixmap at ratio 1 and one at ratio 2, so the arrow stays sharp on
  // high-density screens; setting the ratio before painting lets drawing use logical coordinates.
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pm(QSize(12, 12) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    DrawDownArrow(p, QRectF(0, 0, 12, 12), QColor(0x1F, 0x4E, 0x9E));
    icon.addPixmap(pm);
  }
  return icon;
}

// A combo box whose drop-down arrow the program draws itself (the style
// sheet's frame leaves the drop-down area empty) and whose shown item ends
// in an ellipsis when it is wider than the box; the whole text is its tool tip.
class TParamCombo : public QComboBox {
public:
  explicit TParamCombo(QWidget *parent) : QComboBox(parent) {
    // The shown text can be cut off with an ellipsis, so the tool tip follows the current text in
    // full.
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString &text) { setToolTip(text); });
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The style draws only the frame here; the label of a non-editable box is drawn below with
    // elision, and editable boxes show their text in their own line edit.
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    if (!isEditable()) {
      // With no current item (index -1), ShowBox has put the model's text into the placeholder; it
      // is drawn in the palette's placeholder colour.
      if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
        opt.currentText = placeholderText();
      }
      const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
      // Elides to the edit field's width less 2 pixels, e.g. a long size text in a 90-pixel box
      // ends in "…" rather than running under the arrow.
      opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, field.width() - 2);
      p.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
    // The right 17 pixels hold the arrow, matching the 16-pixel drop-down width in the style
    // sheet; disabled boxes get a grey arrow.
    DrawDownArrow(p, QRectF(width() - 17, 0, 16, height()),
                  isEnabled() ? QColor(0x1F, 0x4E, 0x9E) : QColor(0xA8, 0xB0, 0xBC));
  }
};

// Items of the parameter boxes: the selected one filled and framed in blue,
// the others white; one line, vertically centred, 3 pixels in, an ellipsis
// when too long.
class TBoxDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const QRect r = option.rect;
    p->save();
    if (option.state & QStyle::State_Selected) {
      p->fillRect(r, kSelectedFill);
      p->setPen(kSelectedFrame);
      // With a 1-pixel pen, drawRect covers one more pixel right and down, so the rectangle is
      // shrunk by one to keep the frame inside the item.
      p->drawRect(r.adjusted(0, 0, -1, -1));
    } else {
      p->fillRect(r, Qt::white);
    }
    const QRect text = r.adjusted(3, 0, -3, 0);
    p->setPen(Qt::black);
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Keeps the style's height when it is larger, otherwise raises it to kRowHeight.
    s.setHeight(std::max(s.height(), kRowHeight));
    return s;
  }
};

// The expand sign of a picker header: a small box with "+" (collapsed) or
// "-" (expanded).
void DrawExpandSign(QPainter &p, const QRect &area, bool collapsed) {
  // An 8x8 box centred in the area; for a 16-wide area it starts 3 pixels in.
  const QRect box(area.x() + (area.width() - 9) / 2, area.y() + (area.height() - 9) / 2, 8, 8);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(kSelectedFrame);
  p.setBrush(Qt::white);
  p.drawRect(box);
  p.setPen(QColor(0x1F, 0x4E, 0x9E));
  // drawRect with a 1-pixel pen covers left..left+8 (9 pixels), whose middle is left+4;
  // box.center() gives left+3, so the +1 centres the minus and plus strokes.
  const QPoint c = box.center() + QPoint(1, 1);
  p.drawLine(box.left() + 2, c.y(), box.right() - 2, c.y());
  if (collapsed)
    p.drawLine(c.x(), box.top() + 2, c.x(), box.bottom() - 2);
}

// The category icons: web video (a play button), video formats (a film
// strip), audio formats (a note).
void DrawCategoryIcon(QPainter &p, const QRectF &r, int category) {
  // save/restore keeps the caller's pen, brush and render hints, which the delegate relies on when
  // it draws text afterwards.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (category == 0) {
    p.setBrush(QColor(0xD9, 0x41, 0x2B));
    p.drawRoundedRect(r.adjusted(1, 2, -1, -2), 3, 3);
    QPainterPath play;
    const QPointF c = r.center();
    play.moveTo(c.x() - 2.5, c.y() - 3.5);
    play.lineTo(c.x() + 3.5, c.y());
    play.lineTo(c.x() - 2.5, c.y() + 3.5);
    play.closeSubpath();
    p.fillPath(play, Qt::white);
  } else if (category == 1) {
    const QRectF strip = r.adjusted(1, 1, -1, -1);
    p.setBrush(QColor(0x2F, 0x55, 0x97));
    p.drawRect(strip);
    p.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) {
      // Four sprocket holes 3.4 pixels apart along the top and bottom edges of the strip.
      const qreal x = strip.left() + 1.5 + i * 3.4;
      p.drawRect(QRectF(x, strip.top() + 1, 1.8, 1.8));
      p.drawRect(QRectF(x, strip.bottom() - 2.8, 1.8, 1.8));
    }
    p.setBrush(QColor(0xB9, 0xCC, 0xEC));
    p.drawRect(QRectF(strip.left() + 2, strip.top() + 4, strip.width() - 4, strip.height() - 8));
  } else {
    const QColor green(0x2E, 0x8B, 0x57);
    p.setBrush(green);
    p.drawEllipse(QRectF(r.left() + 3, r.bottom() - 6.5, 5.5, 4.5));
    p.drawRect(QRectF(r.left() + 7.2, r.top() + 2.5, 1.4, r.height() - 7));
    QPainterPath flag;
    flag.moveTo(r.left() + 8.6, r.top() + 2.5);
    flag.cubicTo(r.left() + 11, r.top() + 4, r.left() + 13.5, r.top() + 5, r.left() + 12.5, r.top() + 9);
    flag.cubicTo(r.left() + 12, r.top() + 7, r.left() + 10.5, r.top() + 6, r.left() + 8.6, r.top() + 6);
    flag.closeSubpath();
    p.fillPath(flag, green);
  }
  p.restore();
}

// Rows of the format picker: 20 pixels high; the selected row filled and
// framed in blue 2 pixels inside its bounds, the others light grey. Headers
// show their expand sign at +1, the category icon at +20 and bold text at
// +45; formats show navy text at +25.
class TPickerDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const QRect r = option.rect;
    p->save();
    p->fillRect(r, kPickerBack);
    if (option.state & QStyle::State_Selected) {
      // The selection is drawn 2 pixels inside the row, so the light grey background shows as a
      // margin around it.
      const QRect inner = r.adjusted(2, 2, -2, -2);
      p->fillRect(inner, kSelectedFill);
      p->setPen(kSelectedFrame);
      p->drawRect(inner.adjusted(0, 0, -1, -1));
    }
    const bool header = index.data(RoleHeader).toBool();
    QFont font = option.font;
    int textLeft = 25;
    if (header) {
      DrawExpandSign(*p, QRect(r.x() + 1, r.y(), 16, r.height()), index.data(RoleCollapsed).toBool());
      // A 16x16 icon centred vertically; in a 20-pixel row it starts 2 pixels down.
      DrawCategoryIcon(*p, QRectF(r.x() + 20, r.y() + (r.height() - 16) / 2.0, 16, 16),
                       index.data(RoleCategory).toInt());
      font.setBold(true);
      textLeft = 45;
    }
    p->setFont(font);
    p->setPen(header ? QColor(Qt::black) : kNavy);
    const QRect text = r.adjusted(textLeft, 0, -3, 0);
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    // Height is always kRowHeight, matching setUniformItemSizes on the list and the row height
    // PlacePickerList sizes for.
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
};

// Sees every left press of the program (an application event filter) and
// hands the pressed widget on.
class TPressWatcher : public QObject {
public:
  TPressWatcher(std::function<void(QWidget *)> onPress, QObject *parent)
      : QObject(parent), FOnPress(std::move(onPress)) {}

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
      if (auto *w = qobject_cast<QWidget *>(watched))
        FOnPress(w);
    // Only observes: the press always goes on to its receiver.
    return false;
  }

private:
  std::function<void(QWidget *)> FOnPress;
};

// Converts a std::string to QString, reading it as UTF-8.
QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

// The label whose buddy the box is.
QWidget *BoxLabel(const QComboBox *combo) {
  // Searches all descendants of the box's parent; labels and boxes of a group share the group as
  // parent. Returns null when no label names the box as buddy; callers check.
  for (QLabel *label : combo->parentWidget()->findChildren<QLabel *>())
    if (label->buddy() == combo)
      return label;
  return nullptr;
}

// e.g. "Encoder:" becomes "Encoder" for the box's accessible name.
QString WithoutColon(const char *caption) {
  QString s = QString::fromUtf8(caption);
  if (s.endsWith(':'))
    s.chop(1);
  return s;
}

} // namespace

TfrmSettings::TfrmSettings(TGlobalObject &global, QWidget *parent) : QDialog(parent), FGlobal(global) {
  setObjectName("frmSettings");
  setWindowTitle("Settings");
  // The style sheet is set before the controls are built so they are created already styled.
  setStyleSheet(kStyleSheet);
  BuildControls();
  setFixedSize(kWidth, kHeight);
  // A left press anywhere else in the program closes the picker's list.
  FPressWatcher = new TPressWatcher(
      [this](QWidget *w) {
        // Presses on the line edit or the drop button are left alone because both toggle the
        // picker themselves; closing it here first would make that toggle reopen it.
        if (lst1->isVisible() && w != lst1 && !lst1->isAncestorOf(w) && w != edt1 && w != imgbtn1)
          HidePicker();
      },
      this);
  // Switching to another application closes the list as well.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
      HidePicker();
  });
}

TfrmSettings::~TfrmSettings() {
  // Covers destruction while still shown, when hideEvent has not removed the filter; Qt ignores
  // the request if the filter is not installed.
  qApp->removeEventFilter(FPressWatcher);
}

void TfrmSettings::BuildControls() {
  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(10, 10, 10, 10);
  root->setSpacing(8);

  // The format picker: text line and drop button side by side; the list
  // drops over the boxes below.
  auto *top = new QHBoxLayout();
  top->setSpacing(0);
  lblFormat = new QLabel("Output Format:", this);
  lblFormat->setObjectName("lblFormat");
  edt1 = new QLineEdit(this);
  edt1->setObjectName("edt1");
  edt1->setReadOnly(true);
  // The keyboard reaches the picker through the drop button instead, which takes focus and is the
  // label's buddy.
  edt1->setFocusPolicy(Qt::NoFocus); // never shows a caret
  edt1->setCursor(Qt::PointingHandCursor);
  edt1->setAccessibleName("Output Format");
  // The filter turns a left press on the line edit into TogglePicker.
  edt1->installEventFilter(this);
  imgbtn1 = new QToolButton(this);
  imgbtn1->setObjectName("imgbtn1");
  imgbtn1->setIcon(DropArrowIcon());
  imgbtn1->setAccessibleName("Show output formats");
  imgbtn1->setToolTip("Show output formats");
  imgbtn1->setFocusPolicy(Qt::StrongFocus);
  connect(imgbtn1, &QToolButton::clicked, this, &TfrmSettings::TogglePicker);
  lblFormat->setBuddy(imgbtn1);
  top->addWidget(lblFormat);
  top->addSpacing(6);
  top->addWidget(edt1, 1);
  top->addWidget(imgbtn1);
  root->addLayout(top);
  edt1->setFixedHeight(24);
  imgbtn1->setFixedSize(24, 24);

  // The parameter groups.
  auto *groups = new QHBoxLayout();
  groups->setSpacing(8);
  const auto makeGroup = [&](const char *name, const char *title, QGroupBox *&group) {
    group = new QGroupBox(title, this);
    group->setObjectName(name);
    group->setAccessibleName(title);
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(8, 10, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(12);
    // Column 1 takes the spare width, so boxes stretch and labels keep their size.
    grid->setColumnStretch(1, 1);
    // Both groups use stretch factor 1 and share the width equally.
    groups->addWidget(group, 1);
    return grid;
  };
  const auto addRow = [&](QGridLayout *grid, int row, const char *name, const char *caption, QGroupBox *group) {
    auto *label = new QLabel(caption, group);
    auto *combo = new TParamCombo(group);
    combo->setObjectName(name);
    combo->setAccessibleName(WithoutColon(caption));
    combo->setAccessibleDescription(group->title());
    combo->setItemDelegate(new TBoxDelegate(combo));
    combo->setMinimumWidth(90);
    combo->setFixedHeight(24);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(combo);
    // Skips the "cmb" prefix: "cmbVideoSize" gives the label name "lblVideoSize".
    label->setObjectName(QString("lbl") + (name + 3));
    grid->addWidget(label, row, 0);
    grid->addWidget(combo, row, 1);
    return combo;
  };
  QGridLayout *video = makeGroup("grpVideo", "Video Options", grpVideo);
  int row = 0;
  for (const auto &c : kVideoControls)
    FBoxes[static_cast<size_t>(c.Box)] = addRow(video, row++, c.Name, c.Caption, grpVideo);
  // The zoom box is not in FBoxes, so loops over AllParamBoxes skip it; ShowChoices and
  // GatherChoices handle it separately.
  cmbZoom = addRow(video, row++, "cmbZoom", "Zoom:", grpVideo);
  // A stretching empty row below the last box keeps the rows packed at the top.
  video->setRowStretch(row, 1);
  QGridLayout *audio = makeGroup("grpAudio", "Audio Options", grpAudio);
  row = 0;
  for (const auto &c : kAudioControls)
    FBoxes[static_cast<size_t>(c.Box)] = addRow(audio, row++, c.Name, c.Caption, grpAudio);
  audio->setRowStretch(row, 1);
  root->addLayout(groups, 1);
  // The zoom entries are fixed; ShowChoices only selects among them.
  for (int i = 0; i < ZOOM_LIST_COUNT; ++i)
    cmbZoom->addItem(ZoomCaption(i));
  cmbZoom->setMinimumWidth(std::max(90, cmbZoom->sizeHint().width()));

  // NoInsert keeps typed text out of the item list; the filter goes on both the box and its line
  // edit because keys and focus changes reach the line edit.
  for (TParamBox box : AllParamBoxes()) {
    QComboBox *combo = Box(box);
    if (ParamBoxInfo(box).Editable) {
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->lineEdit()->installEventFilter(this);
    }
    combo->installEventFilter(this);
  }

  auto *buttons = new QHBoxLayout();
  const auto makeButton = [&](const char *name, const char *caption) {
    auto *b = new QPushButton(caption, this);
    b->setObjectName(name);
    // The accessible name drops the accelerator marker, e.g. "&Ok" becomes "Ok".
    b->setAccessibleName(QString(caption).remove('&'));
    return b;
  };
  btnDefault = makeButton("btnDefault", "&Default");
  btnOk = makeButton("btnOk", "&Ok");
  btnCancel = makeButton("btnCancel", "&Cancel");
  btnOk->setDefault(true);
  buttons->addWidget(btnDefault);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnDefault, &QPushButton::clicked, this, [this] {
    // Resets the model's choices to the defaults and redraws the boxes; nothing is stored until
    // Ok.
    FModel.Default(FGlobal.Formats());
    ShowChoices();
  });
  connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::reject);

  // The picker's list floats above the groups.
  lst1 = new QListWidget(this);
  lst1->setObjectName("lst1");
  lst1->setAccessibleName("Output formats");
  lst1->setItemDelegate(new TPickerDelegate(lst1));
  lst1->setUniformItemSizes(true);
  // Mouse tracking delivers moves without a button held, which eventFilter uses to make the
  // selection follow the pointer.
  lst1->setMouseTracking(true);
  lst1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lst1->setSelectionMode(QAbstractItemView::SingleSelection);
  // Mouse events arrive at the viewport, key events at the list itself, hence two filters.
  lst1->viewport()->installEventFilter(this);
  lst1->installEventFilter(this);
  lst1->hide();

  setTabOrder(imgbtn1, Box(TParamBox::VideoSize));
}

void TfrmSettings::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A spontaneous show (e.g. restoring a minimised window) keeps the edits; only a programmatic
  // show reloads, which drops choices left by an earlier Cancel.
  if (event->spontaneous())
    return;
  setFixedSize(kWidth, kHeight);
  LoadFromFiles();
  // From here on every left press in the program passes TPressWatcher.
  qApp->installEventFilter(FPressWatcher);
}

void TfrmSettings::hideEvent(QHideEvent *event) {
  QDialog::hideEvent(event);
  // Likewise a spontaneous hide keeps the watcher installed and the list as it is.
  if (event->spontaneous())
    return;
  qApp->removeEventFilter(FPressWatcher);
  lst1->hide();
}

void TfrmSettings::LoadFromFiles() {
  FModel.Load(FGlobal.Settings(), FGlobal.Formats());
  edt1->setText(Q(FModel.Name()));
  // Shows the start of a long format name rather than its end.
  edt1->setCursorPosition(0);
  lst1->hide();
  ShowChoices();
}

void TfrmSettings::ShowBox(TParamBox box) {
  QComboBox *combo = Box(box);
  const TBoxChoice &b = FModel.Choices()[box];
  // Blocks signals while the items are rebuilt and the index is set.
  const QSignalBlocker block(combo);
  combo->clear();
  for (const auto &item : b.Items)
    combo->addItem(Q(item));
  combo->setCurrentIndex(b.Index);
  // An editable box shows the model's text whatever the index; a non-editable box shows it only as
  // the placeholder when no item is selected.
  if (combo->isEditable())
    combo->setEditText(Q(b.Text));
  else
    combo->setPlaceholderText(b.Index < 0 ? Q(b.Text) : QString());
  // The drop-down shows every item without scrolling; max(1) covers an empty list.
  combo->setMaxVisibleItems(std::max(1, combo->count()));
  combo->setEnabled(b.Enabled);
  if (QWidget *label = BoxLabel(combo))
    label->setEnabled(b.Enabled);
  // The box never gets narrower than its longest entry (the layout shares
  // the rest), and the drop-down shows whole items.
  combo->setMinimumWidth(std::max(90, combo->sizeHint().width()));
  // The extra 12 pixels leave room for the item margins of TBoxDelegate and the frame.
  combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 12);
}

void TfrmSettings::ShowChoices() {
  for (TParamBox box : AllParamBoxes())
    ShowBox(box);
  const QSignalBlocker block(cmbZoom);
  const int zoom = FModel.Choices().Zoom;
  // A zoom outside the list leaves the box empty (index -1) rather than pointing past its items.
  cmbZoom->setCurrentIndex(zoom < ZOOM_LIST_COUNT ? zoom : -1);
  // The zoom box and its label follow the enabled state of the video encoder box.
  cmbZoom->setEnabled(FModel.Choices()[TParamBox::VideoEncoder].Enabled);
  if (QWidget *label = BoxLabel(cmbZoom))
    label->setEnabled(cmbZoom->isEnabled());
}

void TfrmSettings::GatherChoices() {
  TFormatChoices &c = FModel.Choices();
  for (TParamBox box : AllParamBoxes()) {
    const QComboBox *combo = Box(box);
    // Editable boxes always give their text; a non-editable box with nothing selected (-1) leaves
    // the model's choice unchanged, as the zoom box does.
    if (combo->isEditable())
      c.SetText(box, combo->currentText().toStdString());
    else if (combo->currentIndex() >= 0)
      c.Select(box, combo->currentIndex());
  }
  if (cmbZoom->currentIndex() >= 0)
    c.Zoom = cmbZoom->currentIndex();
}

void TfrmSettings::Message(const QString &caption, const QString &text) {
  // When OnMessage is set it gets the message and no modal box opens.
  if (OnMessage) {
    OnMessage(caption, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
  box.exec();
}

void TfrmSettings::RunLeaveCheck(TParamBox box) {
  QComboBox *combo = Box(box);
  // A message box of a check takes the focus from the next box: that box's
  // check waits until the user really leaves it.
  if (FChecking || !combo->isEditable() || !combo->isEnabled())
    return;
  // Set around the check so a focus change caused by the message box cannot start a nested check.
  FChecking = true;
  const TLeaveCheck check = FModel.Leave(box, combo->currentText().toStdString());
  if (check.Outcome != TLeaveCheck::Accepted) {
    // The box is redrawn from the model before the message shows, so it displays the model's value
    // while the message is up.
    ShowBox(box);
    Message(Q(check.Caption), Q(check.Message));
  }
  FChecking = false;
}

bool TfrmSettings::FilterKeyEvent(TParamBox box, QKeyEvent *event) {
  const QString text = event->text();
  // Keys without text (arrows, Delete) and shortcuts with Ctrl, Alt or Meta pass unfiltered.
  if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
    return false;
  const QLineEdit *edit = Box(box)->lineEdit();
  QString before = edit->text();
  // Typed text replaces the selection, so the selected part is removed from the text the key is
  // judged against.
  if (edit->hasSelectedText())
    before.remove(edit->selectionStart(), edit->selectedText().size());
  const std::string prior = before.toStdString();
  // Every code point of the event is checked; the first one refused beeps (or calls OnBeep) and
  // drops the whole event by returning true.
  for (const char32_t key : text.toUcs4()) {
    const TKeyVerdict verdict = FilterKey(box, prior, key);
    if (verdict == TKeyVerdict::Accept)
      continue;
    if (OnBeep)
      OnBeep();
    else
      QApplication::beep();
    if (verdict == TKeyVerdict::DropWithMessage)
      Message("Warning", NUMERIC_KEY_MESSAGE);
    return true;
  }
  return false;
}

bool TfrmSettings::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (watched == edt1) {
    if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      TogglePicker();
      return true;
    }
    // The double-click of a double click is eaten, so the picker toggles only once and the line
    // edit does not select its text.
    return type == QEvent::MouseButtonDblClick;
  }
  if (watched == lst1->viewport()) {
    const auto *me = static_cast<QMouseEvent *>(event);
    switch (type) {
    case QEvent::MouseMove: {
      const int row = lst1->indexAt(me->position().toPoint()).row();
      if (row >= 0 && row != lst1->currentRow()) {
        FModel.Picker().SetSelectedRow(row);
        lst1->setCurrentRow(row);
      }
      // Returning false lets the list also handle the move.
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (me->button() == Qt::LeftButton)
        PickerPress(me->position().toPoint(), type == QEvent::MouseButtonDblClick);
      // Presses are eaten so the list's own selection and click handling never run; PickerPress
      // does all of it, and releases are eaten to match.
      return true;
    case QEvent::MouseButtonRelease:
      return true;
    default:
      return false;
    }
  }
  if (watched == lst1 && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Other keys such as the arrows fall through to the list and move its current row, which
    // PickerActivate reads.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      PickerActivate(lst1->currentRow());
      return true;
    }
    if (key == Qt::Key_Escape) {
      HidePicker();
      imgbtn1->setFocus();
      return true;
    }
    return false;
  }
  for (TParamBox box : AllParamBoxes()) {
    QComboBox *combo = Box(box);
    // Finds the editable box whose combo or line edit the event is for; events of non-editable
    // boxes fall through to QDialog.
    if (!combo->isEditable() || (watched != combo && watched != combo->lineEdit()))
      continue;
    if (type == QEvent::KeyPress)
      return FilterKeyEvent(box, static_cast<QKeyEvent *>(event));
    if (type == QEvent::FocusOut) {
      // Leaving the box within the dialog; not its own drop-down opening,
      // nor another window (a message box) taking the focus.
      const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
      if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        RunLeaveCheck(box);
    }
    return false;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmSettings::accept() {
  // Ok is ignored while a leave check is running.
  if (FChecking)
    return;
  HidePicker();
  // Enter skips leaving the box: the same checks run here.
  for (TParamBox box : AllParamBoxes())
    RunLeaveCheck(box);
  GatherChoices();
  TIniFile settings = FGlobal.Settings();
  // On a failed write the warning shows and the dialog stays open with the choices as they are.
  if (!FModel.Store(settings, FGlobal.Formats())) {
    Message("Warning", "Cannot write the settings file " + Q(settings.FileName().string()) + ".");
    return;
  }
  QDialog::accept();
}

// ---------------------------------------------------------------------------
// The picker

void TfrmSettings::TogglePicker() {
  if (lst1->isVisible()) {
    HidePicker();
    return;
  }
  // Each opening selects the row of the current format name before the rows are rebuilt.
  FModel.Picker().SelectByName(FModel.Name());
  FillPickerList();
  PlacePickerList();
  lst1->show();
  lst1->raise();
  // Focus on the list sends Return, Space and Escape to the list's key filter.
  lst1->setFocus();
}

void TfrmSettings::HidePicker() {
  lst1->hide();
}

void TfrmSettings::FillPickerList() {
  // The list is rebuilt from the model after every toggle, since collapsing changes which rows
  // exist.
  const QSignalBlocker block(lst1);
  lst1->clear();
  for (const auto &row : FModel.Picker().Rows()) {
    auto *item = new QListWidgetItem(Q(row.Text), lst1);
    item->setData(RoleHeader, row.Info.IsHeader);
    item->setData(RoleCollapsed, row.Info.Collapsed);
    item->setData(RoleCategory, row.Info.IsHeader ? row.Info.Code : row.Info.Code / 100);
    if (row.Info.IsHeader)
      item->setData(Qt::AccessibleTextRole,
                    Q(row.Text) + (row.Info.Collapsed ? QString(", collapsed") : QString(", expanded")));
  }
  lst1->setCurrentRow(FModel.Picker().SelectedRow());
}

void TfrmSettings::PlacePickerList() {
  // The height comes from the row count and the model's limit, so the list grows or shrinks after
  // a toggle.
  const int rows = static_cast<int>(FModel.Picker().Rows().size());
  const int height = TFormatPicker::ClickHeight(rows, TFormatSettingsModel::PICKER_CLICK_LIMIT);
  const QRect line = edt1->geometry();
  // Spans from the line edit's left edge to the drop button's right edge inclusive (e.g. 100 to
  // 509 gives 410 pixels) and starts on the line edit's bottom pixel row.
  lst1->setGeometry(line.left(), line.bottom(), imgbtn1->geometry().right() - line.left() + 1, height);
}

void TfrmSettings::PickerPress(const QPoint &pos, bool doubleClick) {
  const QModelIndex index = lst1->indexAt(pos);
  if (index.isValid()) {
    const int row = index.row();
    const TPickerRow &r = FModel.Picker().Rows()[static_cast<size_t>(row)];
    const int x = pos.x() - lst1->visualRect(index).left();
    // The expand sign toggles on a press; a double click toggles a header
    // anywhere (its first press already toggled on the sign).
    if (r.Info.IsHeader && (doubleClick ? x >= 20 : x < 20)) {
      FModel.Picker().Toggle(row);
      FModel.Picker().SetSelectedRow(row);
      FillPickerList();
    } else if (r.Info.IsFormat && !doubleClick) {
      ChooseFormatRow(row);
      return;
    }
  }
  // Re-placed because a toggle changes the row count and so the height.
  if (lst1->isVisible())
    PlacePickerList();
}

void TfrmSettings::PickerActivate(int row) {
  // Ignores rows outside the model's rows, such as -1 when the list has no current row.
  if (row < 0 || row >= static_cast<int>(FModel.Picker().Rows().size()))
    return;
  if (FModel.Picker().Rows()[static_cast<size_t>(row)].Info.IsHeader) {
    FModel.Picker().Toggle(row);
    FModel.Picker().SetSelectedRow(row);
    FillPickerList();
    PlacePickerList();
    return;
  }
  ChooseFormatRow(row);
  // After a format is chosen the focus goes back to the drop button, which keeps keyboard access
  // to the picker.
  imgbtn1->setFocus();
}

void TfrmSettings::ChooseFormatRow(int row) {
  // When the model refuses the row, the name, the boxes and the open list stay as they are.
  if (!FModel.ChooseFormat(row, FGlobal.Settings(), FGlobal.Formats()))
    return;
  edt1->setText(Q(FModel.Name()));
  edt1->setCursorPosition(0);
  HidePicker();
  ShowChoices();
}
