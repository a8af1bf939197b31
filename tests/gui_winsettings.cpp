// The format settings dialog on the offscreen platform, driven through its
// controls as a user would: typing into the boxes (key filter), leaving them
// (checks and messages), Enter, the format picker, Default, Ok and Cancel,
// each checked on a temporary settings folder.

#include "FormatSettings.h"
#include "GlobalUnit.h"
#include "QtWidgetsEnvironment.h"
#include "TestSupport.h"
#include "WinSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

void Pump() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

// Typing into the focused widget, key by key, as the keyboard delivers it.
void Type(const QString &text) {
  for (const QChar ch : text) {
    QWidget *target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    const int key = ch.isLetter() ? Qt::Key_A + (ch.toUpper().unicode() - 'A') : ch.unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &release);
  }
}

void PressKey(int key) {
  QWidget *target = QApplication::focusWidget();
  ASSERT_TRUE(target);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  Pump();
}

void Click(QWidget *w, QPoint at = {-1, -1}) {
  if (at.x() < 0)
    at = w->rect().center();
  const QPointF global = w->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  Pump();
}

} // namespace

QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct TShown {
  QString Caption, Text;
  bool operator==(const TShown &o) const { return Caption == o.Caption && Text == o.Text; }
};
std::ostream &operator<<(std::ostream &os, const TShown &m) {
  return os << "[" << m.Caption.toStdString() << "] " << m.Text.toStdString();
}

class WinSettings : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    ASSERT_TRUE(PrepareSettingsFiles(*G, kShipped));
    Settings().WriteValues("settings", {{"FormatCode", "102"}, {"FormatName", FormatCaption(102)}});
  }
  void TearDown() override {
    Dlg.reset();
    unsetenv("VANTIC_CONFIG_DIR");
  }

  TIniFile Settings() const { return G->Settings(); }
  std::string SettingsText() const { return vt::ReadFileBytes(G->SettingsFileName()); }

  // Shows a fresh dialog, active, with recorded messages and beeps.
  void Open() {
    Dlg = std::make_unique<TfrmSettings>(*G);
    Dlg->OnMessage = [this](const QString &caption, const QString &text) { Messages.push_back({caption, text}); };
    Dlg->OnBeep = [this] { ++Beeps; };
    Dlg->show();
    Dlg->activateWindow();
    Pump();
    ASSERT_EQ(QApplication::activeWindow(), Dlg.get());
  }
  template <class T = QWidget> T *Control(const char *name) const {
    T *w = Dlg->findChild<T *>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }
  QComboBox *Combo(const char *name) const { return Control<QComboBox>(name); }
  // Focus into a box with its text selected, as a click into it would.
  void EnterBox(QComboBox *box) {
    box->setFocus(Qt::MouseFocusReason);
    Pump();
    if (box->lineEdit())
      box->lineEdit()->selectAll();
  }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  std::unique_ptr<TfrmSettings> Dlg;
  std::vector<TShown> Messages;
  int Beeps = 0;
};

} // namespace

// Renders the dialog for a person to look at: VANTIC_SCREENSHOT_DIR names the
// folder; run with --gtest_also_run_disabled_tests (QT_SCALE_FACTOR=2 for the
// doubled scale).
TEST_F(WinSettings, DISABLED_Screenshots) {
  const char *out = std::getenv("VANTIC_SCREENSHOT_DIR");
  ASSERT_TRUE(out);
  const std::string scale = std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1";
  Settings().WriteString("lstformat", "1", "0");
  Open();
  Dlg->grab().save(QString::fromStdString(std::string(out) + "/settings-video-x" + scale + ".png"));
  Click(Control<QLineEdit>("edt1"));
  Dlg->grab().save(QString::fromStdString(std::string(out) + "/settings-picker-x" + scale + ".png"));
  Click(Control<QLineEdit>("edt1"));
  Settings().WriteValues("settings", {{"FormatCode", "200"}, {"FormatName", FormatCaption(200)}});
  Dlg->hide();
  Open();
  Dlg->grab().save(QString::fromStdString(std::string(out) + "/settings-audio-x" + scale + ".png"));
}

