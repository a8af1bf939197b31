// The main window: menus and their rules, the format picker, the file list
// (adding, removing, clearing, dropping, the command line), Browse, the
// opener commands, closing, and what screen readers see.

#include "AppSettings.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "MediaFiles.h"
#include "TestSupport.h"
#include "WinFileInfo.h"
#include "WinPreference.h"
#include "WinSettings.h"
#include "ui/FileListView.h"
#include "ui/FormatPickerView.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Knows every existing file and makes it 125 seconds long; refuses missing
// files and names containing "bad".
bool FakeProbe(const std::string &path, int64_t &us, std::string &error) {
  // Existence is checked before the name, so a missing file whose name contains "bad" is reported
  // as missing; the test of command-line files expects exactly that text for "missing.avi".
  if (!fs::exists(path)) {
    error = path + ": No such file or directory";
    return false;
  }
  // The match is on the whole path, not only the file name, so any folder in the path containing
  // "bad" refuses every file below it.
  if (path.find("bad") != std::string::npos) {
    error = "Invalid data found when processing input";
    return false;
  }
  // 125,400,000 microseconds is 125.4 s, which the list shows as "0:02:05" (two minutes, five
  // seconds) in the accessibility test.
  us = 125'400'000;
  return true;
}

// The entries of a menu, "-" for a separator.
std::vector<std::string> Entries(const QMenu *menu) {
  // Separators become "-" so the expected lists also fix where each separator sits.
  std::vector<std::string> out;
  for (const QAction *a : menu->actions())
    out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

// Runs click; when it opens a menu, returns the menu's enabled entries
// (and closes it with Escape); nullopt when no menu opened.
std::optional<std::vector<std::string>> EnabledEntriesOfMenuOpenedBy(const std::function<void()> &click) {
  // Stays nullopt unless the timer found an open popup, so callers can tell "no menu" apart from
  // "a menu with nothing enabled".
  std::optional<std::vector<std::string>> seen;
  // Queued before click: a menu opened by click runs its own event loop, and the zero-delay timer
  // fires inside it while the menu is up; Escape then ends that loop so click returns.
  QTimer::singleShot(0, [&] {
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
      std::vector<std::string> enabled;
      for (const QAction *a : menu->actions())
        if (!a->isSeparator() && a->isEnabled())
          enabled.push_back(a->text().toStdString());
      seen = enabled;
      QTest::keyClick(menu, Qt::Key_Escape);
    }
  });
  click();
  // When click opened no menu, the timer has not fired yet; running it here keeps it from firing
  // during a later call and lets it see that no popup is active.
  QApplication::processEvents();
  return seen;
}

void Touch(const fs::path &p) {
  // One byte is enough: FakeProbe only asks whether the file exists.
  std::ofstream(p) << "x";
}

class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    // Both variables are set before the window is constructed, so anything it reads from them
    // while being built sees the temporary folder.
    setenv("HOME", Dir.path().c_str(), 1);
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    // The recording opener and the scripted prompts stand in for the desktop and the message
    // boxes; the window keeps their addresses.
    W = std::make_unique<TfrmMain>(TMainServices{&Opener, &Prompts, false});
    // Set right after construction so every later add goes through FakeProbe and needs no real
    // media.
    W->SetDurationProbe(FakeProbe);
    W->show();
    // Lets the events queued by show run before a test measures geometry or grabs pixels.
    QApplication::processEvents();
  }
  void TearDown() override {
    // The window is destroyed while VANTIC_CONFIG_DIR still points into the temporary folder, so
    // whatever it writes while closing lands there.
    W.reset();
    unsetenv("VANTIC_CONFIG_DIR");
  }

  // A missing name fails the test and reports the name, but null is still returned to the caller.
  template <class T> T *Child(const char *name) {
    T *w = W->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const auto &r : W->FileList().Rows())
      c.push_back(r.Caption);
    return c;
  }
  // Creates the folder and the file on each call, so the same name twice gives the same path and
  // the same one-byte file.
  std::string Media(const std::string &name) {
    const fs::path p = Dir / "media" / name;
    fs::create_directories(p.parent_path());
    Touch(p);
    return p.string();
  }
  TIniFile Settings() { return W->Global().Settings(); }

  vt::TempDir Dir;
  vt::ScriptedPrompts Prompts;
  vt::RecordingOpener Opener;
  // Declared last so it is destroyed first, before Opener and Prompts whose addresses it holds and
  // before Dir is removed.
  std::unique_ptr<TfrmMain> W;
};

} // namespace

