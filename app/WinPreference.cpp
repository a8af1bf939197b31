/*
 * Builds a fixed-size preferences dialog whose controls edit an in-memory copy, FPrefs, of the
 * snapshot and priority settings. showEvent reloads that copy from the settings file, and Show
 * copies it into the controls with their signals blocked, so loading never re-enters the change
 * handlers. From then on, each control's handler writes its own field back to FPrefs. Ok writes
 * FPrefs out and accepts only if the write succeeds. Cancel discards the copy, and Default refills
 * the controls from the default values without writing.
 */
#include "WinPreference.h"

#include "DesktopServices.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "ui/DialogSkin.h"
#include "ui/QtServices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {

using skin::Button;

// Check and Group give each widget an object name for lookup by name and an accessible name taken
// from its caption.
QCheckBox *Check(const QString &caption, const char *name, const QRect &at, QWidget *parent) {
  auto *c = new QCheckBox(caption, parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setAccessibleName(caption);
  c->setGeometry(at);
  return c;
}

QGroupBox *Group(const QString &caption, const char *name, const QRect &at, QWidget *parent) {
  auto *g = new QGroupBox(caption, parent);
  g->setObjectName(QString::fromLatin1(name));
  // Colons and surrounding spaces are dropped for screen readers: "Snapshot size:" becomes
  // "Snapshot size".
  g->setAccessibleName(QString(caption).remove(QLatin1Char(':')).trimmed());
  g->setGeometry(at);
  return g;
}

} // namespace