// Typing into a box and leaving it for the next one: the key filter drops
// keys (with a beep, for the numeric boxes with a message), the check
// corrects or reselects with its message, and the box shows what Ok stores.
TEST_F(WinSettings, TypingAndLeavingTheBoxes) {
  Open();
  struct Case {
    const char *Box;
    QString Typed;
    QString Shown; // after leaving
    int Beeps;
    std::vector<TShown> Said;
  };
  const QString fix = "Frame Size must be a multiple of 2.\nThe correct value:";
  const TShown invalidSize{"Warning", "Frame Size is not a valid value!"};
  const TShown numerical{"Warning", "Please enter numerical."};
  const Case cases[] = {
      {"cmbVideoSize", "321x241", "320x240", 0, {{"Input Error!", fix + "320x240"}}},
      {"cmbVideoSize", "1x1", "2x2", 0, {{"Input Error!", fix + "2x2"}}},
      {"cmbVideoSize", "0x480", "2x480", 0, {{"Input Error!", fix + "2x480"}}},
      {"cmbVideoSize", "-5x3", "176x144", 0, {invalidSize}}, // item 1 of the list
      {"cmbVideoSize", "qbc", "176x144", 2, {invalidSize}},  // only the first key enters an empty box
      {"cmbVideoSize", "a", "as source", 0, {}},             // completed from the list
      {"cmbVideoSize", "64xx0", "64x2", 1, {{"Input Error!", fix + "64x2"}}},
      {"cmbVideoSize", "720x480", "720x480", 0, {}},
      {"cmbVideoBitRate", "8a0", "80", 1, {numerical}},
      {"cmbSamplerate", "22050", "22050", 0, {}},
      {"cmbAudioBitRate", "9.5", "95", 1, {numerical}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Box) + " typed " + c.Typed.toStdString());
    Messages.clear();
    Beeps = 0;
    QComboBox *box = Combo(c.Box);
    EnterBox(box);
    Type(c.Typed);
    Combo("cmbVideoEncoder")->setFocus(Qt::TabFocusReason);
    Pump();
    EXPECT_EQ(box->currentText(), c.Shown);
    EXPECT_EQ(Beeps, c.Beeps);
    EXPECT_EQ(Messages, c.Said);
  }
  // Opening a box's own drop-down is not leaving it.
  QComboBox *size = Combo("cmbVideoSize");
  EnterBox(size);
  Type("33x");
  Messages.clear();
  QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(size, &popupOut);
  EXPECT_TRUE(Messages.empty());
}

// Enter runs the same checks as leaving the box, then Ok stores the
// corrected value; values not in the lists are stored with index -1 and
// shown again next time.
TEST_F(WinSettings, EnterChecksAndStoresTypedValues) {
  // A frame rate the list does not offer (set by vantic-cli or an older
  // version) is shown and kept, not replaced by an empty text.
  Settings().WriteValues("formatInfo102", {{"iFrameRate", "-1"}, {"paraFrameRate", "12.5"}});
  Open();
  EXPECT_EQ(Combo("cmbFrameRate")->currentIndex(), -1);
  EXPECT_EQ(Combo("cmbFrameRate")->placeholderText(), "12.5");
  EnterBox(Combo("cmbVideoBitRate"));
  Type("777");
  EnterBox(Combo("cmbVideoSize"));
  Type("501x301");
  ASSERT_TRUE(Messages.empty());
  PressKey(Qt::Key_Return);
  EXPECT_EQ(Messages,
            (std::vector<TShown>{{"Input Error!", "Frame Size must be a multiple of 2.\nThe correct value:500x300"}}));
  EXPECT_EQ(Dlg->result(), QDialog::Accepted);
  EXPECT_FALSE(Dlg->isVisible());
  const TIniFile s = Settings();
  EXPECT_EQ(s.ReadString("formatInfo102", "paraVideoSize", ""), "500x300");
  EXPECT_EQ(s.ReadString("formatInfo102", "iVideoSize", ""), "-1");
  EXPECT_EQ(s.ReadString("formatInfo102", "paraVideoBitRate", ""), "777");
  EXPECT_EQ(s.ReadString("formatInfo102", "iVideoBitRate", ""), "-1");
  EXPECT_EQ(s.ReadString("formatInfo102", "paraFrameRate", ""), "12.5");

  Open();
  EXPECT_EQ(Combo("cmbVideoSize")->currentText(), "500x300");
  EXPECT_EQ(Combo("cmbVideoBitRate")->currentText(), "777");
}

