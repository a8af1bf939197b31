// The Preferences dialog: what it shows from the settings file, the check
// box rule through clicks, the quality controls, Default, Cancel, the keys
// Ok writes, Browse and Open of the snapshot folder, a settings file that
// cannot be written, and the names accessibility tools read.

#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "IniFile.h"
#include "TestSupport.h"
#include "WinPreference.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using vt::WriteText;

class PreferenceDialog : public ::testing::Test {
protected:
  // The snapshot folder is created so it exists when a dialog reads it. The second case of
  // ShowsTheSettingsFile shows that a folder which cannot be used is replaced by the default.
  void SetUp() override {
    Global.SetSettingsFileName((Dir / "settings.ini").string());
    fs::create_directories(Snaps);
  }

  // A fresh dialog on the settings text, shown.
  std::unique_ptr<TfrmPreference> Open(const std::string &settings) {
    WriteText(Dir / "settings.ini", settings);
    auto dlg = std::make_unique<TfrmPreference>(Global, Prompts, Opener);
    dlg->show();
    return dlg;
  }

  // A missing child is recorded as a non-fatal failure that names the object, and whatever
  // findChild returned is passed back to the caller.
  template <typename T> static T *Get(QWidget &dlg, const char *name) {
    T *w = dlg.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static bool Ticked(QWidget &dlg, const char *name) { return Get<QCheckBox>(dlg, name)->isChecked(); }
  static void Click(QWidget &dlg, const char *name) { Get<QAbstractButton>(dlg, name)->click(); }
  // Encodes the four boxes in the order Full, Small, BMP, JPG. For example, "0110" means only
  // Small and BMP are ticked, which is the form the test cases use for Start and Expected.
  static std::string Boxes(QWidget &dlg) {
    std::string s;
    for (const char *name : {"ckFullSize", "ckSmallSize", "ckBmp", "ckJpg"})
      s += Ticked(dlg, name) ? '1' : '0';
    return s;
  }
  // Gives the index of the single checked button in the order Idle, Normal, Lower, Lowest, so only
  // Lowest checked gives 3. It gives -1 when no button or more than one is checked, so a broken
  // exclusive group cannot match any expected index.
  static int Priority(QWidget &dlg) {
    int checked = -1, count = 0;
    const char *const items[] = {"rbPriorityIdle", "rbPriorityNormal", "rbPriorityLower", "rbPriorityLowest"};
    for (int i = 0; i < 4; ++i)
      if (Get<QRadioButton>(dlg, items[i])->isChecked())
        checked = i, ++count;
    return count == 1 ? checked : -1;
  }
  // The "<absent>" fallback keeps a missing key apart from a key stored with an empty value.
  std::string Key(const char *key) const { return Global.Settings().ReadString("settings", key, "<absent>"); }
  std::string FileText() const { return vt::ReadFileBytes(Dir / "settings.ini"); }

  vt::TempDir Dir;
  // Snaps is built from Dir, so Dir has to stay declared above it.
  const fs::path Snaps = Dir / "snaps";
  TGlobalObject Global;
  vt::ScriptedPrompts Prompts;
  vt::RecordingOpener Opener;

  // The warnings shown, as "caption: text" (all with the warning icon).
  std::vector<std::string> Warnings() const {
    std::vector<std::string> texts;
    for (const vt::ShownMessage &m : Prompts.Messages)
      texts.push_back((m.Icon == QMessageBox::Warning ? "" : "(not a warning) ") + m.Caption.toStdString() + ": " +
                      m.Text.toStdString());
    return texts;
  }

private:
  // HOME points at the temporary directory for the fixture's life, and the tests expect the
  // default snapshot folder to be Dir/reelshift under it. FHome is declared last, so it is set
  // after Global is constructed.
  vt::EnvScope FHome{"HOME", Dir.path().string()};
};

} // namespace

