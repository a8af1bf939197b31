/*
 * Builds and runs the main window: a fixed-size frameless skinned window with menu and tool
 * buttons, the file list, the preview panel, an output format line whose picker opens upward, and
 * the output folder line. The constructor settles the services, falling back to its own opener,
 * prompts and notifier, creates the settings and the conversion component, and builds controls,
 * preview, menus and keys in that order, then creates the run over the shared file list. Commands
 * change that list and keep the buttons in step with its row count and the run state. An
 * application-wide event filter hides the picker on outside presses.
 */
#include "winMain.h"

#include "AppSettings.h"
#include "DesktopServices.h"
#include "GlobalUnit.h"
#include "MediaFiles.h"
#include "ProbeAdapters.h"
#include "WinAbout.h"
#include "WinCrop.h"
#include "WinFileInfo.h"
#include "WinPreference.h"
#include "WinProgress.h"
#include "WinSettings.h"
#include "WinTrim.h"
#include "WinWaterMark.h"
#include "component/FFmpegVCL.h"
#include "core/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "ui/DBusServices.h"
#include "ui/FileListView.h"
#include "ui/FormatPickerView.h"
#include "ui/ImageButton.h"
#include "ui/PreviewPanel.h"
#include "ui/QtServices.h"
#include "ui/Skin.h"
#include "ui/TitleBar.h"
#include "ui/VanticApplication.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// While a menu opened by a button is open, a press on that button only
// closes the menu: Qt hands the press that closes a popup on to the widget
// under it, and the button would open the menu again at once. Every other
// way of closing (an entry, Escape, a press elsewhere) leaves the next click
// on the button free to open the menu.
class TPressOnOpener : public QObject {
public:
  // With no opener there is no button to guard, so no filter is installed and the destructor
  // removes none.
  TPressOnOpener(QMenu *menu, QWidget *opener) : FMenu(menu), FOpener(opener) {
    if (FOpener)
      FMenu->installEventFilter(this);
  }
  ~TPressOnOpener() override {
    if (FOpener)
      FMenu->removeEventFilter(this);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == FMenu && event->type() == QEvent::MouseButtonPress) {
      const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
      // The press is on the opener: the attribute keeps Qt from replaying this closing press to
      // the button, so the menu does not reopen at once.
      if (FOpener->rect().contains(FOpener->mapFromGlobal(at)))
        FMenu->setAttribute(Qt::WA_NoMouseReplay);
    }
    // The press is never consumed; the menu still closes as it would anyway.
    return false;
  }

private:
  QMenu *FMenu;
  QWidget *FOpener;
};

// Q and S convert between std::string and QString, treating the std::string side as UTF-8, as
// QString's fromStdString and toStdString do.
QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

std::string S(const QString &s) {
  return s.toStdString();
}

// Buttons are never auto-default, so Return in the window does not press one. The accessible name
// drops the '&' mnemonic marks, so "Se&ttings" reads as "Settings".
QPushButton *MakeButton(const QString &caption, const QString &name, const QRect &geometry, QWidget *parent,
                        bool flat = false) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  b->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
  b->setFlat(flat);
  b->setAutoDefault(false);
  return b;
}

QLabel *MakeLabel(const QString &caption, const QString &name, const QRect &geometry, QWidget *parent) {
  auto *l = new QLabel(caption, parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}

} // namespace