// Real message boxes: the one a check raises takes the focus from the next
// box, whose own check must wait until the user leaves that box.
TEST_F(WinSettings, AMessageBoxDoesNotReenterTheChecks) {
  Open();
  Dlg->OnMessage = nullptr;
  std::vector<QString> shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      shown.push_back(box->windowTitle() + ": " + box->text());
      box->accept();
    }
  });
  closer.start(10);
  Combo("cmbVideoBitRate")->lineEdit()->setText("fast"); // pasted, not typed
  EnterBox(Combo("cmbVideoSize"));
  Type("qbc");
  Combo("cmbVideoBitRate")->setFocus(Qt::TabFocusReason);
  Pump();
  EXPECT_EQ(shown, (std::vector<QString>{"Warning: Frame Size is not a valid value!"}));
  EXPECT_EQ(Combo("cmbVideoBitRate")->currentText(), "fast");
  Dlg->activateWindow(); // as the window manager does when the message box closes
  Pump();
  EXPECT_EQ(QApplication::focusWidget(), Combo("cmbVideoBitRate"));
  Combo("cmbVideoEncoder")->setFocus(Qt::TabFocusReason);
  Pump();
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(Combo("cmbVideoBitRate")->currentText(), "256"); // item 1
}

// Cancel stores nothing; Ok stores every key; Default selects the factory
// items without storing them; each showing starts from the files again.
TEST_F(WinSettings, OkCancelAndDefaultOnTheSettingsFile) {
  const std::string start = SettingsText();
  Open();
  Combo("cmbVideoEncoder")->setCurrentIndex(1); // XVID
  Combo("cmbChannel")->setCurrentIndex(1);      // mono
  Combo("cmbVolume")->setCurrentIndex(5);       // 150%
  Combo("cmbZoom")->setCurrentIndex(1);         // Letterbox
  Click(Control<QPushButton>("btnCancel"));
  EXPECT_EQ(Dlg->result(), QDialog::Rejected);
  EXPECT_EQ(SettingsText(), start);

  Open(); // the Cancel left nothing behind in the boxes either
  EXPECT_EQ(Combo("cmbVideoEncoder")->currentText(), "MPEG-4");
  Combo("cmbVideoEncoder")->setCurrentIndex(1);
  Combo("cmbChannel")->setCurrentIndex(1);
  Combo("cmbVolume")->setCurrentIndex(5);
  Combo("cmbZoom")->setCurrentIndex(1);
  Click(Control<QPushButton>("btnOk"));
  EXPECT_EQ(Dlg->result(), QDialog::Accepted);
  const TIniFile s = Settings();
  const auto v = [&](const char *key) { return s.ReadString("formatInfo102", key, "<none>"); };
  EXPECT_EQ(v("paraVideoEncoder"), "libxvid");
  EXPECT_EQ(v("iVideoEncoder"), "1");
  EXPECT_EQ(v("paraChannel"), "1");
  EXPECT_EQ(v("paraVolume"), "384");
  EXPECT_EQ(v("paraZoom"), "lbox");
  EXPECT_EQ(v("Description"), FormatCaption(102));
  EXPECT_EQ(s.ReadString("settings", "FormatCode", ""), "102");
  EXPECT_EQ(s.ReadString("lstformat", "0", ""), "1");

  Open();
  EXPECT_EQ(Combo("cmbVideoEncoder")->currentText(), "XVID");
  EXPECT_EQ(Combo("cmbZoom")->currentText(), "Letterbox");
  const std::string chosen = SettingsText();
  Click(Control<QPushButton>("btnDefault"));
  EXPECT_EQ(SettingsText(), chosen);
  EXPECT_EQ(Combo("cmbVideoEncoder")->currentText(), "MPEG-4");
  EXPECT_EQ(Combo("cmbChannel")->currentText(), "stereo 2 channels");
  EXPECT_EQ(Combo("cmbZoom")->currentText(), "Full screen");
  Click(Control<QPushButton>("btnOk"));
  TIniFile seeded(Dir / "seeded.ini");
  SeedFormatSettings(seeded, G->Formats(), 102);
  for (const auto &key : seeded.ReadSectionKeys("formatInfo102"))
    EXPECT_EQ(v(key.c_str()), seeded.ReadString("formatInfo102", key, "")) << key;
}

