#pragma once
// The preferences the Preferences dialog edits: the snapshot settings (folder,
// sizes, picture formats, JPEG quality) and the priority of the conversion
// worker. The dialog's rules live here so that they hold without a window:
// what showing reads, the rule that keeps at least one size and one format
// ticked, Default, the keys Ok writes, and what Browse and Open do with the
// snapshot folder.
//
// The keys are read through the typed settings (AppSettings.h), as the
// snapshot writer and the conversion run read them: a choice is on only
// when its key reads 1, the quality is clamped to 1..100.
//
// Threads: window thread (the functions read and write the settings file).

#include "AppSettings.h"

#include <string>
#include <utility>
#include <vector>

class TGlobalObject;

// Priority items of the dialog, stored as their index in settings/priority.
enum TWorkPriority : int { wpIdle = 0, wpNormal = 1, wpLower = 2, wpLowest = 3 };

// What the dialog shows.
struct TPreferences {
  std::string SnapshotFolder;
  bool FullSize = true;
  bool SmallSize = true;
  bool Bmp = true;
  bool Jpg = true;
  int JpgQuality = 30; // 1..100
  int Priority = wpNormal;

  bool operator==(const TPreferences &) const = default;
};

// The four check boxes.
enum class TSnapshotBox { FullSize, SmallSize, Bmp, Jpg };

bool SnapshotBox(const TPreferences &p, TSnapshotBox box);
// A tick or untick by the user. Unticking a box whose partner (Full/Small,
// BMP/JPG) is unticked is undone: the box stays ticked. Returns the box's
// state afterwards.
bool SetSnapshotBox(TPreferences &p, TSnapshotBox box, bool ticked);
// The same rule for values read from the file: both sizes off ticks Full
// Size, both formats off ticks BMP (the boxes Default ticks).
void KeepOneSizeAndFormat(TPreferences &p);

// Showing the dialog: the snapshot folder resolved as a shown folder setting
// is (an unwritable folder is replaced by the default folder, which is
// stored), each box from its own key (on when it reads 1; absent keys read
// 1), then KeepOneSizeAndFormat; the quality from jpgCmp (default 30,
// clamped to 1..100) and the priority from priority (default Normal; a
// stored value that is not an item shows Normal).
TPreferences ReadPreferences(const TGlobalObject &global);

// Default: the default folder, BMP and Full Size only, quality 20, Normal.
// Nothing is stored.
TPreferences DefaultPreferences();

// The keys Ok writes, in order: snapOutPutDir (the default folder when the
// folder is empty), snapBmp, snapJpg, snapFullSize, snapSmallSize, jpgCmp
// (only when above 0), priority.
std::vector<std::pair<std::string, std::string>> PreferenceKeys(const TPreferences &p);
// Ok: writes PreferenceKeys in one rewrite of the file. False when the file
// cannot be written (nothing is then changed).
bool WritePreferences(TIniFile &settings, const TPreferences &p);

// Browse: ChooseFolderSetting for the snapshot folder, written as
// snapOutPutDir at once (a later Cancel keeps it).
TFolderChoice ChooseSnapshotFolder(const TGlobalObject &global, const std::string &chosen, const std::string &shown);

// Open: the stored snapshot folder (not the line's text) when the line holds
// more than 2 characters; empty when nothing is to be opened.
std::string SnapshotFolderToOpen(const TGlobalObject &global, const std::string &lineText);
