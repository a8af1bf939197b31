#include "Preferences.h"

#include "GlobalUnit.h"
#include "IniFile.h"
#include "Snapshot.h"

namespace {

constexpr const char *kSection = "settings";
// Showing reads the folder as the snapshot writer spells it; Ok and Browse
// write it as "snapOutPutDir" (keys match without regard to case).
constexpr const char *kFolderWritten = "snapOutPutDir";
constexpr int kDefaultQuality = 20;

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
  p.SnapshotFolder = global.ResolveFolderSetting(SNAPSHOT_FOLDER_KEY);
  // The same reading as the snapshot writer's, so the boxes show what a
  // snapshot would write.
  const TIniFile settings = global.Settings();
  const TSnapshotOptions o = ReadSnapshotOptions(settings);
  p.FullSize = o.FullSize;
  p.SmallSize = o.SmallSize;
  p.Bmp = o.Bmp;
  p.Jpg = o.Jpg;
  p.JpgQuality = o.JpgQuality;
  KeepOneSizeAndFormat(p);
  const int priority = settings.ReadInteger(kSection, "Priority", wpNormal);
  p.Priority = priority >= wpIdle && priority <= wpLowest ? priority : wpNormal;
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
  std::vector<std::pair<std::string, std::string>> keys = {
      {kFolderWritten, p.SnapshotFolder.empty() ? TGlobalObject::DefaultFolder() : p.SnapshotFolder},
      {"snapBmp", flag(p.Bmp)},
      {"snapJpg", flag(p.Jpg)},
      {"snapFullSize", flag(p.FullSize)},
      {"snapSmallSize", flag(p.SmallSize)},
  };
  if (p.JpgQuality > 0)
    keys.emplace_back("jpgCmp", std::to_string(p.JpgQuality));
  keys.emplace_back("priority", std::to_string(p.Priority));
  return keys;
}

bool WritePreferences(TIniFile &settings, const TPreferences &p) {
  return settings.WriteValues(kSection, PreferenceKeys(p));
}

TSnapshotFolderChoice ChooseSnapshotFolder(const TGlobalObject &global, const std::string &chosen,
                                           const std::string &shown) {
  TSnapshotFolderChoice c;
  if (chosen.empty() || chosen == shown)
    return c;
  // A short name that is a writable folder ("/", "/mnt") is a real folder
  // here; only a short name that is not one is refused as invalid.
  if (TGlobalObject::IsDirectoryWritable(chosen)) {
    c.Folder = chosen;
  } else if (chosen.size() < 4) {
    c.Warning = "The path " + chosen + " is not a valid directory.";
    return c;
  } else {
    c.Warning = "You login as " + ini::Trim(TGlobalObject::GetLoginName()) +
                " .You don't have permission to write to directory:" + chosen;
    c.Folder = TGlobalObject::DefaultFolder();
  }
  TIniFile settings = global.Settings();
  settings.WriteString(kSection, kFolderWritten, c.Folder);
  c.Stored = true;
  return c;
}

std::string SnapshotFolderToOpen(const TGlobalObject &global, const std::string &lineText) {
  if (lineText.size() <= 2)
    return {};
  return global.Settings().ReadString(kSection, SNAPSHOT_FOLDER_KEY, TGlobalObject::DefaultFolder());
}