TEST_F(PreferenceDialog, ShowsTheSettingsFile) {
  auto dlg = Open("[settings]\nSnapOutPutDir=" + Snaps.string() +
                  "\nsnapFullSize=0\nsnapSmallSize=1\nsnapBmp=1\nsnapJpg=0\njpgCmp=55\nPriority=3\n");
  EXPECT_EQ(dlg->windowTitle(), "Preference");
  EXPECT_EQ(dlg->size(), QSize(480, 390));
  EXPECT_EQ(Get<QLineEdit>(*dlg, "edtFolder")->text().toStdString(), Snaps.string());
  EXPECT_EQ(Boxes(*dlg), "0110");
  EXPECT_EQ(Get<QSlider>(*dlg, "trcQuality")->value(), 55);
  EXPECT_EQ(Get<QSpinBox>(*dlg, "edtQuality")->value(), 55);
  // JPG is 0 in this file, so both quality controls start disabled even though they hold 55.
  EXPECT_FALSE(Get<QSlider>(*dlg, "trcQuality")->isEnabled()) << "JPG unticked";
  EXPECT_FALSE(Get<QSpinBox>(*dlg, "edtQuality")->isEnabled());
  // The file spells the key "Priority", yet index 3 is expected, so the key names are matched
  // regardless of case.
  EXPECT_EQ(Priority(*dlg), 3);
  EXPECT_EQ(Warnings(), std::vector<std::string>{});

  // Nothing readable: every box, quality 30, Normal; the unwritable folder
  // is replaced by the default one, which is stored.
  dlg = Open("[settings]\nSnapOutPutDir=" + (Dir / "gone" / "x").string() + "\njpgCmp=many\npriority=9\n");
  EXPECT_EQ(Boxes(*dlg), "1111");
  EXPECT_TRUE(Get<QSlider>(*dlg, "trcQuality")->isEnabled());
  EXPECT_EQ(Get<QSpinBox>(*dlg, "edtQuality")->value(), 30);
  EXPECT_EQ(Priority(*dlg), 1);
  EXPECT_EQ(Get<QLineEdit>(*dlg, "edtFolder")->text().toStdString(), (Dir / "reelshift").string());
  EXPECT_EQ(Key("SnapOutPutDir"), (Dir / "reelshift").string());
}

// The rule is that at least one size and one format stay ticked, and a click that would untick the
// last one is reverted. For example, from "1111", unticking Full gives "0111"; then unticking
// Small would leave no size, so it snaps back.
TEST_F(PreferenceDialog, ClicksKeepOneSizeAndOneFormatTicked) {
  const struct {
    const char *Start; // Full, Small, BMP, JPG as 0/1
    std::vector<const char *> Clicks;
    const char *Expected;
    bool QualityOn;
  } cases[] = {
      {"1111", {"ckFullSize", "ckSmallSize"}, "0111", true}, // the second untick is undone
      {"1111", {"ckSmallSize", "ckFullSize"}, "1011", true},
      {"1111", {"ckBmp", "ckJpg"}, "1101", true},
      {"1111", {"ckJpg", "ckBmp"}, "1110", false}, // JPG off disables the quality
      {"1110", {"ckJpg"}, "1111", true},           // and on enables it
      {"1010", {"ckBmp", "ckFullSize"}, "1010", false},
  };
  for (const auto &c : cases) {
    // Each Start character is appended as a char, so "1010" becomes snapFullSize=1,
    // snapSmallSize=0, snapBmp=1, snapJpg=0.
    const std::string keys = std::string("[settings]\nSnapOutPutDir=") + Snaps.string() +
                             "\nsnapFullSize=" + c.Start[0] + "\nsnapSmallSize=" + c.Start[1] +
                             "\nsnapBmp=" + c.Start[2] + "\nsnapJpg=" + c.Start[3] + "\n";
    auto dlg = Open(keys);
    ASSERT_EQ(Boxes(*dlg), c.Start);
    std::string trace = c.Start;
    for (const char *box : c.Clicks) {
      Click(*dlg, box);
      trace += std::string(" ") + box;
    }
    EXPECT_EQ(Boxes(*dlg), c.Expected) << trace;
    EXPECT_EQ(Get<QSlider>(*dlg, "trcQuality")->isEnabled(), c.QualityOn) << trace;
    EXPECT_EQ(Get<QSpinBox>(*dlg, "edtQuality")->isEnabled(), c.QualityOn) << trace;
  }
}