TEST_F(MainWindow, MenusHoldTheirEntriesInOrder) {
  using V = std::vector<std::string>;
  // Text is compared as Qt stores it, mnemonic markers included.
  EXPECT_EQ(Entries(W->FileMenu()), (V{"&Add", "&Remove", "&Clear", "&Start", "-", "Se&ttings", "&Exit"}));
  // "&&" in a caption is a literal ampersand, not a mnemonic.
  EXPECT_EQ(Entries(W->EditMenu()), (V{"&Crop", "&Trim", "&Video Effect && Water Mark", "-", "&Add", "&Remove",
                                       "C&lear", "&Start", "-", "Video &Information"}));
  EXPECT_EQ(Entries(W->HelpMenu()), (V{"&Help", "-", "&Support and Contact", "&About"}));
  // A letter typed in an open menu runs one entry: no letter marks two.
  for (QMenu *menu : {W->FileMenu(), W->EditMenu(), W->HelpMenu()}) {
    // Letters are collected per menu and lowercased, so "&Add" and "&add" in one menu would count
    // as a clash.
    std::set<QChar> letters;
    for (const std::string &entry : Entries(menu)) {
      // Dropping the literal ampersands first keeps them from being taken as markers: "&Video
      // Effect && Water Mark" leaves "&Video Effect  Water Mark", whose letter is 'v'.
      const QString text = QString::fromStdString(entry).replace("&&", "");
      const qsizetype at = text.indexOf('&');
      // A lone "&" at the end marks nothing and is skipped.
      if (at >= 0 && at + 1 < text.size()) {
        EXPECT_TRUE(letters.insert(text[at + 1].toLower()).second) << entry;
      }
    }
  }
}

TEST_F(MainWindow, EditMenuOffersItsEntriesOnlyForASelectedRow) {
  using V = std::vector<std::string>;
  // Separators are left out because the helper collects only enabled entries, never separators.
  const V all = {"&Crop",  "&Trim",  "&Video Effect && Water Mark", "&Add", "&Remove",
                 "C&lear", "&Start", "Video &Information"};
  auto *edit = Child<QPushButton>("btnEdit");
  // With an empty list only Add is enabled.
  EXPECT_EQ(EnabledEntriesOfMenuOpenedBy([&] { edit->click(); }), V{"&Add"});

  // Adding rows selects one, which enables every entry.
  W->AddPaths({QString::fromStdString(Media("a.avi")), QString::fromStdString(Media("b.avi"))});
  EXPECT_EQ(EnabledEntriesOfMenuOpenedBy([&] { edit->click(); }), all);

  // The list's context menu is the same menu: a right press opens it.
  W->ListView()->clearSelection();
  EXPECT_EQ(W->FileList().Selected(), -1);
  auto *list = W->ListView();
  EXPECT_EQ(EnabledEntriesOfMenuOpenedBy([&] {
              // A mouse-reason context-menu event sent straight to the viewport stands in for a
              // right press.
              QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(50, 50),
                                  list->viewport()->mapToGlobal(QPoint(50, 50)));
              QApplication::sendEvent(list->viewport(), &e);
            }),
            V{"&Add"});
}