TfrmMain::TfrmMain(TMainServices services, QWidget *parent) : QMainWindow(parent), FServices(services) {
  // A caller's opener is used as given; otherwise the window owns one. FOpener points at whichever
  // is in use, so the rest of the code never checks for null; prompts work the same way just
  // below.
  FOpener = services.Opener;
  if (!FOpener) {
    FOwnOpener = std::make_unique<TQtDesktopOpener>();
    FOpener = FOwnOpener.get();
  }
  FPrompts = services.Prompts;
  if (!FPrompts) {
    FOwnPrompts = std::make_unique<TQtPrompts>();
    FPrompts = FOwnPrompts.get();
  }

  // The process-wide object with the paths and product texts; the product
  // title becomes the application title.
  FGlobal = std::make_unique<TGlobalObject>();
  // From here on, exception reports and the program's own messages use the product title as their
  // caption.
  SetAppTitle(Q(FGlobal->ProductTitle()));
  FGlobal->OnWarning = [this](const std::string &caption, const std::string &text) {
    FPrompts->Message(this, QMessageBox::Warning, Q(caption), Q(text));
  };
  // The data folder and the format definition file beside it; a first run
  // gets a format choice whose name and code agree.
  if (!PrepareSettingsFiles(*FGlobal)) {
    // Nothing is shown yet because the window is not visible; FirstShow warns with this text once
    // the window is on screen.
    FSettingsProblem = QStringLiteral("Cannot prepare the settings folder ") + Q(TGlobalObject::GetSpecialFolder()) +
                       QStringLiteral(": the format definition file ") + QString::fromLatin1(FORMAT_FILE_NAME) +
                       QStringLiteral(" is missing there and was not found beside the program.");
    AppendLog(FSettingsProblem);
  }
  (void)TAppSettings(*FGlobal).SkinIndex();

  // Exceptions are routed to this window only when the application object is the program's own
  // class; a plain QApplication gets no handler.
  if (auto *app = qobject_cast<TVanticApplication *>(QCoreApplication::instance()))
    app->SetExceptionHandler([this](const TExceptionReport &report) {
      // While the window is hidden, for instance during start-up, the message box gets no parent.
      FPrompts->Message(isVisible() ? this : nullptr, report.Icon, AppTitle(), report.Text);
    });

  FComponent = std::make_unique<TFFmpegVCL>();
  FComponent->SetPreview(true);
  FComponent->SetPreviewBitmap(true);
  // The probe works through the component, which is why AddFileList clears the component's tasks
  // before and after each add.
  FProbe = MakeDurationProbe(*FComponent);
  FPlayer = std::make_unique<VUDOdadud>();

  // Frameless: TTitleBar and the two title buttons stand in for the window system's decorations.
  // The fixed 914 by 566 size is the frame for all the hard-coded geometries in BuildControls.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(Q(FGlobal->ProductTitle()));
  setAccessibleName(Q(FGlobal->ProductTitle()));
  setFixedSize(914, 566);
  // The order matters: BuildPreview needs the list view's selection model and the preview area,
  // WireKeys needs the menus and their buttons, and UpdateCommandStates needs the tool buttons.
  BuildControls();
  BuildPreview();
  BuildMenus();
  WireKeys();
  UpdateCommandStates();

  TRunServices run;
  run.Prompts = FPrompts;
  run.Opener = FOpener;
  run.Power = FServices.Power;
  run.Notifier = FServices.Notifier;
  // The run reads the folder line's text each time it calls this, so a folder chosen later with
  // Browse is used.
  run.OutputLineText = [this] { return S(edtOutputDir->text()); };
  // With no notifier given, the window creates and owns a D-Bus one for the run.
  if (!run.Notifier) {
    FOwnNotifier = std::make_unique<TDBusNotifier>();
    run.Notifier = FOwnNotifier.get();
  }
  // The run has the window as its Qt parent, but the destructor deletes it explicitly so that it
  // goes before the component.
  FRunner = new TProgressRun(*FGlobal, *FComponent, FList, std::move(run), this);
  connect(FRunner, &TProgressRun::StateChanged, this, &TfrmMain::RunStateChanged);
  // Sets up the idle state: the tool buttons follow the list's row count, and Stop, Pause and
  // Resume are disabled.
  RunStateChanged(false, false);
  // Centred on the desktop.
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() {
  // The handler captures this window, so it is cleared before the window goes.
  if (auto *app = qobject_cast<TVanticApplication *>(QCoreApplication::instance()))
    app->SetExceptionHandler(nullptr);
  // Removes the application-wide filter installed in BuildControls.
  if (qApp)
    qApp->removeEventFilter(this);
  // The preview lets go of the player before the player goes.
  delete FPlayerPanel.data();
  FPlayer.reset();
  // The run (stopped, its handlers detached) goes before the component, and
  // the component's workers end before the list they report to.
  delete FRunner;
  FRunner = nullptr;
  FComponent.reset();
}

// ---------------------------------------------------------------------------
// Building

void TfrmMain::BuildControls() {
  auto *central = new QWidget(this);
  central->setObjectName(QStringLiteral("pnlMain"));
  // The skin is painted by TfrmMain::paintEvent.
  central->setAttribute(Qt::WA_TranslucentBackground); // the window paints the skin
  setCentralWidget(central);
  QWidget *w = central;

  // Title bar.
  FTitleBar = new TTitleBar(w);
  // The band is 31 pixels high across the full 914-pixel width; the minimise and close buttons sit
  // at x 839 and 863 on it.
  FTitleBar->setGeometry(0, 0, 914, 31);
  lblTitle = MakeLabel(QString(), QStringLiteral("lblTitle"), QRect(56, 9, 263, 18), FTitleBar);
  lblTitle->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
  lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  imgbtnMinimize =
      new TImageButton(skin::TGlyph::Minimise, QStringLiteral("Minimise"), TImageButton::TLook::Title, FTitleBar);
  imgbtnMinimize->setObjectName(QStringLiteral("imgbtnMinimize"));
  imgbtnMinimize->setGeometry(839, 5, 24, 24);
  imgbtnClose =
      new TImageButton(skin::TGlyph::Close, QStringLiteral("Close"), TImageButton::TLook::TitleClose, FTitleBar);
  imgbtnClose->setObjectName(QStringLiteral("imgbtnClose"));
  imgbtnClose->setGeometry(863, 5, 24, 24);
  connect(imgbtnMinimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  // Closing goes through closeEvent, which asks for confirmation first.
  connect(imgbtnClose, &QAbstractButton::clicked, this, [this] { close(); });

  // Menu buttons.
  btnFile = MakeButton(QStringLiteral("File"), QStringLiteral("btnFile"), QRect(15, 33, 42, 23), w, true);
  btnEdit = MakeButton(QStringLiteral("Edit"), QStringLiteral("btnEdit"), QRect(57, 33, 43, 23), w, true);
  btnPreference =
      MakeButton(QStringLiteral("Preference"), QStringLiteral("btnPreference"), QRect(100, 33, 68, 23), w, true);
  btnHelp = MakeButton(QStringLiteral("Help"), QStringLiteral("btnHelp"), QRect(168, 33, 48, 23), w, true);
  btnWebsite = MakeButton(QStringLiteral("Website"), QStringLiteral("btnWebsite"), QRect(216, 33, 55, 23), w, true);
  connect(btnFile, &QPushButton::clicked, this, [this] { MenuButtonClicked(TMenuKind::File, btnFile); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { MenuButtonClicked(TMenuKind::Edit, btnEdit); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { MenuButtonClicked(TMenuKind::Help, btnHelp); });
  connect(btnPreference, &QPushButton::clicked, this, &TfrmMain::CmdPreference);
  connect(btnWebsite, &QPushButton::clicked, this, &TfrmMain::CmdWebsite);

  // Tool bar.
  struct TTool {
    TImageButton **Button;
    skin::TGlyph Glyph;
    const char *Name, *Object;
    int X;
  };
  // The six tools are 96 pixels wide and sit 96 pixels apart from x 15, so they touch: Add covers
  // 15 to 110 and Remove starts at 111.
  const TTool tools[] = {
      {&imgbtnAdd, skin::TGlyph::Add, "Add", "imgbtnAdd", 15},
      {&imgbtnRemove, skin::TGlyph::Remove, "Remove", "imgbtnRemove", 111},
      {&imgbtnClear, skin::TGlyph::Clear, "Clear", "imgbtnClear", 207},
      {&imgbtnSettings, skin::TGlyph::Settings, "Settings", "imgbtnSettings", 303},
      {&imgbtnEdit, skin::TGlyph::Edit, "Edit", "imgbtnEdit", 399},
      {&imgbtnStart, skin::TGlyph::Start, "Start", "imgbtnStart", 495},
  };
  // Each entry holds the address of a member pointer, so the loop stores the new button straight
  // into imgbtnAdd, imgbtnRemove and the rest.
  for (const TTool &t : tools) {
    *t.Button = new TImageButton(t.Glyph, QString::fromLatin1(t.Name), TImageButton::TLook::Tool, w);
    (*t.Button)->setObjectName(QString::fromLatin1(t.Object));
    (*t.Button)->setGeometry(t.X, 67, 96, 53);
  }
  connect(imgbtnAdd, &QAbstractButton::clicked, this, &TfrmMain::CmdAdd);
  connect(imgbtnRemove, &QAbstractButton::clicked, this, &TfrmMain::CmdRemove);
  connect(imgbtnClear, &QAbstractButton::clicked, this, &TfrmMain::CmdClear);
  connect(imgbtnSettings, &QAbstractButton::clicked, this, &TfrmMain::CmdSettings);
  // The Edit tool opens the Edit menu just under its picture instead of running a command.
  connect(imgbtnEdit, &QAbstractButton::clicked, this, [this] { MenuButtonClicked(TMenuKind::Edit, imgbtnEdit); });
  connect(imgbtnStart, &QAbstractButton::clicked, this, &TfrmMain::CmdStart);

  // File list.
  FListModel = new TFileListTableModel(FList, this);
  FListView = new TFileListView(FListModel, w);
  FListView->setObjectName(QStringLiteral("lvFiles"));
  FListView->setAccessibleName(QStringLiteral("Files"));
  FListView->setGeometry(21, 127, 479, 329);
  // A picture in the skin folder replaces the view's built-in empty-list picture only when the
  // file exists.
  const QString back = skin::SkinFile(QStringLiteral("lvBack.bmp"));
  if (!back.isEmpty())
    FListView->SetEmptyPicture(QPixmap(back));
  // When the list becomes empty, the preview is told to stop.
  FList.OnEmptied = [this] { emit StopPreviewRequested(); };
  // A model reset, which follows adds, removals and clears, refreshes the tool button states.
  connect(FListModel, &QAbstractItemModel::modelReset, this, &TfrmMain::UpdateCommandStates);
  connect(FListView, &TFileListView::RemoveRequested, this, &TfrmMain::CmdRemove);
  connect(FListView, &TFileListView::PathsDropped, this, &TfrmMain::AddPaths);
  // The Edit menu doubles as the list's context menu; its actions are enabled for the current
  // selection before it opens at the cursor.
  connect(FListView, &TFileListView::ContextMenuRequested, this, [this](const QPoint &at) {
    UpdateEditMenu();
    ShowMenu(FEditMenu, at);
  });
  // Playback on double-click only happens when the list model also has a selected row.
  connect(FListView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
    if (i.isValid() && FList.Selected() >= 0)
      emit RowActivated(i.row());
  });

  // The preview panel's place.
  FPreviewArea = new QWidget(w);
  FPreviewArea->setObjectName(QStringLiteral("pnlPreview"));
  FPreviewArea->setAccessibleName(QStringLiteral("Preview"));
  FPreviewArea->setGeometry(514, 134, 384, 324);

  // Output format line with its picker.
  lblOutputFormat =
      MakeLabel(QStringLiteral("Output Format:"), QStringLiteral("lblOutputFormat"), QRect(14, 485, 87, 22), w);
  lblOutputFormat->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edtFormat = new QLineEdit(w);
  edtFormat->setObjectName(QStringLiteral("edtFormat"));
  edtFormat->setAccessibleName(QStringLiteral("Output Format"));
  edtFormat->setGeometry(104, 485, 334, 22);
  edtFormat->setReadOnly(true);
  // An inner margin keeps the text off the border and clear of the arrow.
  edtFormat->setTextMargins(2, 0, 20, 0);
  // The line is read-only and acts as a button: a press on it is caught in eventFilter and never
  // reaches the line.
  edtFormat->setCursor(Qt::PointingHandCursor);
  lblOutputFormat->setBuddy(edtFormat);
  imgbtnArrow =
      new TImageButton(skin::TGlyph::PickerArrow, QStringLiteral("Choose format"), TImageButton::TLook::Small, w);
  imgbtnArrow->setObjectName(QStringLiteral("imgbtnArrow"));
  // The arrow, 16 pixels wide at x 420, lies inside the line's right end (104 + 334 = 438); the
  // line's 20-pixel right text margin keeps the text out from under it.
  imgbtnArrow->setGeometry(420, 487, 16, 18);
  imgbtnArrow->setFocusPolicy(Qt::NoFocus); // the line opens the picker from the keyboard
  // eventFilter leaves presses on the arrow alone, so the picker is still visible when this click
  // arrives, and the click can shut it instead of reopening it.
  connect(imgbtnArrow, &QAbstractButton::clicked, this, [this] {
    if (FPickerView->isVisible()) {
      HidePicker();
      return;
    }
    ShowPicker(false);
  });
  btnSettings = MakeButton(QStringLiteral("Settings"), QStringLiteral("btnSettings"), QRect(440, 485, 61, 23), w);
  // The open and closed categories are written to the settings file first, because
  // ReloadFormatChoice rebuilds the picker from that file after the dialog.
  connect(btnSettings, &QPushButton::clicked, this, [this] {
    TIniFile s = FGlobal->Settings();
    FPicker.SaveCollapsedStates(s);
    CmdSettings();
  });
  FPickerModel = new TFormatPickerModel(FPicker, this);
  FPickerView = new TFormatPickerView(FPickerModel, w);
  FPickerView->setObjectName(QStringLiteral("lstFormat"));
  FPickerView->setAccessibleName(QStringLiteral("Output formats"));
  // This geometry is only a starting point; PlacePicker sets the real size and place before each
  // show.
  FPickerView->setGeometry(104, 152, 334, 334);
  FPickerView->hide();
  connect(FPickerView, &TFormatPickerView::ToggleRequested, this, &TfrmMain::PickerToggle);
  connect(FPickerView, &TFormatPickerView::ChooseRequested, this, &TfrmMain::PickerChoose);
  connect(FPickerView, &TFormatPickerView::CloseRequested, this, &TfrmMain::HidePicker);
  // A press in the picker places it again, since the number of rows, and so its height, can
  // change.
  connect(FPickerView, &TFormatPickerView::Pressed, this, &TfrmMain::PlacePicker);

  // Output folder line.
  lblOutputDir =
      MakeLabel(QStringLiteral("Output Directory:"), QStringLiteral("lblOutputDir"), QRect(4, 521, 97, 20), w);
  lblOutputDir->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edtOutputDir = new QLineEdit(w);
  edtOutputDir->setObjectName(QStringLiteral("edtOutputDir"));
  edtOutputDir->setAccessibleName(QStringLiteral("Output Directory"));
  edtOutputDir->setGeometry(104, 521, 277, 20);
  // The folder is only changed through Browse, which checks and stores the choice.
  edtOutputDir->setReadOnly(true);
  lblOutputDir->setBuddy(edtOutputDir);
  btnBrowse = MakeButton(QStringLiteral("Browse"), QStringLiteral("btnBrowse"), QRect(384, 519, 52, 23), w);
  btnOpen = MakeButton(QStringLiteral("Open"), QStringLiteral("btnOpen"), QRect(440, 519, 61, 23), w);
  connect(btnBrowse, &QPushButton::clicked, this, &TfrmMain::CmdBrowse);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::CmdOpenFolder);

  // Lower Start.
  imgbtnStart2 = new TImageButton(skin::TGlyph::Start, QStringLiteral("Start"), TImageButton::TLook::Big, w);
  imgbtnStart2->setObjectName(QStringLiteral("imgbtnStart2"));
  imgbtnStart2->setGeometry(647, 486, 129, 61);
  connect(imgbtnStart2, &QAbstractButton::clicked, this, &TfrmMain::CmdStart);

  // Run buttons that are not shown; the conversion run's window drives them.
  btnStop = MakeButton(QStringLiteral("Stop"), QStringLiteral("btnStop"), QRect(184, 552, 50, 23), w);
  // Although hidden, these buttons are still enabled and disabled by RunStateChanged and CmdStop,
  // and the run's window presses them.
  btnPause = MakeButton(QStringLiteral("Pause"), QStringLiteral("btnPause"), QRect(240, 552, 50, 23), w);
  btnResume = MakeButton(QStringLiteral("Resume"), QStringLiteral("btnResume"), QRect(296, 552, 50, 23), w);
  for (QPushButton *b : {btnStop, btnPause, btnResume})
    b->hide();
  connect(btnStop, &QPushButton::clicked, this, &TfrmMain::CmdStop);
  connect(btnPause, &QPushButton::clicked, this, &TfrmMain::CmdPause);
  connect(btnResume, &QPushButton::clicked, this, &TfrmMain::CmdResume);

  // Tab order as the window reads: menus, tools, list, format, folder, Start.
  QWidget *order[] = {btnFile,     btnEdit,      btnPreference, btnHelp,        btnWebsite,
                      imgbtnAdd,   imgbtnRemove, imgbtnClear,   imgbtnSettings, imgbtnEdit,
                      imgbtnStart, FListView,    edtFormat,     btnSettings,    edtOutputDir,
                      btnBrowse,   btnOpen,      imgbtnStart2,  imgbtnMinimize, imgbtnClose};
  // Chains each widget to the next: 20 widgets give 19 setTabOrder calls, from the File button to
  // the close button.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  // Presses anywhere hide the picker; so does leaving the application.
  qApp->installEventFilter(this);
  // Switching to another application hides the picker, as a press outside it would.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
      HidePicker();
  });
}