// The picker: the text line opens the list under itself (at most 247 pixels
// high), a press on a header's sign expands it, a press on a format chooses
// it and refills the boxes (an audio format disables the video group), and a
// press elsewhere closes the list. Ok then stores the new format.
TEST_F(WinSettings, ThePickerChoosesTheFormat) {
  Open();
  auto *edt1 = Control<QLineEdit>("edt1");
  auto *lst1 = Control<QListWidget>("lst1");
  EXPECT_EQ(edt1->text(), QString::fromStdString(FormatCaption(102)));
  EXPECT_EQ(edt1->focusPolicy(), Qt::NoFocus);
  Click(edt1);
  ASSERT_TRUE(lst1->isVisible());
  EXPECT_EQ(lst1->count(), 3); // all collapsed
  EXPECT_EQ(lst1->height(), 80);
  EXPECT_EQ(lst1->y(), edt1->geometry().bottom());
  const auto rowPoint = [&](int row, int x) {
    return QPoint(x, lst1->visualRect(lst1->model()->index(row, 0)).center().y());
  };
  Click(lst1->viewport(), rowPoint(1, 60)); // on the header's text: nothing
  EXPECT_EQ(lst1->count(), 3);
  Click(lst1->viewport(), rowPoint(1, 8)); // on its sign: expands
  EXPECT_EQ(lst1->count(), 13);
  Click(lst1->viewport(), rowPoint(12, 8)); // the audio header
  EXPECT_EQ(lst1->count(), 20);
  EXPECT_EQ(lst1->height(), 247);

  Click(Control<QGroupBox>("grpAudio"), {5, 5}); // elsewhere: closes, chooses nothing
  EXPECT_FALSE(lst1->isVisible());
  Click(Control<QToolButton>("imgbtn1"));
  ASSERT_TRUE(lst1->isVisible());
  EXPECT_EQ(lst1->count(), 20);
  Click(lst1->viewport(), rowPoint(13, 60)); // MP3
  EXPECT_FALSE(lst1->isVisible());
  EXPECT_EQ(edt1->text(), QString::fromStdString(FormatCaption(200)));
  for (const char *name : {"cmbVideoSize", "cmbVideoEncoder", "cmbVideoBitRate", "cmbFrameRate", "cmbZoom"})
    EXPECT_FALSE(Combo(name)->isEnabled()) << name;
  EXPECT_TRUE(Combo("cmbAudioBitRate")->isEnabled());
  EXPECT_EQ(Combo("cmbAudioEncoder")->currentText(), "MP3");
  EXPECT_EQ(Settings().ReadString("settings", "FormatCode", ""), "102"); // nothing stored yet

  Click(Control<QPushButton>("btnOk"));
  const TIniFile s = Settings();
  EXPECT_EQ(s.ReadString("settings", "FormatCode", ""), "200");
  EXPECT_EQ(s.ReadString("settings", "FormatName", ""), FormatCaption(200));
  EXPECT_EQ(s.ReadString("lstformat", "1", ""), "0");
  EXPECT_EQ(s.ReadString("lstformat", "2", ""), "0");
}