TEST_F(PreferenceDialog, SliderAndNumberBoxMoveTogether) {
  auto dlg = Open("[settings]\nSnapOutPutDir=" + Snaps.string() + "\n");
  auto *slider = Get<QSlider>(*dlg, "trcQuality");
  auto *number = Get<QSpinBox>(*dlg, "edtQuality");
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(number->minimum(), 1);
  EXPECT_EQ(number->maximum(), 100);
  slider->setValue(77);
  EXPECT_EQ(number->value(), 77);
  number->setValue(12);
  EXPECT_EQ(slider->value(), 12);
  // QSpinBox clamps 0 to its minimum of 1, and the slider follows that clamped value.
  number->setValue(0); // below the range: the box keeps 1
  EXPECT_EQ(slider->value(), 1);
}

TEST_F(PreferenceDialog, OkWritesTheKeysAndACancelledTickIsNeverWritten) {
  const std::string start = "[settings]\nSnapOutPutDir=" + Snaps.string() + "\nsnapJpg=0\nvolume=40\n";
  WriteText(Dir / "settings.ini", start);
  // The dialog is reused across shows, so each show has to reload the controls from the file, or
  // the cancelled JPG tick would come back.
  TfrmPreference dlg(Global, Prompts, Opener); // kept between shows, as the main window keeps it
  dlg.show();
  Click(dlg, "ckJpg");
  EXPECT_EQ(Boxes(dlg), "1111");
  Click(dlg, "btnCancel");
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(FileText(), start) << "Cancel stores nothing";

  dlg.show();
  EXPECT_EQ(Boxes(dlg), "1110") << "the cancelled tick is gone";
  Get<QSpinBox>(dlg, "edtQuality")->setValue(64);
  Click(dlg, "ckSmallSize");
  Click(dlg, "rbPriorityLowest");
  Click(dlg, "btnOk");
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // Keys already present keep their place and order, and the unrelated volume key survives. Keys
  // that were missing are appended after them. Lowest is index 3, so the file gets priority=3.
  EXPECT_EQ(FileText(),
            "[settings]\nSnapOutPutDir=" + Snaps.string() +
                "\nsnapJpg=0\nvolume=40\nsnapBmp=1\nsnapFullSize=1\nsnapSmallSize=0\njpgCmp=64\npriority=3\n");
}

TEST_F(PreferenceDialog, DefaultShowsTheFactoryChoicesAndStoresOnlyOnOk) {
  const std::string start = "[settings]\nSnapOutPutDir=" + Snaps.string() +
                            "\nsnapFullSize=0\nsnapSmallSize=1\nsnapBmp=0\nsnapJpg=1\njpgCmp=90\npriority=0\n";
  auto dlg = Open(start);
  // Default only changes the controls. The factory choices are the default folder, Full and BMP
  // ticked, quality 20 (disabled because JPG is off) and Normal.
  Click(*dlg, "btnDefault");
  EXPECT_EQ(Get<QLineEdit>(*dlg, "edtFolder")->text().toStdString(), (Dir / "reelshift").string());
  EXPECT_EQ(Boxes(*dlg), "1010");
  EXPECT_EQ(Get<QSpinBox>(*dlg, "edtQuality")->value(), 20);
  EXPECT_EQ(Get<QSlider>(*dlg, "trcQuality")->value(), 20);
  EXPECT_FALSE(Get<QSpinBox>(*dlg, "edtQuality")->isEnabled());
  EXPECT_EQ(Priority(*dlg), 1);
  EXPECT_EQ(FileText(), start);
  // The rule still holds after Default.
  Click(*dlg, "ckBmp");
  EXPECT_EQ(Boxes(*dlg), "1010");
  Click(*dlg, "btnOk");
  for (const auto &[key, value] :
       std::vector<std::pair<const char *, std::string>>{{"SnapOutPutDir", (Dir / "reelshift").string()},
                                                         {"snapFullSize", "1"},
                                                         {"snapSmallSize", "0"},
                                                         {"snapBmp", "1"},
                                                         {"snapJpg", "0"},
                                                         {"jpgCmp", "20"},
                                                         {"priority", "1"}})
    EXPECT_EQ(Key(key), value) << key;
}

