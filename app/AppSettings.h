#pragma once
// Typed access to the settings file: one accessor per key of the section
// "settings" (and the picker's "lstformat" flags), each with the key's one
// default and its clamping, so that every window, the conversion run and the
// command-line tool read a key the same way.
//
// Every read and write goes to the file at once (TIniFile opens it afresh),
// so two TAppSettings on the same file always agree.
//
// Threads: like TIniFile, one thread at a time (the window thread in the
// program).

#include "IniFile.h"

#include <optional>
#include <string>

class TGlobalObject;

// Section and key names of the settings file.
namespace skey {
inline constexpr const char *Section = "settings";
inline constexpr const char *OutputDir = "OutPutDir";
inline constexpr const char *SnapOutputDir = "SnapOutPutDir";
// Preferences writes the snapshot folder under this spelling; keys match
// without regard to case, so both name the same entry.
inline constexpr const char *SnapOutputDirWritten = "snapOutPutDir";
inline constexpr const char *FormatName = "FormatName";
inline constexpr const char *FormatCode = "FormatCode";
inline constexpr const char *OutPutFormat = "OutPutFormat";
inline constexpr const char *Volume = "volume";
inline constexpr const char *Mute = "mute";
inline constexpr const char *SkinIndex = "skinIndex";
inline constexpr const char *Priority = "priority";
inline constexpr const char *SnapFullSize = "snapFullSize";
inline constexpr const char *SnapSmallSize = "snapSmallSize";
inline constexpr const char *SnapBmp = "snapBmp";
inline constexpr const char *SnapJpg = "snapJpg";
inline constexpr const char *JpgCmp = "jpgCmp";
inline constexpr const char *ListFormatSection = "lstformat";
inline constexpr const char *Zoom = "parazoom"; // in the format's own section
inline constexpr const char *KeepFileTime = "KeepFileTime";
} // namespace skey

// The format name shown before the user ever chose one.
inline constexpr const char *DEFAULT_FORMAT_NAME = "Apple iPod Video MPEG-4 Movie (*.mp4)";

class TAppSettings {
public:
  explicit TAppSettings(const TGlobalObject &global);
  explicit TAppSettings(TIniFile settings) : FIni(std::move(settings)) {}

  TIniFile &Ini() { return FIni; }
  const TIniFile &Ini() const { return FIni; }

  // ---- folders (default ~/reelshift) ----
  std::string OutputDir() const;
  void SetOutputDir(const std::string &folder);
  std::string SnapOutputDir() const;
  void SetSnapOutputDir(const std::string &folder);

  // ---- the chosen output format ----
  // FormatCode, default 1.
  int FormatCode() const;
  // FormatName, default DEFAULT_FORMAT_NAME.
  std::string FormatName() const;
  // Writes both keys (name first).
  void SetFormat(int code, const std::string &name);
  // lstformat/<category>: the category is shown collapsed (default true).
  bool CategoryCollapsed(int category) const;
  void SetCategoryCollapsed(int category, bool collapsed);
  // The zoom mode of a format's section (parazoom), default "lbox".
  std::string FormatZoom(int code) const;

  // ---- preview ----
  // volume 0..128: 0 when absent, 64 when the stored value is outside the range.
  int Volume() const;
  void SetVolume(int volume); // clamped to 0..128
  bool Mute() const;
  void SetMute(bool mute);
  // Read at start-up and otherwise unused.
  int SkinIndex() const;
  int OutPutFormat() const;

  // ---- snapshots: each flag is on when its key reads 1 (default 1) ----
  bool SnapFullSize() const;
  void SetSnapFullSize(bool on);
  bool SnapSmallSize() const;
  void SetSnapSmallSize(bool on);
  bool SnapBmp() const;
  void SetSnapBmp(bool on);
  bool SnapJpg() const;
  void SetSnapJpg(bool on);
  // JPEG quality, default 30, clamped to 1..100.
  int JpgCmp() const;
  void SetJpgCmp(int quality); // clamped to 1..100

  // ---- converted files ----
  // KeepFileTime: each output takes its source file's modification time;
  // on when the key reads 1 (default off).
  bool KeepFileTime() const;
  void SetKeepFileTime(bool on);

  // ---- worker priority: 0 Idle, 1 Normal, 2 Lower, 3 Lowest ----
  // The stored value when it is one of the four, 1 when absent, nullopt for
  // any other stored value (a run then leaves the priority as it is).
  std::optional<int> RunPriority() const;
  // The item the Preferences dialog shows: RunPriority(), or 1.
  int Priority() const;
  void SetPriority(int priority);

private:
  TIniFile FIni;
};

// What Browse does with the folder the browser returned for a folder
// setting (the output folder, written as OutPutDir, or the snapshot folder,
// written as snapOutPutDir).
struct TFolderChoice {
  bool Stored = false; // a folder was stored: show Folder
  std::string Folder;  // the stored folder
  std::string Warning; // shown first with the caption "Warning" when not empty
};
// chosen empty or equal to the shown text: nothing. A writable folder is
// stored. Otherwise a name of fewer than 4 characters is refused ("The path
// ... is not a valid directory.", nothing stored); any other name is
// reported as not writable for the logged-on user and the default folder
// is stored instead. (A short name that is a writable folder, such as "/"
// or "/mnt", is a valid folder here and is stored.)
TFolderChoice ChooseFolderSetting(TAppSettings &settings, const std::string &writeKey, const std::string &chosen,
                                  const std::string &shown);
