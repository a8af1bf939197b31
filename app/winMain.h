#pragma once
// TfrmMain: the application's main window. A fixed-size skinned window
// (914 x 566 logical pixels) with its own title bar, the menu buttons, the
// tool bar, the file list, the place of the preview panel, the output format
// line with its upward-opening picker, the output folder line, and the Start
// button. It owns the process-wide TGlobalObject, the conversion component
// and the file list, opens the other windows, and shows exceptions that
// reach the event loop (see TVanticApplication).
//
// The window only shows and forwards: the rules live in the core models
// (TFileListModel, TFormatPicker, TAppSettings). The format settings
// dialog, Preferences, the file information window and the About window
// are opened here; windows still to come are reached through signals (the
// editing dialogs, the conversion run) and the preview panel is put in its
// place with SetPreviewPanel.
//
// Threads: window thread only. Engine events reach it through MainThread's
// queue, which the Qt event loop drains.

#include "FileList.h"
#include "FormatCatalogue.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TDesktopNotifier;
class TDesktopOpener;
class TFFmpegVCL;
class TFileListTableModel;
class TFileListView;
class TFormatPickerModel;
class TFormatPickerView;
class TGlobalObject;
class TImageButton;
class TPowerControl;
class TProgressRun;
class TTitleBar;
class TUiPrompts;
class TfrmFileInfo;
class TfrmPreference;
class TfrmSettings;
class TfrmTrim;
class TfrmWaterMark;
class TPreviewPanel;
class VUDOdadud;

// Where the window asks the desktop and the user; null members get the Qt
// implementations.
struct TMainServices {
  TDesktopOpener *Opener = nullptr;
  TUiPrompts *Prompts = nullptr;
  // Load the media libraries as the window comes up (tests that probe with
  // a stand-in leave them alone).
  bool LoadLibraries = true;
  // Switching the computer off after a run: only the program hands over the
  // real one; without it the window refuses to shut down.
  TPowerControl *Power = nullptr;
  // The end-of-run notification (null: the desktop's, over D-Bus).
  TDesktopNotifier *Notifier = nullptr;
};

// The support page Help > Support and Contact opens.
inline constexpr const char *SUPPORT_ADDRESS = "https://vantic.example.org/support";

class TfrmMain : public QMainWindow {
  Q_OBJECT
public:
  explicit TfrmMain(TMainServices services = {}, QWidget *parent = nullptr);
  ~TfrmMain() override;

  TGlobalObject &Global() { return *FGlobal; }
  TFFmpegVCL &Component() { return *FComponent; }
  TFileListModel &FileList() { return FList; }
  TFormatPicker &Picker() { return FPicker; }
  QMenu *FileMenu() const { return FFileMenu; }
  QMenu *EditMenu() const { return FEditMenu; }
  QMenu *HelpMenu() const { return FHelpMenu; }
  TFormatPickerView *PickerView() const { return FPickerView; }
  TFileListView *ListView() const { return FListView; }
  // The conversion run of the Start command, with its progress window.
  TProgressRun *Runner() const { return FRunner; }

  // The list's probe (by default the conversion component's).
  void SetDurationProbe(TDurationProbe probe) { FProbe = std::move(probe); }

  // Puts the preview panel (video, player buttons, position and volume bars)
  // in its place: the area from (514, 134) to (898, 458) of the window. The
  // window keeps the panel.
  void SetPreviewPanel(QWidget *panel);
  QWidget *PreviewArea() const { return FPreviewArea; }
  // The player the preview panel drives, and the panel.
  VUDOdadud &Player() { return *FPlayer; }
  TPreviewPanel *Preview() const;

  // The hidden log of library loading and the player's file facts.
  const QStringList &HiddenLog() const { return FLog; }
  void AppendLog(const QString &line);

