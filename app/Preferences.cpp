/*
 * Keeps the Preferences dialog's rules as plain functions over TPreferences. ReadPreferences fills
 * one from the typed settings and forces at least one size and one format. SetSnapshotBox applies
 * the same rule to each tick the user makes. PreferenceKeys turns the struct into the key/value
 * pairs that WritePreferences stores in one call. BoxRef and Partner map a TSnapshotBox to its
 * field and to its paired box, so the tick rule is written once for all four boxes.
 */
#include "Preferences.h"

#include "GlobalUnit.h"
#include "IniFile.h"

namespace {

constexpr int kDefaultQuality = 20;

// Returns a reference to the field for box, and a const TPrefs yields a const reference, so one
// template serves both the reader and the writer. Jpg is reached after the switch, which also
// catches any value outside the four enumerators.
template <typename TPrefs> auto &BoxRef(TPrefs &p, TSnapshotBox box) {
  switch (box) {
  case TSnapshotBox::FullSize:
    return p.FullSize;
  case TSnapshotBox::SmallSize:
    return p.SmallSize;
  case TSnapshotBox::Bmp:
    return p.Bmp;
  case TSnapshotBox::Jpg:
    break;
  }
  return p.Jpg;
}

// Pairs Full with Small and BMP with JPG; as in BoxRef, Jpg and any other value fall through to
// the final return.
TSnapshotBox Partner(TSnapshotBox box) {
  switch (box) {
  case TSnapshotBox::FullSize:
    return TSnapshotBox::SmallSize;
  case TSnapshotBox::SmallSize:
    return TSnapshotBox::FullSize;
  case TSnapshotBox::Bmp:
    return TSnapshotBox::Jpg;
  case TSnapshotBox::Jpg:
    break;
  }
  return TSnapshotBox::Bmp;
}

} // namespace

bool SnapshotBox(const TPreferences &p, TSnapshotBox box) {
  return BoxRef(p, box);
}

bool SetSnapshotBox(TPreferences &p, TSnapshotBox box, bool ticked) {
  bool &b = BoxRef(p, box);
  // The box ends up ticked when the user ticked it or when its partner is off. Unticking Jpg while
  // Bmp is false leaves Jpg true and returns true; unticking it while Bmp is true stores false.
  b = ticked || !BoxRef(p, Partner(box));
  return b;
}

void KeepOneSizeAndFormat(TPreferences &p) {
  if (!p.FullSize && !p.SmallSize)
    p.FullSize = true;
  if (!p.Bmp && !p.Jpg)
    p.Bmp = true;
}

TPreferences ReadPreferences(const TGlobalObject &global) {
  TPreferences p;
  p.SnapshotFolder = global.ResolveFolderSetting(skey::SnapOutputDir);
  // The snapshot writer reads the same keys the same way, so the boxes show
  // what a snapshot would write.
  const TAppSettings settings(global);
  p.FullSize = settings.SnapFullSize();
  p.SmallSize = settings.SnapSmallSize();
  p.Bmp = settings.SnapBmp();
  p.Jpg = settings.SnapJpg();
  p.JpgQuality = settings.JpgCmp();
  // Runs before Priority is read, so a file holding 0 for both formats shows BMP ticked, the box
  // DefaultPreferences ticks.
  KeepOneSizeAndFormat(p);
  p.Priority = settings.Priority();
  return p;
}

TPreferences DefaultPreferences() {
  TPreferences p;
  p.SnapshotFolder = TGlobalObject::DefaultFolder();
  p.Bmp = true;
  p.Jpg = false;
  p.FullSize = true;
  p.SmallSize = false;
  p.Priority = wpNormal;
  p.JpgQuality = kDefaultQuality;
  return p;
}

std::vector<std::pair<std::string, std::string>> PreferenceKeys(const TPreferences &p) {
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  // An empty folder is replaced by the default one, so this list never carries an empty folder
  // value.
  std::vector<std::pair<std::string, std::string>> keys = {
      {skey::SnapOutputDirWritten, p.SnapshotFolder.empty() ? TGlobalObject::DefaultFolder() : p.SnapshotFolder},
      {skey::SnapBmp, flag(p.Bmp)},
      {skey::SnapJpg, flag(p.Jpg)},
      {skey::SnapFullSize, flag(p.FullSize)},
      {skey::SnapSmallSize, flag(p.SmallSize)},
  };
  // A quality of 0 or less leaves jpgCmp out of the list entirely.
  if (p.JpgQuality > 0)
    keys.emplace_back(skey::JpgCmp, std::to_string(p.JpgQuality));
  keys.emplace_back(skey::Priority, std::to_string(p.Priority));
  return keys;
}

bool WritePreferences(TIniFile &settings, const TPreferences &p) {
  return settings.WriteValues(skey::Section, PreferenceKeys(p));
}

TFolderChoice ChooseSnapshotFolder(const TGlobalObject &global, const std::string &chosen, const std::string &shown) {
  TAppSettings settings(global);
  return ChooseFolderSetting(settings, skey::SnapOutputDirWritten, chosen, shown);
}

std::string SnapshotFolderToOpen(const TGlobalObject &global, const std::string &lineText) {
  // Two characters or fewer count as nothing to open; otherwise the folder comes from the stored
  // setting, and lineText is used only for its length.
  if (lineText.size() <= 2)
    return {};
  return TAppSettings(global).SnapOutputDir();
}