TfrmPreference::TfrmPreference(const TGlobalObject &global, TUiPrompts &prompts, TDesktopOpener &opener,
                               QWidget *parent)
    : QDialog(parent), FGlobal(global), FPrompts(prompts), FOpener(opener) {
  setObjectName(QStringLiteral("frmPreference"));
  setWindowTitle(QStringLiteral("Preference"));
  setFixedSize(480, 390);
  setStyleSheet(skin::DialogStyleSheet());

  // ---- Snapshot ----
  grpSnapshot = Group(QStringLiteral("Snapshot"), "grpSnapshot", QRect(12, 8, 456, 232), this);
  lblFolder = new QLabel(QStringLiteral("Snapshot folder:"), grpSnapshot);
  lblFolder->setObjectName(QStringLiteral("lblFolder"));
  lblFolder->setGeometry(14, 22, 200, 18);
  edtFolder = new QLineEdit(grpSnapshot);
  edtFolder->setObjectName(QStringLiteral("edtFolder"));
  edtFolder->setAccessibleName(QStringLiteral("Snapshot folder"));
  edtFolder->setReadOnly(true);
  edtFolder->setGeometry(14, 42, 282, 24);
  lblFolder->setBuddy(edtFolder);
  btnBrowse = Button(QStringLiteral("&Brows"), "btnBrowse", QRect(304, 41, 68, 26), grpSnapshot);
  btnOpen = Button(QStringLiteral("&Open"), "btnOpen", QRect(378, 41, 64, 26), grpSnapshot);
  connect(btnBrowse, &QPushButton::clicked, this, &TfrmPreference::Browse);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::OpenSnapshotFolder);

  grpSize = Group(QStringLiteral("Snapshot size:"), "grpSize", QRect(14, 78, 208, 56), grpSnapshot);
  ckFullSize = Check(QStringLiteral("Full Size"), "ckFullSize", QRect(12, 24, 90, 22), grpSize);
  ckSmallSize = Check(QStringLiteral("Small Size"), "ckSmallSize", QRect(106, 24, 96, 22), grpSize);
  grpFormat = Group(QStringLiteral("Snapshot format:"), "grpFormat", QRect(234, 78, 208, 56), grpSnapshot);
  ckBmp = Check(QStringLiteral("BMP"), "ckBmp", QRect(12, 24, 90, 22), grpFormat);
  ckJpg = Check(QStringLiteral("JPG"), "ckJpg", QRect(106, 24, 90, 22), grpFormat);
  // All four boxes share one handler, keyed by the setting each box stands for.
  const std::pair<TSnapshotBox, QCheckBox *> boxes[] = {{TSnapshotBox::FullSize, ckFullSize},
                                                        {TSnapshotBox::SmallSize, ckSmallSize},
                                                        {TSnapshotBox::Bmp, ckBmp},
                                                        {TSnapshotBox::Jpg, ckJpg}};
  for (const auto &[box, check] : boxes)
    connect(check, &QCheckBox::toggled, this, [this, box = box, check = check] { BoxClicked(box, check); });

  lblQuality = new QLabel(QStringLiteral("Jpg Compression Quality:"), grpSnapshot);
  lblQuality->setObjectName(QStringLiteral("lblQuality"));
  lblQuality->setGeometry(14, 146, 200, 18);
  trcQuality = new QSlider(Qt::Horizontal, grpSnapshot);
  trcQuality->setObjectName(QStringLiteral("trcQuality"));
  trcQuality->setAccessibleName(QStringLiteral("Jpg Compression Quality"));
  trcQuality->setGeometry(14, 168, 350, 24);
  trcQuality->setRange(1, 100);
  trcQuality->setPageStep(10);
  edtQuality = new QSpinBox(grpSnapshot);
  edtQuality->setObjectName(QStringLiteral("edtQuality"));
  edtQuality->setAccessibleName(QStringLiteral("Jpg Compression Quality value"));
  edtQuality->setGeometry(374, 167, 68, 26);
  // Matches the slider's range so that each control can always take the other's value.
  edtQuality->setRange(1, 100);
  lblQuality->setBuddy(edtQuality);
  lblQualityHint = new QLabel(QStringLiteral("(The higher the value, the better the image quality.)"), grpSnapshot);
  lblQualityHint->setObjectName(QStringLiteral("lblQualityHint"));
  lblQualityHint->setProperty("hint", true);
  lblQualityHint->setGeometry(14, 200, 428, 18);
  // The slider and spin box drive each other. The echo stops because Qt emits valueChanged only
  // when the value actually changes, so the second set is a no-op.
  connect(trcQuality, &QSlider::valueChanged, this, [this](int v) {
    edtQuality->setValue(v);
    FPrefs.JpgQuality = v;
  });
  connect(edtQuality, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
    trcQuality->setValue(v);
    FPrefs.JpgQuality = v;
  });

  // ---- Work priority ----
  grpPriority = Group(QStringLiteral("Work priority"), "grpPriority", QRect(12, 252, 456, 60), this);
  rgPriority = new QButtonGroup(this);
  // Each item's array index becomes its button id, which is the number FPrefs.Priority stores:
  // Idle 0, Normal 1, Lower 2, Lowest 3.
  const char *const items[] = {"Idle", "Normal", "Lower", "Lowest"};
  for (int i = 0; i < 4; ++i) {
    auto *r = new QRadioButton(QString::fromLatin1(items[i]), grpPriority);
    r->setObjectName(QStringLiteral("rbPriority") + QString::fromLatin1(items[i]));
    r->setAccessibleName(QString::fromLatin1(items[i]));
    // Buttons sit 108 px apart: x is 14, 122, 230 and 338.
    r->setGeometry(14 + 108 * i, 26, 100, 22);
    rgPriority->addButton(r, i);
  }
  // idClicked fires on user clicks, not when Show checks a button with setChecked, so loading does
  // not rewrite the value.
  connect(rgPriority, &QButtonGroup::idClicked, this, [this](int id) { FPrefs.Priority = id; });

  // ---- buttons ----
  btnDefault = Button(QStringLiteral("&Default"), "btnDefault", QRect(12, 348, 84, 28), this);
  btnOk = Button(QStringLiteral("&Ok"), "btnOk", QRect(296, 348, 84, 28), this);
  btnCancel = Button(QStringLiteral("&Cancel"), "btnCancel", QRect(386, 348, 84, 28), this);
  btnOk->setDefault(true);
  // Default only refills the controls and FPrefs; nothing reaches the file until Ok.
  connect(btnDefault, &QPushButton::clicked, this, [this] { Show(DefaultPreferences()); });
  connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::Ok);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPreference::showEvent(QShowEvent *event) {
  // Read afresh on every show: a kept dialog never shows an earlier,
  // cancelled choice.
  Show(ReadPreferences(FGlobal));
  QDialog::showEvent(event);
}