void TfrmMain::BuildMenus() {
  FFileMenu = new QMenu(this);
  FFileMenu->setObjectName(QStringLiteral("mnuFile"));
  FFileMenu->setTitle(QStringLiteral("File"));
  FFileMenu->addAction(QStringLiteral("&Add"), this, &TfrmMain::CmdAdd);
  FFileMenu->addAction(QStringLiteral("&Remove"), this, &TfrmMain::CmdRemove);
  FFileMenu->addAction(QStringLiteral("&Clear"), this, &TfrmMain::CmdClear);
  FFileMenu->addAction(QStringLiteral("&Start"), this, &TfrmMain::CmdStart);
  FFileMenu->addSeparator();
  FFileMenu->addAction(QStringLiteral("Se&ttings"), this, &TfrmMain::CmdSettings);
  // Exit goes through close(), so it is confirmed in closeEvent like the title bar's close button.
  FFileMenu->addAction(QStringLiteral("&Exit"), this, [this] { close(); });

  FEditMenu = new QMenu(this);
  FEditMenu->setObjectName(QStringLiteral("mnuEdit"));
  FEditMenu->setTitle(QStringLiteral("Edit"));
  // The Edit actions are kept as members so UpdateEditMenu can enable them by selection.
  FEditCrop = FEditMenu->addAction(QStringLiteral("&Crop"), this, &TfrmMain::CmdCrop);
  FEditTrim = FEditMenu->addAction(QStringLiteral("&Trim"), this, &TfrmMain::CmdTrim);
  // "&&" shows a single '&' in the entry's text.
  FEditWatermark = FEditMenu->addAction(QStringLiteral("&Video Effect && Water Mark"), this, &TfrmMain::CmdWatermark);
  FEditMenu->addSeparator();
  FEditAdd = FEditMenu->addAction(QStringLiteral("&Add"), this, &TfrmMain::CmdAdd);
  FEditRemove = FEditMenu->addAction(QStringLiteral("&Remove"), this, &TfrmMain::CmdRemove);
  // "C&lear": the Edit menu's "&Crop" has the C.
  FEditClear = FEditMenu->addAction(QStringLiteral("C&lear"), this, &TfrmMain::CmdClear);
  FEditStart = FEditMenu->addAction(QStringLiteral("&Start"), this, &TfrmMain::CmdStart);
  FEditMenu->addSeparator();
  FEditInformation = FEditMenu->addAction(QStringLiteral("Video &Information"), this, &TfrmMain::CmdVideoInformation);
  // The states are refreshed on every opening, whichever way the menu opens.
  connect(FEditMenu, &QMenu::aboutToShow, this, &TfrmMain::UpdateEditMenu);

  FHelpMenu = new QMenu(this);
  FHelpMenu->setObjectName(QStringLiteral("mnuHelp"));
  FHelpMenu->setTitle(QStringLiteral("Help"));
  FHelpMenu->addAction(QStringLiteral("&Help"), this, &TfrmMain::CmdHelp);
  FHelpMenu->addSeparator();
  FHelpMenu->addAction(QStringLiteral("&Support and Contact"), this, &TfrmMain::CmdSupport);
  FHelpMenu->addAction(QStringLiteral("&About"), this, &TfrmMain::CmdAbout);
}