TEST_F(PreferenceDialog, BrowseStoresAtOnceAndOpenShowsTheStoredFolder) {
  fs::create_directories(Dir / "pictures");
  auto dlg = Open("[settings]\nSnapOutPutDir=" + Snaps.string() + "\n");
  auto *line = Get<QLineEdit>(*dlg, "edtFolder");

  Prompts.Folder = QString::fromStdString((Dir / "pictures").string());
  Click(*dlg, "btnBrowse");
  EXPECT_EQ(line->text(), Prompts.Folder);
  // Browse stores the folder straight away and does not wait for Ok, which is why Cancel below
  // leaves it in place.
  EXPECT_EQ(Key("snapOutPutDir"), Prompts.Folder.toStdString()) << "stored before Ok";
  Click(*dlg, "btnCancel");
  EXPECT_EQ(Key("snapOutPutDir"), Prompts.Folder.toStdString()) << "and kept by Cancel";

  dlg->show();
  Prompts.Folder.clear(); // the browser cancelled
  // An empty answer from the browser changes nothing and shows no warning.
  Click(*dlg, "btnBrowse");
  Prompts.Folder = "D:"; // not a folder, and too short to be taken for one
  Click(*dlg, "btnBrowse");
  // The count covers all three Browse clicks, including the cancelled one and the rejected one.
  EXPECT_EQ(Prompts.FolderAsked, 3);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"Warning: The path D: is not a valid directory."});
  EXPECT_EQ(line->text().toStdString(), (Dir / "pictures").string());
  EXPECT_EQ(Key("snapOutPutDir"), (Dir / "pictures").string());

  Click(*dlg, "btnOpen");
  // Open hands the stored folder to the opener exactly once.
  EXPECT_EQ(Opener.Folders, std::vector<std::string>{(Dir / "pictures").string()});
}

TEST_F(PreferenceDialog, OkThatCannotWriteKeepsTheDialogOpen) {
  fs::create_directories(Dir / "ro");
  // The parent folder does not exist, so writing the file fails, and the test checks that Ok does
  // not create that folder.
  Global.SetSettingsFileName((Dir / "ro" / "missing-folder" / "settings.ini").string());
  TfrmPreference dlg(Global, Prompts, Opener);
  dlg.show();
  Click(dlg, "ckSmallSize");
  Click(dlg, "btnOk");
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(Warnings().size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with this prefix, so the file name
  // that follows can vary.
  EXPECT_EQ(Warnings()[0].rfind("Warning: Cannot write the settings file ", 0), 0u) << Warnings()[0];
  EXPECT_FALSE(fs::exists(Dir / "ro" / "missing-folder"));
  // A failed write keeps the dialog open with the user's unticked Small box, so they can retry or
  // cancel.
  EXPECT_FALSE(Ticked(dlg, "ckSmallSize")) << "the user's choices stay";
}

TEST_F(PreferenceDialog, OneCallOpensItAndEveryControlHasAName) {
  WriteText(Dir / "settings.ini", "[settings]\nSnapOutPutDir=" + Snaps.string() + "\n");
  TfrmPreference dlg(Global, Prompts, Opener);
  QStringList unnamed;
  // exec blocks until the dialog closes. The zero-delay timer fires once the modal loop is
  // running, inspects the shown controls, and then clicks Ok to end the loop.
  QTimer::singleShot(0, &dlg, [&] {
    for (QWidget *w : dlg.findChildren<QWidget *>()) {
      // A spin box's own text line is read through the spin box.
      if (!w->isVisible() || qobject_cast<QLabel *>(w) || qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
        continue;
      QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
      if (w->focusPolicy() != Qt::NoFocus && (!a || a->text(QAccessible::Name).isEmpty()))
        unnamed << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
    }
    Click(dlg, "btnOk");
  });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
  // The file has no priority key, so Ok writes the Normal default as "1".
  EXPECT_EQ(Key("priority"), "1");
}
