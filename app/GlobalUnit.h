#pragma once
// TGlobalObject: the one process-wide object with the paths of the two
// configuration files, the product texts and a few file-system and system
// utilities.
//
// The data folder holding the settings file and the format definition file is
// $VANTIC_CONFIG_DIR when that variable is set (tests, portable use), else
// $XDG_CONFIG_HOME/vantic, else ~/.config/vantic. The default output and
// snapshot folder is ~/reelshift.
//
// Threads: created, used and freed on the window thread. The warning notifier
// is called on that thread too.

#include "IniFile.h"

#include <functional>
#include <string>

// Names of the two configuration files.
inline constexpr const char *SETTINGS_FILE_NAME = "vanticvevuduzovara.ini";
inline constexpr const char *FORMAT_FILE_NAME = "vanticswfformat.ini";

// Shows a warning to the user: a message box in the window program, a line on
// stderr in the command-line tool, a recorder in tests.
using TWarningNotifier = std::function<void(const std::string &caption, const std::string &text)>;

class TGlobalObject {
public:
  // Paths are set from GetSpecialFolder(); the version text starts as
  // " ver 1.80 " until the main window sets GetVersionText().
  TGlobalObject();

  // ---- fields; each setter ignores the values its rule rejects ----
  const std::string &HelpAddress() const { return FHelpAddress; }
  void SetHelpAddress(const std::string &v); // non-empty only
  const std::string &SettingsFileName() const { return FSettingsFileName; }
  void SetSettingsFileName(const std::string &v); // longer than 3 characters only
  const std::string &FormatFileName() const { return FFormatFileName; }
  void SetFormatFileName(const std::string &v); // longer than 3 characters only
  const std::string &ProductTitle() const { return FProductTitle; }
  void SetProductTitle(const std::string &v); // non-empty only
  const std::string &VersionText() const { return FVersionText; }
  void SetVersionText(const std::string &v); // non-empty only
  const std::string &WebSiteAddress() const { return FWebSiteAddress; }
  void SetWebSiteAddress(const std::string &v); // non-empty only

  // The settings file and the format definition file (opened afresh on every
  // read and write, so these are cheap handles).
  TIniFile Settings() const { return TIniFile(FSettingsFileName); }
  TIniFile Formats() const { return TIniFile(FFormatFileName); }

  // Where warnings go (default: stderr).
  TWarningNotifier OnWarning;
  void Warn(const std::string &caption, const std::string &text) const;

  // ---- utilities ----

  // The data folder with a trailing "/" (see the header comment). Empty when
  // no home folder is known.
  static std::string GetSpecialFolder();
  // True when a temporary file can be created in the folder and removed again.
  static bool IsDirectoryWritable(const std::string &folder);
  // " major.minor" + release + build + " " of the program version, e.g.
  // 4.8.0.16 gives " 4.8016 ".
  static std::string GetVersionText();
  static std::string FormatVersionText(int major, int minor, int release, int build);
  // The logged-on user's name.
  static std::string GetLoginName();
  // The last n characters of text, or the whole text when shorter.
  static std::string RightPart(const std::string &text, int n);
  // ~/reelshift: the default output and snapshot folder and its fall-back.
  static std::string DefaultFolder();
  // The folder of the program file; empty when it cannot be read.
  static std::string ProgramFolder();
  // The media libraries' own folder, "LibAV" beside the program file.
  static std::string MediaLibraryFolder();

  // Creates the data folder, and copies the shipped format definition file
  // into it when it is missing there. shippedFormatFile empty: look for it
  // with FindShippedFormatFile(). False when the folder cannot be made or no
  // definition file is there afterwards.
  bool PrepareDataFolder(const std::string &shippedFormatFile = {});
  // The format definition file shipped with the program: beside the
  // executable in data/, in ../share/vantic/, or in the source tree of a
  // development build. Empty when none is found.
  static std::string FindShippedFormatFile();

  // Output and snapshot folder when a window shows it: settings/key (default
  // DefaultFolder()); when that folder is not writable it is replaced by
  // DefaultFolder(), which is written back to the key. Returns the folder.
  std::string ResolveFolderSetting(const std::string &key) const;

  // Makes sure a folder exists before something is written into it. When it
  // neither exists nor can be created with its parents, warns "Cannot create
  // output directory:" + folder + ".It will create default directory " +
  // DefaultFolder() + "!", creates DefaultFolder(), writes it to
  // settings/key and returns it. Otherwise returns folder.
  std::string EnsureFolder(const std::string &folder, const std::string &key) const;

private:
  std::string FHelpAddress;
  std::string FSettingsFileName;
  std::string FFormatFileName;
  std::string FProductTitle;
  std::string FVersionText;
  std::string FWebSiteAddress;
};