// A name the catalogue does not have (the first run of older versions) shows
// the caption of the format that converts, and Ok stores that caption.
TEST_F(WinSettings, AnUnknownFormatNameShowsTheFormatOfTheCode) {
  Settings().WriteValues("settings", {{"FormatCode", "205"}, {"FormatName", "iPod Video MPEG-4"}});
  Open();
  EXPECT_EQ(Control<QLineEdit>("edt1")->text(), QString::fromStdString(FormatCaption(205)));
  EXPECT_EQ(Combo("cmbAudioEncoder")->currentText(), "Ogg");
  Click(Control<QPushButton>("btnOk"));
  EXPECT_EQ(Settings().ReadString("settings", "FormatName", ""), FormatCaption(205));
  EXPECT_EQ(Settings().ReadString("formatInfo205", "Description", ""), FormatCaption(205));
}

// Every entry of every box shows whole when chosen, for each format.
TEST_F(WinSettings, EveryChoiceFitsItsBox) {
  for (int code : AllFormatCodes()) {
    Settings().WriteValues("settings", {{"FormatCode", std::to_string(code)}, {"FormatName", FormatCaption(code)}});
    Open();
    for (QComboBox *combo : Dlg->findChildren<QComboBox *>()) {
      if (!combo->isVisible())
        continue;
      QStyleOptionComboBox opt;
      opt.initFrom(combo);
      const QRect field =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
      for (int i = 0; i < combo->count(); ++i)
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
            << code << " " << combo->objectName().toStdString() << ": " << combo->itemText(i).toStdString();
    }
  }
}

// The window as the user and a screen reader meet it.
TEST_F(WinSettings, CaptionsSizeAndAccessibleNames) {
  Open();
  EXPECT_EQ(Dlg->windowTitle(), "Settings");
  EXPECT_EQ(Dlg->size(), QSize(520, 370));
  EXPECT_EQ(Control<QGroupBox>("grpVideo")->title(), "Video Options");
  EXPECT_EQ(Control<QGroupBox>("grpAudio")->title(), "Audio Options");
  QStringList zoom;
  for (int i = 0; i < Combo("cmbZoom")->count(); ++i)
    zoom << Combo("cmbZoom")->itemText(i);
  EXPECT_EQ(zoom, (QStringList{"Full screen", "Letterbox", "Pan and Scan"}));
  for (QWidget *w : Dlg->findChildren<QWidget *>()) {
    if (!qobject_cast<QComboBox *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QListWidget *>(w) &&
        w != Control<QLineEdit>("edt1"))
      continue;
    if (w->parentWidget() && qobject_cast<QComboBox *>(w->parentWidget()))
      continue; // a box's own line edit
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  }
  std::map<QString, QString> labels; // box -> its label's caption
  for (QLabel *label : Dlg->findChildren<QLabel *>())
    if (label->buddy())
      labels[label->buddy()->objectName()] = label->text();
  EXPECT_EQ(labels["cmbVideoSize"], "Frame Size:");
  EXPECT_EQ(labels["cmbFrameRate"], "FrameRate (Fps):");
  EXPECT_EQ(labels["cmbSamplerate"], "SampleRate (Hz):");
  EXPECT_EQ(labels["cmbAudioBitRate"], "BitRate (Kbps):");
  EXPECT_EQ(Combo("cmbSamplerate")->accessibleName(), "SampleRate (Hz)");
}