TEST_F(MainWindow, MenuButtonsOpenTheirMenuOnEveryClick) {
  auto *file = Child<QPushButton>("btnFile");
  // Fetched as a plain widget and cast to a button where it is clicked.
  auto *tool = Child<QWidget>("imgbtnEdit");
  // Closed with Escape (or an entry), the menu opens again on the next click.
  EXPECT_TRUE(EnabledEntriesOfMenuOpenedBy([&] { file->click(); }));
  EXPECT_TRUE(EnabledEntriesOfMenuOpenedBy([&] { file->click(); }));
  EXPECT_TRUE(EnabledEntriesOfMenuOpenedBy([&] { static_cast<QAbstractButton *>(tool)->click(); }));

  // A press on the button while its menu is open closes the menu and is not
  // handed on to the button (which would open the menu again).
  bool pressedOpenMenu = false;
  // Runs inside the loop of the menu that the click below opens; the press lands at the button's
  // centre, mapped into menu coordinates, which lies outside the menu.
  QTimer::singleShot(0, [&] {
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
      pressedOpenMenu = true;
      QTest::mousePress(menu, Qt::LeftButton, {}, menu->mapFromGlobal(file->mapToGlobal(file->rect().center())));
      // With WA_NoMouseReplay set, the press that closed the popup is not delivered again to the
      // button under it.
      EXPECT_TRUE(menu->testAttribute(Qt::WA_NoMouseReplay));
      EXPECT_FALSE(menu->isVisible());
    }
  });
  file->click();
  QApplication::processEvents();
  EXPECT_TRUE(pressedOpenMenu);
  // Nothing reopened the menu after the press.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MainWindow, PickerOpensUpwardsTogglesAndChooses) {
  auto *line = Child<QLineEdit>("edtFormat");
  TFormatPickerView *picker = W->PickerView();
  // First run: the chosen format's caption; every category collapsed.
  EXPECT_EQ(line->text(), "Flash SWF Format (*.swf)");
  QTest::mouseClick(line, Qt::LeftButton);
  ASSERT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->model()->rowCount(), 3);
  // The picker grows upwards from y 485; the numbers fit 20 pixels a row plus 20: 3 rows give 80,
  // so the top is 405.
  EXPECT_EQ(picker->geometry(), QRect(104, 485 - 80, 334, 80));

  auto rowsOf = [&] {
    std::vector<std::tuple<std::string, int, bool>> rows;
    for (const auto &r : W->Picker().Rows())
      rows.emplace_back(r.Text, r.Info.Code, r.Info.Collapsed);
    return rows;
  };
  auto pressRow = [&](int row, int x) {
    const QRect r = picker->visualRect(picker->model()->index(row, 0));
    QTest::mousePress(picker->viewport(), Qt::LeftButton, {}, QPoint(x, r.center().y()));
  };
  const auto before = rowsOf();
  // x 10 lies on the expand sign of category row 1.
  pressRow(1, 10); // the sign of "General Video formates"
  EXPECT_EQ(picker->model()->rowCount(), 13);
  // Ten formats appear under the category: 13 rows give 13 * 20 + 20 = 280, top 205.
  EXPECT_EQ(picker->geometry(), QRect(104, 485 - 280, 334, 280));
  // At x 60 the same row is hit beside the sign, which must not toggle.
  pressRow(1, 60); // right of the sign: no toggle
  EXPECT_EQ(picker->model()->rowCount(), 13);
  pressRow(1, 10);
  // Expanding and collapsing again restores every row's text, code and collapsed flag.
  EXPECT_EQ(rowsOf(), before);
  // All open: 22 rows are taller than the window allows.
  for (int row : {2, 1, 0})
    pressRow(row, 5);
  EXPECT_EQ(picker->model()->rowCount(), 22);
  // 22 rows would need 22 * 20 + 20 = 460 pixels; the height stops at 422 and the bottom stays at
  // 485.
  EXPECT_EQ(picker->height(), 422);
  EXPECT_EQ(picker->y() + picker->height(), 485);

  // Hovering selects the row under the pointer; it is painted as the
  // focused row.
  picker->scrollToTop();
  const QRect r5 = picker->visualRect(picker->model()->index(5, 0));
  QMouseEvent move(QEvent::MouseMove, QPointF(r5.center()), picker->viewport()->mapToGlobal(QPointF(r5.center())),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(picker->viewport(), &move);
  EXPECT_EQ(picker->currentIndex().row(), 5);
  const QImage shot = picker->viewport()->grab().toImage();
  // The hovered row takes the same colour the file list uses for its selected, focused row.
  EXPECT_EQ(QColor(shot.pixel(r5.right() - 10, r5.center().y())), QColor(0xB9, 0xCC, 0xEC));
  const QRect r6 = picker->visualRect(picker->model()->index(6, 0));
  EXPECT_EQ(QColor(shot.pixel(r6.right() - 10, r6.center().y())), QColor(0xF6, 0xF7, 0xF8));

  // A press on a format writes the choice and closes the picker.
  const std::string caption = W->Picker().Rows()[5].Text;
  const int code = W->Picker().Rows()[5].Info.Code;
  ASSERT_TRUE(W->Picker().Rows()[5].Info.IsFormat);
  pressRow(5, 100);
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(line->text().toStdString(), caption);
  EXPECT_EQ(Settings().ReadString("settings", "FormatName", ""), caption);
  // The code is stored as its decimal text.
  EXPECT_EQ(Settings().ReadString("settings", "FormatCode", ""), std::to_string(code));
  // Closing stores the open categories.
  W->close();
  EXPECT_EQ(Settings().ReadString("lstformat", "0", ""), "0");
  EXPECT_EQ(Settings().ReadString("lstformat", "2", ""), "0");
}