void TfrmMain::WireKeys() {
  // The menus from the keyboard, under their buttons.
  auto menuKey = [this](const QKeySequence &key, QMenu *menu, QWidget *button) {
    // Each shortcut opens its menu under its button and passes the button along, so a press on
    // that button closes the menu instead of reopening it.
    auto *s = new QShortcut(key, this);
    connect(s, &QShortcut::activated, this, [this, menu, button] {
      if (menu == FEditMenu)
        UpdateEditMenu();
      ShowMenu(menu, button->mapToGlobal(QPoint(0, button->height())), button);
    });
  };
  menuKey(QKeySequence(Qt::ALT | Qt::Key_F), FFileMenu, btnFile);
  menuKey(QKeySequence(Qt::ALT | Qt::Key_E), FEditMenu, btnEdit);
  menuKey(QKeySequence(Qt::ALT | Qt::Key_H), FHelpMenu, btnHelp);
  // The platform's standard Open key (Ctrl+O on most desktops) adds files.
  auto *add = new QShortcut(QKeySequence::Open, this);
  connect(add, &QShortcut::activated, this, &TfrmMain::CmdAdd);
}

// ---------------------------------------------------------------------------
// Showing and closing

void TfrmMain::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // showEvent also fires when the window comes back from being minimised, so FShown keeps
  // FirstShow to a single run.
  if (!FShown) {
    FShown = true;
    FirstShow();
  }
}

