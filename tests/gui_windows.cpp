// The smaller windows of start-up and help: the exception handler, the
// splash window, the About window and the folder browser.

#include "GlobalUnit.h"
#include "GuiTestApp.h"
#include "TestSupport.h"
#include "WinAbout.h"
#include "WinCover.h"
#include "core/FFBaseComponent.h"
#include "directory.h"
#include "ui/Skin.h"
#include "winMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <utility>

namespace fs = std::filesystem;

namespace {

// Points HOME at the temporary folder and the config folder at its "config" subfolder while the
// object lives; the destructor unsets only the config variable, so HOME keeps the temporary path
// afterwards.
class EnvScope {
public:
  explicit EnvScope(const vt::TempDir &dir) {
    setenv("HOME", dir.path().c_str(), 1);
    setenv("VANTIC_CONFIG_DIR", (dir / "config").c_str(), 1);
  }
  ~EnvScope() { unsetenv("VANTIC_CONFIG_DIR"); }
};

// Throws the exception it is given from its event handler.
class Thrower : public QObject {
public:
  std::function<void()> Throw;

protected:
  // Only a QEvent::User event calls Throw, so Throw must be set before one is sent; the exception
  // leaves the handler, and QObject::event is reached only if Throw returns normally.
  bool event(QEvent *e) override {
    if (e->type() == QEvent::User)
      Throw();
    return QObject::event(e);
  }
};

} // namespace