TEST_F(MainWindow, PickerHidesOnOutsidePressesLostFocusAndEscape) {
  auto *line = Child<QLineEdit>("edtFormat");
  TFormatPickerView *picker = W->PickerView();
  struct Case {
    const char *What;
    std::function<void()> Hide;
  };
  // Each case is a different way to hide the picker, tried from the same open state.
  const Case cases[] = {
      {"press on the list", [&] { QTest::mousePress(W->ListView()->viewport(), Qt::LeftButton, {}, QPoint(30, 30)); }},
      {"press on Browse's neighbour", [&] { QTest::mousePress(Child<QWidget>("imgbtnAdd"), Qt::LeftButton); }},
      {"application inactive",
       [&] {
         // Emitting the application's state signal through the meta-object system makes the
         // application seem inactive, which the offscreen platform would not do by itself.
         QMetaObject::invokeMethod(qApp, "applicationStateChanged",
                                   Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
       }},
      {"Escape", [&] { QTest::keyClick(picker, Qt::Key_Escape); }},
      {"a second click on the line", [&] { QTest::mouseClick(line, Qt::LeftButton); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // Enter on the line opens the picker from the keyboard.
    line->setFocus();
    // Return on the focused line opens the picker again at the start of every case.
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(picker->isVisible());
    // Presses inside it leave it open.
    QTest::mousePress(picker->viewport(), Qt::LeftButton, {}, QPoint(200, 70));
    ASSERT_TRUE(picker->isVisible());
    c.Hide();
    EXPECT_FALSE(picker->isVisible());
  }
}

TEST_F(MainWindow, ListAddsRemovesAndClearsByTheRules) {
  auto *add = Child<QAbstractButton>("imgbtnAdd");
  auto *remove = Child<QAbstractButton>("imgbtnRemove");
  auto *clear = Child<QAbstractButton>("imgbtnClear");
  auto *start = Child<QAbstractButton>("imgbtnStart");
  TFileListView *view = W->ListView();
  // Spies count the signals from here on; the earlier ones are not seen.
  QSignalSpy stops(W.get(), &TfrmMain::StopPreviewRequested);
  QSignalSpy starts(W.get(), &TfrmMain::StartRequested);
  EXPECT_FALSE(remove->isEnabled() || clear->isEnabled() || start->isEnabled());
  EXPECT_TRUE(view->isHeaderHidden()); // list view while empty

  const std::string a = Media("clip.avi"), A = Media("Clip.avi"), bad = Media("bad.avi");
  // The same path twice, a path differing only in case, and a name FakeProbe refuses.
  Prompts.Files = {QString::fromStdString(a), QString::fromStdString(a), QString::fromStdString(A),
                   QString::fromStdString(bad)};
  add->click();
  // The filter the window hands to the file prompt is compared with the shared filter's Qt form.
  EXPECT_EQ(Prompts.Filter.toStdString(), QtFileDialogFilter(ADD_FILES_FILTER));
  // The exact duplicate is skipped silently, the case variant kept, the
  // refused file reported once.
  EXPECT_EQ(Captions(), (std::vector<std::string>{a, A}));
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_EQ(Prompts.Messages[0].Caption, "Warning");
  EXPECT_EQ(Prompts.Messages[0].Text.toStdString(),
            "These files could not be added:\n" + bad + ": Invalid data found when processing input");
  // The header shows once the list holds rows.
  EXPECT_FALSE(view->isHeaderHidden());
  EXPECT_TRUE(remove->isEnabled() && clear->isEnabled() && start->isEnabled());
  EXPECT_EQ(view->currentIndex().row(), 0);
  // Column 3 shows the output name made from the first clip for the chosen .swf format.
  EXPECT_EQ(view->model()->data(view->model()->index(0, 3)).toString(), "clip_(new).swf");

  // Space unticks the current row, a press on its box ticks it again.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_FALSE(W->FileList().Row(0).Checked);
  EXPECT_EQ(view->model()->data(view->model()->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // The same helper the delegate uses computes the box inside the cell, so the press lands on the
  // box and not on the text.
  const QRect box = TFileListDelegate::CheckBoxRect(view->visualRect(view->model()->index(0, 0)));
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_TRUE(W->FileList().Row(0).Checked);

  // Start only with a ticked row.
  W->FileList().SetChecked(0, false);
  W->FileList().SetChecked(1, false);
  start->click();
  EXPECT_EQ(starts.count(), 0);
  W->FileList().SetChecked(1, true);
  start->click();
  EXPECT_EQ(starts.count(), 1);

  // Delete removes the selected row; the new last row is selected.
  const int stopsBefore = static_cast<int>(stops.count());
  view->setCurrentIndex(view->model()->index(1, 0));
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(Captions(), std::vector<std::string>{a});
  EXPECT_EQ(W->FileList().Selected(), 0);
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_GT(stops.count(), stopsBefore);

  clear->click();
  EXPECT_TRUE(Captions().empty());
  EXPECT_TRUE(view->isHeaderHidden());
  EXPECT_FALSE(remove->isEnabled() || clear->isEnabled() || start->isEnabled());
  // Cancelling the dialog adds nothing.
  Prompts.Files.clear();
  add->click();
  EXPECT_TRUE(Captions().empty());
}

TEST_F(MainWindow, RowsAreDrawnInTheListColoursAndEditsRepaintTheirCells) {
  W->AddPaths({QString::fromStdString(Media("a.avi")), QString::fromStdString(Media("b.avi")),
               QString::fromStdString(Media("c.avi"))});
  TFileListView *view = W->ListView();
  view->setCurrentIndex(view->model()->index(1, 0));
  QApplication::processEvents();
  // The grab renders the viewport as painted; each colour is sampled near the right end of column
  // 2, clear of the text.
  const QImage shot = view->viewport()->grab().toImage();
  auto colourAt = [&](int row) {
    const QRect r = view->visualRect(view->model()->index(row, 2));
    return QColor(shot.pixel(r.right() - 4, r.center().y()));
  };
  EXPECT_EQ(colourAt(0), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(colourAt(1), QColor(0xB9, 0xCC, 0xEC)); // selected and focused
  EXPECT_EQ(colourAt(2), QColor(0xFF, 0xFF, 0xFF));
  view->setCurrentIndex(view->model()->index(2, 0));
  const QImage shot2 = view->viewport()->grab().toImage();
  const QRect r1 = view->visualRect(view->model()->index(1, 2));
  // Row 1, no longer current, shows the colour of odd rows; rows 0 and 2 stay white.
  EXPECT_EQ(QColor(shot2.pixel(r1.right() - 4, r1.center().y())), QColor(0xE2, 0xE6, 0xF6)); // odd row

  QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
  W->FileList().SetProgressText(2, "25%");
  ASSERT_EQ(changed.count(), 1);
  // Exactly the one changed cell, row 2 column 4, is reported, not the whole row.
  EXPECT_EQ(changed[0][0].toModelIndex(), view->model()->index(2, 4));
  EXPECT_EQ(changed[0][1].toModelIndex(), view->model()->index(2, 4));
  EXPECT_EQ(view->model()->data(view->model()->index(2, 4)).toString(), "25%");
  // A trim change is reported for column 2 of row 0, the trimmed length column.
  W->FileList().SetTrim(0, 0, 60'000'000);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[1][0].toModelIndex(), view->model()->index(0, 2));
}

TEST_F(MainWindow, DroppedFoldersAndCommandLineFilesTakeTheAddPath) {
  // A folder adds the media files directly inside it, sorted by name.
  const fs::path folder = Dir / "drop";
  fs::create_directories(folder / "sub");
  for (const char *name : {"b.mp4", "a.MKV", "notes.txt", "bad.avi", "sub/deep.mp4"})
    Touch(folder / name);
  const std::string loose = Media("x.mpg");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                QUrl::fromLocalFile(QString::fromStdString(loose))});
  TFileListView *view = W->ListView();
  // The drop is sent only after the drag enter was accepted, as a real drag would be.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &drop);
  EXPECT_EQ(Captions(), (std::vector<std::string>{(folder / "a.MKV").string(), (folder / "b.mp4").string(), loose}));
  // The refused bad.avi yields one message.
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_TRUE(Prompts.Messages[0].Text.contains("bad.avi"));

  // The command line: names relative to the working folder, a missing file
  // reported with the reason, rows already there skipped.
  Media("y.avi");
  const fs::path cwd = fs::current_path();
  // The working folder is changed for the relative names and put back at once, so later tests run
  // from the usual folder.
  fs::current_path(Dir / "media");
  W->AddPaths({"x.mpg", "y.avi", "missing.avi"});
  fs::current_path(cwd);
  // x.mpg is already listed and skipped, y.avi is added: 3 rows become 4.
  EXPECT_EQ(Captions().size(), 4u);
  EXPECT_EQ(Captions().back(), (Dir / "media" / "y.avi").string());
  ASSERT_EQ(Prompts.Messages.size(), 2u);
  EXPECT_EQ(Prompts.Messages[1].Text.toStdString(), "These files could not be added:\n" +
                                                        (Dir / "media" / "missing.avi").string() +
                                                        ": No such file or directory");
  // An empty folder adds nothing and says nothing.
  fs::create_directories(Dir / "empty");
  // An empty folder adds no rows and shows no second message.
  W->AddPaths({QString::fromStdString((Dir / "empty").string())});
  EXPECT_EQ(Prompts.Messages.size(), 2u);
}

TEST_F(MainWindow, BrowseChecksTheChosenFolder) {
  auto *line = Child<QLineEdit>("edtOutputDir");
  const std::string home = TGlobalObject::DefaultFolder();
  EXPECT_EQ(line->text().toStdString(), home);
  const std::string writable = (Dir / "out").string();
  fs::create_directories(writable);
  const std::string missing = (Dir / "no" / "such").string();
  const std::string login = ini::Trim(TGlobalObject::GetLoginName());
  struct Case {
    std::string Chosen;
    std::string Message; // expected warning, "" for none
    std::string Shown;   // the line and OutPutDir afterwards
  };
  // An empty choice keeps the line; choosing the current folder again prompts nothing; a missing
  // folder warns and the line returns to the default folder.
  std::vector<Case> cases = {
      {"", "", home},
      {writable, "", writable},
      {writable, "", writable}, // the same folder again: nothing
      {"D:", "The path D: is not a valid directory.", writable},
      {"/q", "The path /q is not a valid directory.", writable},
      {missing, "You login as " + login + " .You don't have permission to write to directory:" + missing, home},
  };
  // A short name that is a writable folder is a folder like any other.
  if (TGlobalObject::IsDirectoryWritable("/"))
    cases.push_back({"/", "", "/"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Chosen);
    Prompts.Messages.clear();
    Prompts.Folder = QString::fromStdString(c.Chosen);
    Child<QPushButton>("btnBrowse")->click();
    if (c.Message.empty()) {
      EXPECT_TRUE(Prompts.Messages.empty());
    } else {
      ASSERT_EQ(Prompts.Messages.size(), 1u);
      EXPECT_EQ(Prompts.Messages[0].Caption, "Warning");
      EXPECT_EQ(Prompts.Messages[0].Text.toStdString(), c.Message);
    }
    EXPECT_EQ(line->text().toStdString(), c.Shown);
    EXPECT_EQ(TAppSettings(W->Global()).OutputDir(), c.Shown);
  }
}

TEST_F(MainWindow, OpenHelpSupportAndWebsiteGoToTheDesktop) {
  // Open goes to the stored output folder through the recording opener.
  TAppSettings(W->Global()).SetOutputDir("/stored/folder");
  Child<QPushButton>("btnOpen")->click();
  EXPECT_EQ(Opener.Folders, std::vector<std::string>{"/stored/folder"});
  Child<QPushButton>("btnWebsite")->click();
  for (QAction *a : W->HelpMenu()->actions())
    if (a->text() == "&Help" || a->text() == "&Support and Contact")
      a->trigger();
  // Addresses are recorded in click order: website, then Help, then Support.
  EXPECT_EQ(Opener.Addresses,
            (std::vector<std::string>{W->Global().WebSiteAddress(), W->Global().HelpAddress(), SUPPORT_ADDRESS}));
}

TEST_F(MainWindow, ClosingAsksFirstAndNoKeepsEverything) {
  QSignalSpy closed(W.get(), &TfrmMain::Closed);
  W->AddPaths({QString::fromStdString(Media("a.avi"))});
  // The scripted answer to the exit question is No.
  Prompts.Answers = {QMessageBox::No};
  Child<QAbstractButton>("imgbtnClose")->click();
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  const vt::ShownMessage &m = Prompts.Messages[0];
  EXPECT_EQ(m.Icon, QMessageBox::Question);
  EXPECT_EQ(m.Caption, "Warning");
  EXPECT_EQ(m.Text, "Do you really want to exit?");
  EXPECT_EQ(m.Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(W->isVisible());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(W->FileList().Count(), 1);
  // Refusing the exit writes no "lstformat" section, so the categories are stored only when the
  // window really closes.
  EXPECT_FALSE(Settings().SectionExists("lstformat"));

  Prompts.Answers = {QMessageBox::Yes};
  for (QAction *a : W->FileMenu()->actions())
    if (a->text() == "&Exit")
      a->trigger();
  EXPECT_FALSE(W->isVisible());
  EXPECT_EQ(closed.count(), 1);
  // Category 1, never opened in this test, is stored as "1".
  EXPECT_EQ(Settings().ReadString("lstformat", "1", ""), "1");
}

TEST_F(MainWindow, EveryControlHasANameAndTheListIsReadable) {
  W->AddPaths({QString::fromStdString(Media("a.avi")), QString::fromStdString(Media("b.avi"))});
  EXPECT_EQ(Child<QLabel>("lblTitle")->text().toStdString(), "Vantic SWF Converter" + TGlobalObject::GetVersionText());
  int checked = 0;
  for (QWidget *w : W->findChildren<QWidget *>()) {
    // Only visible buttons, line edits and item views are checked; the count at the end shows the
    // filter still found at least 20.
    if (!w->isVisible() ||
        !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractItemView *>(w)))
      continue;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
    ++checked;
  }
  EXPECT_GE(checked, 20);
  std::map<std::string, std::string> names;
  // The icon buttons are checked by their exact names, "Minimise" spelled as the window gives it.
  for (const char *n : {"imgbtnAdd", "imgbtnRemove", "imgbtnClear", "imgbtnSettings", "imgbtnEdit", "imgbtnStart",
                        "imgbtnMinimize", "imgbtnClose", "imgbtnStart2"})
    names[n] = QAccessible::queryAccessibleInterface(Child<QWidget>(n))->text(QAccessible::Name).toStdString();
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"imgbtnAdd", "Add"},
                                                       {"imgbtnRemove", "Remove"},
                                                       {"imgbtnClear", "Clear"},
                                                       {"imgbtnSettings", "Settings"},
                                                       {"imgbtnEdit", "Edit"},
                                                       {"imgbtnStart", "Start"},
                                                       {"imgbtnMinimize", "Minimise"},
                                                       {"imgbtnClose", "Close"},
                                                       {"imgbtnStart2", "Start"}}));

  // Rows and cells through the table interface screen readers use.
  QAccessibleInterface *list = QAccessible::queryAccessibleInterface(W->ListView());
  QAccessibleTableInterface *table = list->tableInterface();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->columnCount(), 5);
  EXPECT_EQ(table->cellAt(1, 0)->text(QAccessible::Name).toStdString(), (Dir / "media" / "b.avi").string());
  // FakeProbe's 125.4 s shows as 0:02:05.
  EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), "0:02:05");
  EXPECT_EQ(table->columnDescription(2), "Trimmed Length");
  // Rows are added ticked.
  EXPECT_TRUE(table->cellAt(0, 0)->state().checked);
}