void TfrmMain::FirstShow() {
  TAppSettings settings(*FGlobal);
  (void)settings.OutPutFormat(); // read into a box without items
  // Output and snapshot folder: a folder that cannot be written gives way to
  // the default folder.
  edtOutputDir->setText(Q(FGlobal->ResolveFolderSetting(skey::OutputDir)));
  // The snapshot folder is only resolved here; this window does not show it.
  FGlobal->ResolveFolderSetting(skey::SnapOutputDir);
  FListView->SyncFromModel();
  // The version text is set before the title label reads it; the label shows the product title
  // followed by the version.
  FGlobal->SetVersionText(TGlobalObject::GetVersionText());
  lblTitle->setText(Q(FGlobal->ProductTitle() + FGlobal->VersionText()));
  // Loads the picker and the format line from the settings now that the settings files are
  // prepared.
  ReloadFormatChoice();
  if (!FSettingsProblem.isEmpty())
    QTimer::singleShot(0, this, [this] { Warn(FSettingsProblem); });
}

void TfrmMain::closeEvent(QCloseEvent *event) {
  // Any answer but Yes keeps the window open and skips all the shutdown steps below.
  if (FPrompts->Message(this, QMessageBox::Question, QStringLiteral("Warning"),
                        QStringLiteral("Do you really want to exit?"),
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  HidePicker();
  TIniFile s = FGlobal->Settings();
  // The picker's open categories are saved, so the next start restores them.
  FPicker.SaveCollapsedStates(s);
  // Stop the run first (waiting), then detach the handlers: swapping a
  // handler under a running worker would race with it.
  FComponent->Stop(true);
  FComponent->SetOnCustomHook(nullptr);
  FComponent->SetOnProgress(nullptr);
  FComponent->SetOnTerminate(nullptr);
  // The preview stops, and Closed is sent only after the close is accepted.
  emit StopPreviewRequested();
  event->accept();
  emit Closed();
}

void TfrmMain::paintEvent(QPaintEvent *) {
  if (!FLibrariesTried) {
    // The media libraries load right after the first frame is on screen,
    // so that the window shows without waiting for them; a failure is only
    // logged (Add and Play try again).
    FLibrariesTried = true;
    // The zero-length timer defers the load until after this first paint.
    QTimer::singleShot(0, this, [this] { LoadMediaLibraries(false); });
  }
  QPainter p(this);
  skin::PaintMainBackground(p, rect());
  skin::PaintPanelFrame(p, QRectF(FListView->geometry()));
  skin::PaintPanelFrame(p, QRectF(FPreviewArea->geometry()));
  if (!FPreviewPanel) {
    // The preview panel's place: its video area, dark until a panel comes.
    p.fillRect(QRect(FPreviewArea->x() + 2, FPreviewArea->y(), 370, 240), QColor(0x10, 0x18, 0x24));
    // The word "Preview" is centred on a dark 370 by 240 rectangle at the preview area's top, the
    // same rectangle that is filled just above.
    p.setPen(QColor(0x5A, 0x6E, 0x8E));
    p.drawText(QRect(FPreviewArea->x() + 2, FPreviewArea->y(), 370, 240), Qt::AlignCenter, QStringLiteral("Preview"));
  }
}

// ---------------------------------------------------------------------------
// Services

void TfrmMain::AppendLog(const QString &line) {
  // Lines go only into the in-memory log FLog; this window never shows them.
  FLog << line;
}

void TfrmMain::Warn(const QString &text) {
  FPrompts->Message(this, QMessageBox::Warning, QStringLiteral("Warning"), text);
}

void TfrmMain::SetPreviewPanel(QWidget *panel) {
  // A replaced panel is deleted later rather than at once, so events already queued for it can
  // finish; passing the current panel again keeps it.
  if (FPreviewPanel && FPreviewPanel != panel)
    FPreviewPanel->deleteLater();
  FPreviewPanel = panel;
  if (panel) {
    panel->setParent(FPreviewArea);
    // The panel fills the whole preview area and covers the painted placeholder; update() repaints
    // the window so the placeholder goes.
    panel->setGeometry(FPreviewArea->rect());
    panel->show();
  }
  update();
}

// The media libraries from "LibAV" beside the program, through the player:
// its set holds the converter's, so one load serves playing, adding and
// converting. When the player's set cannot load (no SDL), the converter's
// alone still serves adding and converting. Failures go to the hidden log.
bool TfrmMain::LoadMediaLibraries(bool forPlaying, QString *reason) {
  // Loading is skipped when the needed set is already in: the player's set for playing, the
  // converter's set otherwise.
  if (FFLoader().LibsLoaded(forPlaying ? PLAYER_LIBS : CONVERTER_LIBS))
    return true;
  // Without a LoadLibraries service nothing is loaded: adding and converting are reported as
  // ready, playing as not, and reason stays untouched.
  if (!FServices.LoadLibraries)
    return !forPlaying;
  const std::string folder = TGlobalObject::MediaLibraryFolder();
  if (FPlayer->LoadAVLib(folder))
    return true;
  QString why = Q(FPlayer->LastErrMsg());
  AppendLog(why);
  // For adding and converting, the converter's set alone is tried next; if that fails too, reason
  // holds the converter's message, not the player's.
  if (!forPlaying) {
    if (FComponent->LoadAVLib(folder))
      return true;
    why = Q(FComponent->LastErrMsg());
    AppendLog(why);
  }
  if (reason)
    *reason = why;
  return false;
}

bool TfrmMain::EnsureLibraries() {
  QString reason;
  if (LoadMediaLibraries(false, &reason))
    return true;
  Warn(QStringLiteral("Cannot load the media libraries: ") + reason);
  return false;
}

TPreviewPanel *TfrmMain::Preview() const {
  return FPlayerPanel;
}

void TfrmMain::BuildPreview() {
  // The panel works on the same player, file list, prompts and opener as this window; the host
  // callbacks let it load libraries, log, add files and move the list's selection.
  auto *panel = new TPreviewPanel(*FPlayer, *FGlobal, FList, *FPrompts, *FOpener);
  TPreviewPanel::THost host;
  // Unlike EnsureLibraries, this asks for the player's set, since the panel plays.
  host.LoadLibraries = [this] {
    QString reason;
    if (LoadMediaLibraries(true, &reason))
      return true;
    Warn(QStringLiteral("Cannot load the media libraries: ") + reason);
    return false;
  };
  host.Log = [this](const QString &line) { AppendLog(line); };
  host.AddFiles = [this] { CmdAdd(); };
  host.SelectionMoved = [this] { FListView->SyncFromModel(); };
  panel->SetHost(std::move(host));
  SetPreviewPanel(panel);
  // The typed pointer is kept apart from FPreviewPanel for Preview() and ReloadAudioSettings, and
  // the destructor deletes the panel through it.
  FPlayerPanel = panel;
  connect(this, &TfrmMain::StopPreviewRequested, panel, &TPreviewPanel::Stop);
  connect(this, &TfrmMain::RowActivated, panel, &TPreviewPanel::PlaySelected);
  connect(this, &TfrmMain::FilesAdded, panel, &TPreviewPanel::FilesAdded);
  // The panel's neighbours are refreshed after every selection change and every model reset.
  connect(FListView->selectionModel(), &QItemSelectionModel::selectionChanged, panel, &TPreviewPanel::UpdateNeighbours);
  connect(FListModel, &QAbstractItemModel::modelReset, panel, &TPreviewPanel::UpdateNeighbours);
}

// ---------------------------------------------------------------------------
// Commands

void TfrmMain::UpdateCommandStates() {
  // Remove, Clear and both Start buttons need at least one row; Add is left alone here and follows
  // only the run state.
  const bool rows = FList.Count() > 0;
  imgbtnRemove->setEnabled(rows);
  imgbtnClear->setEnabled(rows);
  imgbtnStart->setEnabled(rows);
  imgbtnStart2->setEnabled(rows);
}

void TfrmMain::UpdateEditMenu() {
  // Every entry except Add needs a selected row in a non-empty list.
  const bool row = FList.Count() > 0 && FList.Selected() >= 0;
  for (QAction *a : {FEditCrop, FEditTrim, FEditWatermark, FEditInformation, FEditRemove, FEditClear, FEditStart})
    a->setEnabled(row);
  FEditAdd->setEnabled(true);
}

void TfrmMain::ShowMenu(QMenu *menu, const QPoint &globalPos, QWidget *button) {
  // The menu is modal: exec blocks until it closes, so the guard on the stack lives exactly as
  // long as the menu is open.
  HidePicker();
  TPressOnOpener closer(menu, button);
  menu->exec(globalPos);
}

void TfrmMain::MenuButtonClicked(TMenuKind kind, QWidget *button) {
  QMenu *menu = kind == TMenuKind::File ? FFileMenu : kind == TMenuKind::Edit ? FEditMenu : FHelpMenu;
  // The Edit tool's menu opens 4 pixels in and 5 pixels above the tool's bottom edge; the other
  // buttons open theirs at their bottom-left corner.
  const QPoint at = button == imgbtnEdit ? button->mapToGlobal(QPoint(4, button->height() - 5))
                                         : button->mapToGlobal(QPoint(0, button->height()));
  ShowMenu(menu, at, button);
}

void TfrmMain::CmdAdd() {
  // The libraries are loaded before the dialog opens, so the chosen files can be probed.
  if (!EnsureLibraries())
    return;
  // An empty list means the dialog was cancelled.
  const QStringList files = FPrompts->ChooseFiles(this, Q(QtFileDialogFilter(ADD_FILES_FILTER)));
  if (files.isEmpty())
    return;
  std::vector<std::string> paths;
  for (const QString &f : files)
    paths.push_back(S(f));
  AddFileList(paths);
}

void TfrmMain::AddPaths(const QStringList &paths) {
  std::vector<std::string> given;
  // Dropped paths are made absolute against the current folder and cleaned, so "clips/../a.mp4"
  // from /home/u becomes "/home/u/a.mp4".
  for (const QString &p : paths)
    given.push_back(S(QDir::cleanPath(QDir::current().absoluteFilePath(p))));
  const std::vector<std::string> files = ExpandMediaPaths(given);
  if (files.empty())
    return;
  // The libraries are loaded only when the expansion found media files.
  if (!EnsureLibraries())
    return;
  AddFileList(files);
}

void TfrmMain::AddFileList(const std::vector<std::string> &paths) {
  // The component's tasks serve only to probe the files.
  FComponent->ClearTasks();
  const TFileListModel::TAddResult result = FList.AddFiles(*FGlobal, paths, FProbe);
  FComponent->ClearTasks();
  UpdateCommandStates();
  if (!result.Skipped.empty()) {
    // Refusals are reported once, together.
    QString text = QStringLiteral("These files could not be added:");
    // At most ten names are listed; with 13 refused files, ten names follow, then "... and 3
    // more".
    const size_t shown = std::min<size_t>(result.Skipped.size(), 10);
    for (size_t i = 0; i < shown; ++i)
      text += QStringLiteral("\n") + Q(result.Skipped[i]);
    if (result.Skipped.size() > shown)
      text += QStringLiteral("\n... and %1 more").arg(result.Skipped.size() - shown);
    Warn(text);
  }
  // Focus moves to the list, and FilesAdded is sent, only when at least one row was added.
  if (result.Added > 0) {
    FListView->setFocus();
    emit FilesAdded();
  }
}

void TfrmMain::CmdRemove() {
  if (FList.Selected() < 0)
    return;
  // The preview stops before the selected row leaves the list.
  emit StopPreviewRequested();
  FList.RemoveSelected();
  UpdateCommandStates();
}

void TfrmMain::CmdClear() {
  if (FList.Count() == 0)
    return;
  emit StopPreviewRequested();
  // The component's tasks are cleared before the list rows they may refer to are removed.
  FComponent->ClearTasks();
  FList.Clear();
  UpdateCommandStates();
}

void TfrmMain::CmdStart() {
  bool ticked = false;
  // Nothing starts unless at least one row is ticked.
  for (const auto &row : FList.Rows())
    ticked = ticked || row.Checked;
  if (!ticked)
    return;
  emit StopPreviewRequested();
  // StartRequested is sent before the libraries are checked, so it goes out even when loading then
  // fails and the run does not start.
  emit StartRequested();
  if (EnsureLibraries())
    FRunner->Start();
}

void TfrmMain::RunStateChanged(bool running, bool paused) {
  // Add follows only the run state; the other tool buttons are disabled while running and, after
  // the run, enabled again by the row count.
  imgbtnAdd->setEnabled(!running);
  if (running) {
    for (QWidget *w : {static_cast<QWidget *>(imgbtnRemove), static_cast<QWidget *>(imgbtnClear),
                       static_cast<QWidget *>(imgbtnStart), static_cast<QWidget *>(imgbtnStart2)})
      w->setEnabled(false);
  } else {
    UpdateCommandStates();
  }
  btnStop->setEnabled(running);
  // Pause and Resume are never enabled together: while running, paused enables only Resume and not
  // paused enables only Pause.
  btnPause->setEnabled(running && !paused);
  btnResume->setEnabled(running && paused);
}

void TfrmMain::CmdStop() {
  // Add is enabled at once; the other tools and Pause and Resume stay disabled until the next
  // RunStateChanged sets them again.
  imgbtnAdd->setEnabled(true);
  for (QWidget *w :
       {static_cast<QWidget *>(imgbtnRemove), static_cast<QWidget *>(imgbtnClear), static_cast<QWidget *>(imgbtnStart),
        static_cast<QWidget *>(imgbtnStart2), static_cast<QWidget *>(btnPause), static_cast<QWidget *>(btnResume)})
    w->setEnabled(false);
  FRunner->Stop();
}

void TfrmMain::CmdPause() {
  FRunner->Pause();
}

void TfrmMain::CmdResume() {
  FRunner->Resume();
}

void TfrmMain::CmdSettings() {
  HidePicker();
  // The dialog is created on first use and reused after that.
  if (!FSettings)
    FSettings = new TfrmSettings(*FGlobal, this);
  FSettings->exec();
  // The dialog has its own picker: the choice and the open categories come
  // back from the settings file.
  ReloadFormatChoice();
}

void TfrmMain::CmdCrop() {
  // The preview stops even when the list is empty and no dialog opens.
  emit StopPreviewRequested();
  HidePicker();
  if (FList.Count() == 0)
    return;
  // With no selection, the first row is selected and the view synced, so the dialog gets row 0 and
  // not -1.
  if (FList.Selected() < 0) {
    FList.Select(0);
    FListView->SyncFromModel();
    FListView->setFocus();
  }
  // A new dialog for every use; the one before goes now.
  delete FCrop;
  FCrop = new TfrmCrop(*FGlobal, FList, FList.Selected(), this);
  FCrop->exec();
  // The crop dialog has its own volume bar and mute button.
  if (FPlayerPanel)
    FPlayerPanel->ReloadAudioSettings();
}

void TfrmMain::CmdTrim() {
  if (FList.Count() == 0)
    return;
  HidePicker();
  emit StopPreviewRequested();
  // The trim dialog is created once and reused; its dialog reads the list when it opens.
  if (!FTrim)
    FTrim = new TfrmTrim(FList, *FGlobal, TGlobalObject::MediaLibraryFolder(), this);
  FTrim->exec();
}

void TfrmMain::CmdWatermark() {
  HidePicker();
  emit StopPreviewRequested();
  delete FWaterMark; // a new dialog each time, with its own player
  FWaterMark = new TfrmWaterMark(*FGlobal, FList, *FPrompts, *FOpener, this);
  FWaterMark->exec();
}

void TfrmMain::CmdVideoInformation() {
  HidePicker();
  // The information dialog is created once; each use gives it the selected row's caption, or an
  // empty string when no valid row is selected.
  if (!FFileInfo)
    FFileInfo = new TfrmFileInfo({}, this);
  const int row = FList.Selected();
  FFileInfo->SetSourceFile(row >= 0 && row < FList.Count() ? FList.Row(row).Caption : std::string());
  FFileInfo->exec();
}

void TfrmMain::CmdPreference() {
  HidePicker();
  if (!FPreference)
    FPreference = new TfrmPreference(*FGlobal, *FPrompts, *FOpener, this);
  FPreference->exec();
}

void TfrmMain::CmdHelp() {
  FOpener->OpenAddress(FGlobal->HelpAddress());
}

void TfrmMain::CmdSupport() {
  FOpener->OpenAddress(SUPPORT_ADDRESS);
}

void TfrmMain::CmdWebsite() {
  FOpener->OpenAddress(FGlobal->WebSiteAddress());
}

void TfrmMain::CmdAbout() {
  if (!FAbout)
    FAbout = new TfrmAbout(*FGlobal, *FOpener, this);
  // FAbout holds the dialog as a base-class pointer, so it is cast back to reach TfrmAbout's exec.
  static_cast<TfrmAbout *>(FAbout.data())->exec();
}

void TfrmMain::CmdBrowse() {
  // The chosen folder may be empty when the dialog is cancelled; ChooseFolderSetting gets it
  // together with the current line text.
  const QString chosen = FPrompts->ChooseFolder(this);
  TAppSettings settings(*FGlobal);
  const TFolderChoice c = ChooseFolderSetting(settings, skey::OutputDir, S(chosen), S(edtOutputDir->text()));
  // Any warning is shown whether or not the choice was stored.
  if (!c.Warning.empty())
    Warn(Q(c.Warning));
  // Only a stored choice changes the line and recomputes the list's destinations.
  if (c.Stored) {
    edtOutputDir->setText(Q(c.Folder));
    FList.RefreshDestinations(*FGlobal);
  }
}

void TfrmMain::CmdOpenFolder() {
  OpenOutputFolder(*FGlobal, S(edtOutputDir->text()), *FOpener);
}

// ---------------------------------------------------------------------------
// Format picker

void TfrmMain::ReloadFormatChoice() {
  // The picker is rebuilt from the settings file, and the view is hidden because its rows have
  // changed under it.
  FPicker.Build(FGlobal->Settings());
  FPickerModel->Refresh();
  FPickerView->hide();
  // The line shows the stored name (its default before any choice).
  edtFormat->setText(Q(TAppSettings(*FGlobal).FormatName()));
  edtFormat->setCursorPosition(0);
  // The picker's selection follows the name shown in the line.
  FPicker.SelectByName(S(edtFormat->text()));
  FPickerView->SyncFromModel();
  FList.RefreshDestinations(*FGlobal);
}

void TfrmMain::PlacePicker() {
  // Opening upwards: its bottom on the format line's top.
  const int height = TFormatPicker::ClickHeight(FPickerModel->rowCount());
  // Example: if ClickHeight returns 200 for the current row count, the picker spans y 285 to 485,
  // matching the line's width and ending on the line's top at 485.
  FPickerView->setGeometry(edtFormat->x(), edtFormat->y() - height, edtFormat->width(), height);
}

void TfrmMain::ShowPicker(bool moveCursor) {
  // The stored name is read again on every opening, so the line and the selection match the
  // settings even after another dialog changed them.
  const std::string name = TAppSettings(*FGlobal).FormatName();
  edtFormat->setText(Q(name));
  edtFormat->setCursorPosition(0);
  FPicker.SelectByName(name);
  FPickerView->SyncFromModel();
  PlacePicker();
  FPickerView->show();
  FPickerView->raise();
  FPickerView->setFocus();
  const int row = FPicker.SelectedRow();
  // Only a mouse click on the line asks for this. The pointer jumps to the centre of the selected
  // row; a row with no valid visual rectangle leaves the pointer where it is.
  if (moveCursor && row >= 0) {
    const QRect r = FPickerView->visualRect(FPickerModel->index(row));
    if (r.isValid())
      QCursor::setPos(FPickerView->viewport()->mapToGlobal(r.center()));
  }
}

void TfrmMain::TogglePicker() {
  if (FPickerView->isVisible())
    HidePicker();
  else
    ShowPicker(false);
}

void TfrmMain::HidePicker() {
  // Does nothing unless the picker exists and is shown, so closeEvent, menus and commands call it
  // without checking.
  if (!FPickerView || !FPickerView->isVisible())
    return;
  const bool hadFocus = FPickerView->hasFocus();
  FPickerView->hide();
  // Focus goes back to the line only if the picker had it, so a press elsewhere that hides the
  // picker does not pull focus away from its target.
  if (hadFocus)
    edtFormat->setFocus();
}

void TfrmMain::PickerToggle(int row) {
  FPicker.Toggle(row);
  // After the model refresh, the toggled header is made current again and the view is placed
  // again, since expanding or collapsing changes the row count and so the height.
  FPickerModel->Refresh();
  // The toggled header stays the current row.
  FPickerView->selectionModel()->setCurrentIndex(FPickerModel->index(row), QItemSelectionModel::ClearAndSelect);
  FPicker.SetSelectedRow(row);
  PlacePicker();
}

void TfrmMain::PickerChoose(int row) {
  TIniFile s = FGlobal->Settings();
  // When Choose does not take the row, nothing changes and the picker stays open.
  if (!FPicker.Choose(row, s))
    return;
  edtFormat->setText(Q(FPicker.CurrentName()));
  edtFormat->setCursorPosition(0);
  HidePicker();
  edtFormat->setFocus();
  FList.RefreshDestinations(*FGlobal);
}

// Installed on the application, so this sees events for every object in the program, not only this
// window's.
bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    auto *w = qobject_cast<QWidget *>(watched);
    const bool left = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    if (w == edtFormat && left) {
      // A click on the line opens the picker (and points at its row), or
      // hides it when shown.
      if (FPickerView->isVisible())
        HidePicker();
      else
        ShowPicker(true);
      // The press is consumed, so the read-only line never receives it.
      return true;
    }
    // A press anywhere but on the picker, its arrow or its line hides it.
    if (w && left && FPickerView && FPickerView->isVisible() && w != FPickerView && !FPickerView->isAncestorOf(w) &&
        w != imgbtnArrow)
      HidePicker();
    // Presses are never consumed here; after any hiding they go on to their widget.
    break;
  }
  case QEvent::MouseButtonDblClick:
    // Qt delivers a double-click as press, release, double-click: the first press has already
    // toggled the picker, and this event toggles it once more.
    if (watched == edtFormat) {
      TogglePicker();
      return true;
    }
    break;
  case QEvent::KeyPress:
    if (watched == edtFormat) {
      const int key = static_cast<QKeyEvent *>(event)->key();
      // Return, Enter, F4 and Alt+Down open or shut the picker from the keyboard; Escape only
      // hides it, and when the picker is hidden Escape passes on to the window.
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F4 ||
          (key == Qt::Key_Down && (static_cast<QKeyEvent *>(event)->modifiers() & Qt::AltModifier))) {
        TogglePicker();
        return true;
      }
      if (key == Qt::Key_Escape && FPickerView->isVisible()) {
        HidePicker();
        return true;
      }
    }
    break;
  default:
    break;
  }
  // Anything not consumed above continues to its target.
  return QMainWindow::eventFilter(watched, event);
}