TEST(ExceptionHandler, MessageTextAndIcon) {
  // Pairs of input and expected output. A period is added after a letter, a digit or a slash, but
  // not after ".", "!", ")" or "%", and an empty text stays empty.
  const std::pair<const char *, const char *> texts[] = {
      {"", ""},
      {"Cannot open", "Cannot open."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(x)", "(x)"},
      {"at 50%", "at 50%"},
      {"file 3", "file 3."},
      {"folder/", "folder/."},
      {"É", "É."},
  };
  for (const auto &[in, out] : texts)
    EXPECT_EQ(ExceptionMessageText(in), out) << in;

  // Wrapping the value in an exception_ptr lets ReportOfException classify it. The two EFFmpeg
  // types get the Warning icon, while a plain std::runtime_error gets Critical and its text ends
  // with a period.
  auto report = [](auto error) { return ReportOfException(std::make_exception_ptr(error)); };
  EXPECT_EQ(report(EFFmpegError("Invalid data")).Icon, QMessageBox::Warning);
  EXPECT_EQ(report(EFFmpegMisuse("Cannot ClearTasks while working.")).Icon, QMessageBox::Warning);
  EXPECT_EQ(report(std::runtime_error("disk full")).Icon, QMessageBox::Critical);
  EXPECT_EQ(report(std::runtime_error("disk full")).Text, "disk full.");
}

TEST(ExceptionHandler, AnExceptionInACommandIsShownAndTheWindowStaysUsable) {
  vt::TempDir dir;
  EnvScope env(dir);
  vt::ScriptedPrompts prompts;
  // The first web page asked for fails inside the command.
  struct TFailingOnce : vt::RecordingOpener {
    bool Failed = false;
    bool OpenAddress(const std::string &address) override {
      // std::exchange returns the old flag and sets it to true, so only the first call throws;
      // every later call is recorded normally.
      if (!std::exchange(Failed, true))
        throw EFFmpegError("Cannot open the codec");
      return RecordingOpener::OpenAddress(address);
    }
  } opener;
  TfrmMain w(TMainServices{&opener, &prompts, false});
  w.show();
  // The main window names the application after the product.
  EXPECT_EQ(AppTitle(), "Vantic SWF Converter");
  // This first click throws inside the command. One Warning message must appear under the
  // application title, and the period is appended to the exception text.
  QTest::mouseClick(w.findChild<QAbstractButton *>("btnWebsite"), Qt::LeftButton);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Icon, QMessageBox::Warning);
  EXPECT_EQ(prompts.Messages[0].Caption, "Vantic SWF Converter");
  EXPECT_EQ(prompts.Messages[0].Text, "Cannot open the codec.");
  // Any other exception: the error icon; events go on being handled.
  Thrower t;
  t.Throw = [] { throw std::runtime_error("out of memory"); };
  QEvent e(QEvent::User);
  // sendEvent delivers the event at once. The exception thrown from Thrower::event must turn into
  // the second message instead of ending the test.
  QApplication::sendEvent(&t, &e);
  ASSERT_EQ(prompts.Messages.size(), 2u);
  EXPECT_EQ(prompts.Messages[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(prompts.Messages[1].Text, "out of memory.");
  // The second click does not throw, so exactly one address is recorded, which shows the window
  // still runs commands after both exceptions.
  QTest::mouseClick(w.findChild<QAbstractButton *>("btnWebsite"), Qt::LeftButton);
  EXPECT_EQ(opener.Addresses.size(), 1u);
}

TEST(Splash, ShowsItsPictureAtItsSizeAndClosesOnceTheMainWindowShows) {
  QWidget main;
  {
    // Without skin/swfcover.jpg beside the program: the built-in picture.
    ASSERT_TRUE(skin::SkinFile("swfcover.jpg").isEmpty());
    TfrmCover cover(&main);
    cover.show();
    EXPECT_EQ(cover.size(), QSize(480, 270));
    EXPECT_EQ(cover.Picture().deviceIndependentSize().toSize(), QSize(480, 270));
    // Tick hides the splash only once its main window is visible or gone, so here it must stay up.
    cover.Tick(); // the main window is not showing yet
    EXPECT_TRUE(cover.isVisible());
    main.show();
    cover.Tick();
    EXPECT_FALSE(cover.isVisible());
  }
  // With the file: its picture at its size.
  const fs::path skinDir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "skin";
  fs::create_directories(skinDir);
  QImage picture(300, 180, QImage::Format_RGB32);
  picture.fill(QColor(10, 120, 200));
  ASSERT_TRUE(picture.save(QString::fromStdString((skinDir / "swfcover.jpg").string()), "JPG"));
  {
    // The owner is on the heap so that it can be deleted while the splash still exists, as a main
    // window that closes first would be.
    auto *gone = new QWidget;
    TfrmCover cover(gone);
    // The file is deleted before show, so the splash must have read the picture when it was
    // constructed.
    fs::remove_all(skinDir);
    cover.show();
    EXPECT_EQ(cover.size(), QSize(300, 180));
    // This is the centre of the 300x180 picture. A blue value above 150 matches the fill colour
    // (blue 200) despite JPEG loss, which tells it apart from the built-in picture.
    EXPECT_EQ(QColor(cover.grab().toImage().pixel(150, 90)).blue() > 150, true);
    delete gone; // a main window that is gone closes the splash too
    cover.Tick();
    EXPECT_FALSE(cover.isVisible());
  }
}

TEST(About, ShowsTitleVersionAndOpensTheWebSite) {
  vt::TempDir dir;
  EnvScope env(dir);
  TGlobalObject global;
  // The spaces are kept: the product label is the title followed by this text as given, giving
  // "Vantic SWF Converter 4.8016 ".
  global.SetVersionText(" 4.8016 ");
  vt::RecordingOpener opener;
  TfrmAbout about(global, opener);
  about.show();
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(340, 187));
  EXPECT_EQ(about.findChild<QLabel *>("lblProduct")->text(), "Vantic SWF Converter 4.8016 ");
  auto *link = about.findChild<QPushButton *>("lnkWebsite");
  EXPECT_EQ(link->text().toStdString(), global.WebSiteAddress());
  link->click();
  EXPECT_EQ(opener.Addresses, std::vector<std::string>{global.WebSiteAddress()});
  about.findChild<QPushButton *>("btnOk")->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(FolderBrowser, RootsSelectionAndReadOnlyMedia) {
  vt::TempDir dir;
  EnvScope env(dir);
  fs::create_directories(dir / "videos" / "2024" / "summer");
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "music");
  vt::ScriptedPrompts prompts;
  TfmDirectory browser(prompts);
  EXPECT_EQ(browser.windowTitle(), "Browse");
  EXPECT_EQ(browser.size(), QSize(322, 351));

  // With HOME set by EnvScope, the first root is Home at the temporary folder and the second is
  // the file system root.
  const auto roots = TfmDirectory::Roots();
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0].Caption, "Home");
  EXPECT_EQ(roots[0].Path.toStdString(), dir.path().string());
  EXPECT_EQ(roots[1].Path, "/");

  // Showing starts at the home folder; hidden folders are not offered.
  browser.show();
  EXPECT_EQ(browser.SelectedFolder().toStdString(), dir.path().string());
  auto *tree = browser.findChild<QTreeWidget *>("tvFolders");
  // Expanding the home item fills in its subfolders; ".hidden" must be left out of them.
  tree->topLevelItem(0)->setExpanded(true);
  QStringList shown;
  for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
    shown << tree->topLevelItem(0)->child(i)->text(0);
  EXPECT_TRUE(shown.contains("videos"));
  EXPECT_TRUE(shown.contains("music"));
  EXPECT_FALSE(shown.contains(".hidden"));

  const std::string summer = (dir / "videos" / "2024" / "summer").string();
  // Returns true only when the path is found, which means expanding videos and then 2024 down to
  // summer.
  ASSERT_TRUE(browser.SelectFolder(QString::fromStdString(summer)));
  EXPECT_EQ(browser.SelectedFolder().toStdString(), summer);

  // Read-only media: the message, an empty result, the browser stays open.
  browser.IsReadOnlyMedia = [](const QString &) { return true; };
  // A refused selection shows the information message, leaves Result empty and keeps the dialog
  // open.
  browser.AcceptSelection();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Icon, QMessageBox::Information);
  EXPECT_EQ(prompts.Messages[0].Caption, AppTitle());
  EXPECT_EQ(prompts.Messages[0].Text, "Output folder cannot be located in CD-ROM.Please select another folder.");
  EXPECT_TRUE(browser.Result().isEmpty());
  EXPECT_TRUE(browser.isVisible());

  browser.IsReadOnlyMedia = [](const QString &) { return false; };
  // With the check passing, Ok stores the selected folder as Result and accepts.
  browser.findChild<QPushButton *>("btnOk")->click();
  EXPECT_EQ(browser.Result().toStdString(), summer);
  EXPECT_FALSE(browser.isVisible());
  EXPECT_EQ(browser.result(), QDialog::Accepted);

  // Cancel: an empty result.
  browser.show();
  // Cancel empties Result even though the previous showing was accepted with a folder.
  browser.findChild<QPushButton *>("btnCancel")->click();
  EXPECT_TRUE(browser.Result().isEmpty());
  EXPECT_EQ(browser.result(), QDialog::Rejected);
}