TEST_F(MainWindow, SettingsOpensTheFormatSettingsDialogAndTheLineFollowsItsChoice) {
  // Both Settings buttons and the File menu's entry open the same dialog,
  // created once; what it stores shows in the format line afterwards.
  std::vector<QWidget *> dialogs;
  // The timer fires inside the modal dialog's own loop; it stores a format and rejects, and the
  // line must still follow what was stored. name is captured by value because the timer runs after
  // answer returns.
  auto answer = [&](const char *name) {
    QTimer::singleShot(0, [&, name] {
      auto *d = qobject_cast<TfrmSettings *>(QApplication::activeModalWidget());
      dialogs.push_back(d);
      if (d) {
        TAppSettings(W->Global()).SetFormat(FormatCodeOfCaption(name), name);
        d->reject();
      }
    });
  };
  answer("MP3 MPEG Layer-3 Audio (*.mp3)");
  Child<QAbstractButton>("imgbtnSettings")->click();
  EXPECT_EQ(Child<QLineEdit>("edtFormat")->text(), "MP3 MPEG Layer-3 Audio (*.mp3)");
  answer("AVI Video (*.avi)");
  Child<QAbstractButton>("btnSettings")->click();
  EXPECT_EQ(Child<QLineEdit>("edtFormat")->text(), "AVI Video (*.avi)");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0]);
  // The same pointer both times: the dialog is made once and reused by both buttons.
  EXPECT_EQ(dialogs[0], dialogs[1]);
}