  // The menus the menu buttons open.
  enum class TMenuKind { File, Edit, Help };

public slots:
  // Commands (every menu entry and button of the same name).
  void CmdAdd();
  void CmdRemove();
  void CmdClear();
  void CmdStart();
  void CmdSettings();
  void CmdCrop();
  void CmdTrim();
  void CmdWatermark();
  void CmdVideoInformation();
  void CmdPreference();
  void CmdHelp();
  void CmdSupport();
  void CmdWebsite();
  void CmdAbout();
  void CmdBrowse();
  void CmdOpenFolder();
  // The run's hidden Stop, Pause and Resume buttons.
  void CmdStop();
  void CmdPause();
  void CmdResume();
  // Files and folders from the command line or a drop: folders give the
  // media files inside them; refused files are reported once.
  void AddPaths(const QStringList &paths);
  // Opens the picker, or hides it when it is shown.
  void TogglePicker();
  void HidePicker();
  // The format choice changed elsewhere (the format settings dialog): the
  // picker and its line are built again from the settings file.
  void ReloadFormatChoice();
  // Opens a menu below its button; a press on the button while its menu is
  // open only closes the menu.
  void MenuButtonClicked(TMenuKind kind, QWidget *button);

signals:
  // Windows other units provide.
  void CropRequested();
  void WatermarkRequested();
  // Start with at least one ticked row (the conversion run's window takes it).
  void StartRequested();
  // The preview must stop (editing, Remove, Clear, Start, an emptied list,
  // closing).
  void StopPreviewRequested();
  // A row was double-clicked (play it).
  void RowActivated(int row);
  // Rows were added.
  void FilesAdded();
  // The window agreed to close.
  void Closed();

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void BuildControls();
  void BuildMenus();
  void WireKeys();
  void FirstShow();
  bool EnsureLibraries();
  bool LoadMediaLibraries(bool forPlaying, QString *reason = nullptr);
  void BuildPreview();
  void AddFileList(const std::vector<std::string> &paths);
  void UpdateCommandStates();
  void RunStateChanged(bool running, bool paused);
  void UpdateEditMenu();
  void PlacePicker();
  void ShowPicker(bool moveCursor);
  void PickerToggle(int row);
  void PickerChoose(int row);
  // Opens a menu at a screen point; button: the control that opened it.
  void ShowMenu(QMenu *menu, const QPoint &globalPos, QWidget *button = nullptr);
  void Warn(const QString &text);

  TMainServices FServices;
  std::unique_ptr<TDesktopOpener> FOwnOpener;
  std::unique_ptr<TUiPrompts> FOwnPrompts;
  std::unique_ptr<TDesktopNotifier> FOwnNotifier;
  TProgressRun *FRunner = nullptr;
  TDesktopOpener *FOpener = nullptr;
  TUiPrompts *FPrompts = nullptr;

  std::unique_ptr<TGlobalObject> FGlobal;
  std::unique_ptr<TFFmpegVCL> FComponent;
  TFileListModel FList;
  TFormatPicker FPicker;
  TDurationProbe FProbe;
  QStringList FLog;
  QString FSettingsProblem; // shown once the window is up
  bool FShown = false;
  bool FLibrariesTried = false;

  // Controls, named as their units call them.
  TTitleBar *FTitleBar = nullptr;
  QLabel *lblTitle = nullptr;
  TImageButton *imgbtnMinimize = nullptr;
  TImageButton *imgbtnClose = nullptr;
  QPushButton *btnFile = nullptr;
  QPushButton *btnEdit = nullptr;
  QPushButton *btnPreference = nullptr;
  QPushButton *btnHelp = nullptr;
  QPushButton *btnWebsite = nullptr;
  TImageButton *imgbtnAdd = nullptr;
  TImageButton *imgbtnRemove = nullptr;
  TImageButton *imgbtnClear = nullptr;
  TImageButton *imgbtnSettings = nullptr;
  TImageButton *imgbtnEdit = nullptr;
  TImageButton *imgbtnStart = nullptr;
  TFileListTableModel *FListModel = nullptr;
  TFileListView *FListView = nullptr;
  QWidget *FPreviewArea = nullptr;
  QPointer<QWidget> FPreviewPanel;
  std::unique_ptr<VUDOdadud> FPlayer;
  QPointer<TPreviewPanel> FPlayerPanel;
  QLabel *lblOutputFormat = nullptr;
  QLineEdit *edtFormat = nullptr;
  TImageButton *imgbtnArrow = nullptr;
  QPushButton *btnSettings = nullptr;
  TFormatPickerModel *FPickerModel = nullptr;
  TFormatPickerView *FPickerView = nullptr;
  QLabel *lblOutputDir = nullptr;
  QLineEdit *edtOutputDir = nullptr;
  QPushButton *btnBrowse = nullptr;
  QPushButton *btnOpen = nullptr;
  TImageButton *imgbtnStart2 = nullptr;
  QPushButton *btnStop = nullptr;
  QPushButton *btnPause = nullptr;
  QPushButton *btnResume = nullptr;

  QMenu *FFileMenu = nullptr;
  QMenu *FEditMenu = nullptr;
  QMenu *FHelpMenu = nullptr;
  QAction *FEditCrop = nullptr, *FEditTrim = nullptr, *FEditWatermark = nullptr, *FEditAdd = nullptr,
          *FEditRemove = nullptr, *FEditClear = nullptr, *FEditStart = nullptr, *FEditInformation = nullptr;
  QPointer<QWidget> FAbout;
  QPointer<TfrmSettings> FSettings;
  QPointer<class TfrmCrop> FCrop;
  QPointer<TfrmPreference> FPreference;
  QPointer<TfrmFileInfo> FFileInfo;
  QPointer<TfrmWaterMark> FWaterMark; // the last watermark dialog (a new one each time)
  QPointer<TfrmTrim> FTrim;           // made on first use and kept
};