void TfrmPreference::Show(const TPreferences &p) {
  FPrefs = p;
  // Blocks the checkbox and quality signals so that setting values runs neither BoxClicked nor the
  // quality handlers while FPrefs is being loaded. The radio buttons need no blocker because their
  // handler listens only to idClicked.
  const QSignalBlocker b1(ckFullSize), b2(ckSmallSize), b3(ckBmp), b4(ckJpg), b5(trcQuality), b6(edtQuality);
  edtFolder->setText(QString::fromStdString(p.SnapshotFolder));
  ckFullSize->setChecked(p.FullSize);
  ckSmallSize->setChecked(p.SmallSize);
  ckBmp->setChecked(p.Bmp);
  ckJpg->setChecked(p.Jpg);
  trcQuality->setValue(p.JpgQuality);
  edtQuality->setValue(p.JpgQuality);
  EnableQuality(p.Jpg);
  // A Priority with no matching button leaves the previous radio choice checked.
  if (QAbstractButton *item = rgPriority->button(p.Priority))
    item->setChecked(true);
}

void TfrmPreference::BoxClicked(TSnapshotBox box, QCheckBox *check) {
  // The core returns the state the setting actually took, which can differ from the click. The box
  // is then put back with its signals blocked, so this handler is not re-entered.
  const bool now = SetSnapshotBox(FPrefs, box, check->isChecked());
  if (now != check->isChecked()) {
    // The last ticked size or format stays ticked.
    const QSignalBlocker block(check);
    check->setChecked(now);
  }
  // Runs after every click so the quality controls follow the JPG setting that the core kept.
  EnableQuality(FPrefs.Jpg);
}

void TfrmPreference::EnableQuality(bool on) {
  for (QWidget *w : std::initializer_list<QWidget *>{lblQuality, trcQuality, edtQuality, lblQualityHint})
    w->setEnabled(on);
}

void TfrmPreference::Browse() {
  const std::string chosen = FPrompts.ChooseFolder(this).toStdString();
  // The core gets both the browser's choice and the field's current text, and decides whether to
  // warn, to store the folder, or both.
  const TFolderChoice c = ChooseSnapshotFolder(FGlobal, chosen, edtFolder->text().toStdString());
  if (!c.Warning.empty())
    Warn(c.Warning);
  // The field and FPrefs change only when the core reports the folder as stored.
  if (c.Stored) {
    FPrefs.SnapshotFolder = c.Folder;
    edtFolder->setText(QString::fromStdString(c.Folder));
  }
}

void TfrmPreference::OpenSnapshotFolder() {
  // The core picks the folder from the field's text; an empty result opens nothing.
  const std::string folder = SnapshotFolderToOpen(FGlobal, edtFolder->text().toStdString());
  if (!folder.empty())
    FOpener.OpenFolder(folder);
}

void TfrmPreference::Ok() {
  // The settings object's file name is used in the warning if writing fails.
  TIniFile settings = FGlobal.Settings();
  if (!WritePreferences(settings, FPrefs)) {
    // Nothing was written; the dialog stays open with the user's choices.
    Warn("Cannot write the settings file " + settings.FileName().string() + ".");
    return;
  }
  accept();
}

void TfrmPreference::Warn(const std::string &text) {
  FPrompts.Message(this, QMessageBox::Warning, QStringLiteral("Warning"), QString::fromStdString(text));
}