TEST_F(MainWindow, PreferenceAndVideoInformationOpenTheirWindowsOnceMade) {
  // Each window is made on first use and kept; the information window shows
  // the selected row's file.
  vt::LoadLibrariesOrFail();
  fs::create_directories(Dir / "media");
  const fs::path clip = vt::MakeClip(Dir / "media" / "b.mp4");
  W->AddPaths({QString::fromStdString(Media("a.avi")), QString::fromStdString(clip.string())});
  // Row 1 is selected so the information window must show b.mp4, not the first row.
  W->FileList().Select(1);
  std::vector<QWidget *> seen;
  std::vector<QString> shownFiles;
  // Queued before each command, the timer records whichever modal window is up and rejects it.
  auto close = [&] {
    QTimer::singleShot(0, [&] {
      QWidget *d = QApplication::activeModalWidget();
      seen.push_back(d);
      if (auto *info = qobject_cast<TfrmFileInfo *>(d))
        shownFiles.push_back(info->findChild<QLabel *>("lblFileName")->text());
      if (auto *dialog = qobject_cast<QDialog *>(d))
        dialog->reject();
    });
  };
  close();
  Child<QAbstractButton>("btnPreference")->click();
  close();
  Child<QAbstractButton>("btnPreference")->click();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(qobject_cast<TfrmPreference *>(seen[0]));
  // The Preference window is made once and shown again.
  EXPECT_EQ(seen[0], seen[1]);

  close();
  W->CmdVideoInformation();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(qobject_cast<TfrmFileInfo *>(seen[2]));
  ASSERT_EQ(shownFiles.size(), 1u);
  EXPECT_TRUE(shownFiles[0].contains("b.mp4")) << shownFiles[0].toStdString();
}
