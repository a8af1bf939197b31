/*
 * Reads and writes each setting through the settings file held in FIni, with one default per key
 * and range checks on volume, JPEG quality and priority, so an out-of-range stored value reaches
 * no caller as it is. ChooseFolderSetting sits on top: it decides whether a folder returned by a
 * browser is stored, replaced by the default folder, or refused with a warning.
 */
#include "AppSettings.h"

#include "FormatCatalogue.h"
#include "GlobalUnit.h"

#include <algorithm>

TAppSettings::TAppSettings(const TGlobalObject &global) : FIni(global.Settings()) {}

std::string TAppSettings::OutputDir() const {
  return FIni.ReadString(skey::Section, skey::OutputDir, TGlobalObject::DefaultFolder());
}

void TAppSettings::SetOutputDir(const std::string &folder) {
  FIni.WriteString(skey::Section, skey::OutputDir, folder);
}

std::string TAppSettings::SnapOutputDir() const {
  return FIni.ReadString(skey::Section, skey::SnapOutputDir, TGlobalObject::DefaultFolder());
}

void TAppSettings::SetSnapOutputDir(const std::string &folder) {
  FIni.WriteString(skey::Section, skey::SnapOutputDirWritten, folder);
}

int TAppSettings::FormatCode() const {
  return FIni.ReadInteger(skey::Section, skey::FormatCode, 1);
}

std::string TAppSettings::FormatName() const {
  return FIni.ReadString(skey::Section, skey::FormatName, DEFAULT_FORMAT_NAME);
}

void TAppSettings::SetFormat(int code, const std::string &name) {
  FIni.WriteValues(skey::Section, {{skey::FormatName, name}, {skey::FormatCode, std::to_string(code)}});
}

bool TAppSettings::CategoryCollapsed(int category) const {
  return FIni.ReadBool(skey::ListFormatSection, std::to_string(category), true);
}

void TAppSettings::SetCategoryCollapsed(int category, bool collapsed) {
  FIni.WriteBool(skey::ListFormatSection, std::to_string(category), collapsed);
}

std::string TAppSettings::FormatZoom(int code) const {
  return FIni.ReadString(FormatSection(code), skey::Zoom, "lbox");
}

int TAppSettings::Volume() const {
  const int v = FIni.ReadInteger(skey::Section, skey::Volume, 0);
  // The default 0 is inside the range, so an absent key reads 0; a stored 200 or -5 reads 64.
  return v < 0 || v > 128 ? 64 : v;
}

void TAppSettings::SetVolume(int volume) {
  FIni.WriteInteger(skey::Section, skey::Volume, std::clamp(volume, 0, 128));
}

bool TAppSettings::Mute() const {
  return FIni.ReadBool(skey::Section, skey::Mute, false);
}

void TAppSettings::SetMute(bool mute) {
  FIni.WriteBool(skey::Section, skey::Mute, mute);
}

int TAppSettings::SkinIndex() const {
  return FIni.ReadInteger(skey::Section, skey::SkinIndex, 0);
}

int TAppSettings::OutPutFormat() const {
  return FIni.ReadInteger(skey::Section, skey::OutPutFormat, 0);
}

bool TAppSettings::SnapFullSize() const {
  // Only a stored 1 counts as on; an absent key takes the default 1, while 0, 2 or text read as
  // off.
  return FIni.ReadInteger(skey::Section, skey::SnapFullSize, 1) == 1;
}
void TAppSettings::SetSnapFullSize(bool on) {
  FIni.WriteBool(skey::Section, skey::SnapFullSize, on);
}
bool TAppSettings::SnapSmallSize() const {
  return FIni.ReadInteger(skey::Section, skey::SnapSmallSize, 1) == 1;
}
void TAppSettings::SetSnapSmallSize(bool on) {
  FIni.WriteBool(skey::Section, skey::SnapSmallSize, on);
}
bool TAppSettings::KeepFileTime() const {
  return FIni.ReadInteger(skey::Section, skey::KeepFileTime, 0) == 1;
}
void TAppSettings::SetKeepFileTime(bool on) {
  FIni.WriteBool(skey::Section, skey::KeepFileTime, on);
}

bool TAppSettings::SnapBmp() const {
  return FIni.ReadInteger(skey::Section, skey::SnapBmp, 1) == 1;
}
void TAppSettings::SetSnapBmp(bool on) {
  FIni.WriteBool(skey::Section, skey::SnapBmp, on);
}
bool TAppSettings::SnapJpg() const {
  return FIni.ReadInteger(skey::Section, skey::SnapJpg, 1) == 1;
}
void TAppSettings::SetSnapJpg(bool on) {
  FIni.WriteBool(skey::Section, skey::SnapJpg, on);
}

int TAppSettings::JpgCmp() const {
  // The stored value is clamped rather than replaced: 0 reads as 1, 250 as 100, and an absent key
  // as 30.
  return std::clamp(FIni.ReadInteger(skey::Section, skey::JpgCmp, 30), 1, 100);
}

void TAppSettings::SetJpgCmp(int quality) {
  FIni.WriteInteger(skey::Section, skey::JpgCmp, std::clamp(quality, 1, 100));
}

std::optional<int> TAppSettings::RunPriority() const {
  const int p = FIni.ReadInteger(skey::Section, skey::Priority, 1);
  // An absent key reads the default 1 and passes; a stored 5 gives nullopt, which Prepare treats
  // as leaving the thread priority unchanged.
  if (p < 0 || p > 3)
    return std::nullopt;
  return p;
}

int TAppSettings::Priority() const {
  // Collapses the nullopt case to 1, so the dialog always has one of its four items to show.
  return RunPriority().value_or(1);
}

void TAppSettings::SetPriority(int priority) {
  FIni.WriteInteger(skey::Section, skey::Priority, priority);
}

TFolderChoice ChooseFolderSetting(TAppSettings &settings, const std::string &writeKey, const std::string &chosen,
                                  const std::string &shown) {
  TFolderChoice c;
  // Returns a default TFolderChoice (Stored false, no warning) when the browser was cancelled or
  // the folder did not change, so nothing is written.
  if (chosen.empty() || chosen == shown)
    return c;
  if (TGlobalObject::IsDirectoryWritable(chosen)) {
    c.Folder = chosen;
  } else if (chosen.size() < 4) {
    c.Warning = "The path " + chosen + " is not a valid directory.";
    return c;
  } else {
    c.Warning = "You login as " + ini::Trim(TGlobalObject::GetLoginName()) +
                " .You don't have permission to write to directory:" + chosen;
    // Storing the default folder here means the setting is still written, so Stored is true even
    // though a warning is shown.
    c.Folder = TGlobalObject::DefaultFolder();
  }
  settings.Ini().WriteString(skey::Section, writeKey, c.Folder);
  c.Stored = true;
  return c;
}
