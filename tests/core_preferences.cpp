// Preferences without a window: the rule that keeps one snapshot size and
// one format ticked, what showing reads from the settings file, Default, the
// keys Ok writes, and Browse and Open of the snapshot folder.

#include "GlobalUnit.h"
#include "IniFile.h"
#include "Preferences.h"
#include "Snapshot.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using vt::WriteText;

// HOME (and with it the default folder) and the settings file in a fresh
// temporary folder.
class PreferencesTest : public ::testing::Test {
protected:
  void SetUp() override { Global.SetSettingsFileName((Dir / "settings.ini").string()); }

  TIniFile Settings() const { return Global.Settings(); }
  std::string Default() const { return (Dir.path() / "reelshift").string(); }

  vt::TempDir Dir;
  TGlobalObject Global;

private:
  vt::EnvScope FHome{"HOME", Dir.path().string()};
};

struct Boxes {
  bool Full, Small, Bmp, Jpg;
  bool operator==(const Boxes &) const = default;
};

Boxes BoxesOf(const TPreferences &p) {
  return {p.FullSize, p.SmallSize, p.Bmp, p.Jpg};
}

std::ostream &operator<<(std::ostream &os, const Boxes &b) {
  return os << "Full=" << b.Full << " Small=" << b.Small << " Bmp=" << b.Bmp << " Jpg=" << b.Jpg;
}

} // namespace

TEST(PreferenceRules, UntickingTheLastSizeOrFormatIsUndone) {
  const struct Case {
    Boxes Start;
    TSnapshotBox Box;
    bool Ticked;
    Boxes Expected;
  } cases[] = {
      // Unticking with the partner ticked is allowed...
      {{true, true, true, true}, TSnapshotBox::FullSize, false, {false, true, true, true}},
      {{true, true, true, true}, TSnapshotBox::SmallSize, false, {true, false, true, true}},
      {{true, true, true, true}, TSnapshotBox::Bmp, false, {true, true, false, true}},
      {{true, true, true, true}, TSnapshotBox::Jpg, false, {true, true, true, false}},
      // ...with the partner unticked it is undone, whichever box it is.
      {{true, false, true, true}, TSnapshotBox::FullSize, false, {true, false, true, true}},
      {{false, true, true, true}, TSnapshotBox::SmallSize, false, {false, true, true, true}},
      {{true, true, true, false}, TSnapshotBox::Bmp, false, {true, true, true, false}},
      {{true, true, false, true}, TSnapshotBox::Jpg, false, {true, true, false, true}},
      // Ticking always ticks and leaves the others alone.
      {{true, false, true, false}, TSnapshotBox::SmallSize, true, {true, true, true, false}},
      {{true, false, true, false}, TSnapshotBox::Jpg, true, {true, false, true, true}},
  };
  for (const Case &c : cases) {
    TPreferences p;
    p.FullSize = c.Start.Full, p.SmallSize = c.Start.Small, p.Bmp = c.Start.Bmp, p.Jpg = c.Start.Jpg;
    const bool after = SetSnapshotBox(p, c.Box, c.Ticked);
    EXPECT_EQ(BoxesOf(p), c.Expected) << "box " << static_cast<int>(c.Box) << " ticked " << c.Ticked;
    EXPECT_EQ(after, SnapshotBox(p, c.Box));
  }
}

TEST_F(PreferencesTest, ShowingSetsEachBoxFromItsKeyThenKeepsOneSizeAndFormat) {
  const struct Case {
    const char *Keys; // lines of [settings]
    Boxes Expected;
    int Quality;
    int Priority;
  } cases[] = {
      {"", {true, true, true, true}, 30, wpNormal},
      // A key reading 0 unticks its box (the dialog is kept between shows,
      // so leaving the box as it was would show an earlier tick).
      {"snapFullSize=0\nsnapJpg=0\n", {false, true, true, false}, 30, wpNormal},
      {"snapSmallSize=0\nsnapBmp=0\n", {true, false, false, true}, 30, wpNormal},
      // Only 1 ticks, as for the snapshot writer; text that is no number
      // reads as the default.
      {"snapBmp=2\nsnapJpg=yes\n", {true, true, false, true}, 30, wpNormal},
      // Neither size or neither format: the boxes Default ticks.
      {"snapFullSize=0\nsnapSmallSize=0\nsnapBmp=0\nsnapJpg=0\n", {true, false, true, false}, 30, wpNormal},
      // Quality clamped to the slider's range; text that is no number is the default.
      {"jpgCmp=0\n", {true, true, true, true}, 1, wpNormal},
      {"jpgCmp=500\n", {true, true, true, true}, 100, wpNormal},
      {"jpgCmp=high\n", {true, true, true, true}, 30, wpNormal},
      {"jpgCmp=75\nPriority=3\n", {true, true, true, true}, 75, wpLowest},
      {"PRIORITY=0\n", {true, true, true, true}, 30, wpIdle},
      // A priority that is no item shows Normal.
      {"priority=7\n", {true, true, true, true}, 30, wpNormal},
      {"priority=-1\n", {true, true, true, true}, 30, wpNormal},
  };
  for (const Case &c : cases) {
    WriteText(Dir / "settings.ini", std::string("[settings]\n") + c.Keys);
    const TPreferences p = ReadPreferences(Global);
    EXPECT_EQ(BoxesOf(p), c.Expected) << c.Keys;
    EXPECT_EQ(p.JpgQuality, c.Quality) << c.Keys;
    EXPECT_EQ(p.Priority, c.Priority) << c.Keys;
  }
}

TEST_F(PreferencesTest, ShowingKeepsAWritableFolderAndReplacesOneThatIsNot) {
  fs::create_directories(Dir / "snaps");
  WriteText(Dir / "settings.ini", "[settings]\nSnapOutPutDir=" + (Dir / "snaps").string() + "\n");
  EXPECT_EQ(ReadPreferences(Global).SnapshotFolder, (Dir / "snaps").string());

  const std::string missing = (Dir / "gone" / "snaps").string();
  WriteText(Dir / "settings.ini", "[settings]\nsnapoutputdir=" + missing + "\n");
  EXPECT_EQ(ReadPreferences(Global).SnapshotFolder, Default());
  EXPECT_EQ(Settings().ReadString("settings", "SnapOutPutDir", ""), Default()) << "the replacement is stored";
  EXPECT_EQ(Settings().ReadSectionKeys("settings").size(), 1u);
}

TEST_F(PreferencesTest, OkWritesExactlyTheseKeysAndSnapshotsFollowThem) {
  TPreferences p;
  p.SnapshotFolder = "/data/snaps";
  p.FullSize = false, p.SmallSize = true, p.Bmp = false, p.Jpg = true;
  p.JpgQuality = 85;
  p.Priority = wpIdle;
  using Keys = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(PreferenceKeys(p), (Keys{{"snapOutPutDir", "/data/snaps"},
                                     {"snapBmp", "0"},
                                     {"snapJpg", "1"},
                                     {"snapFullSize", "0"},
                                     {"snapSmallSize", "1"},
                                     {"jpgCmp", "85"},
                                     {"priority", "0"}}));

  // An empty folder line writes the default folder; no quality, no jpgCmp.
  TPreferences q = DefaultPreferences();
  q.SnapshotFolder.clear();
  q.JpgQuality = 0;
  EXPECT_EQ(PreferenceKeys(q), (Keys{{"snapOutPutDir", Default()},
                                     {"snapBmp", "1"},
                                     {"snapJpg", "0"},
                                     {"snapFullSize", "1"},
                                     {"snapSmallSize", "0"},
                                     {"priority", "1"}}));

  // Written over keys spelled otherwise: one entry each, kept in their
  // spelling, other lines kept; the snapshot writer reads the same values.
  WriteText(Dir / "settings.ini", "; mine\n[settings]\nSnapOutPutDir=/old\nJPGCMP=10\nvolume=40\n");
  TIniFile s = Settings();
  ASSERT_TRUE(WritePreferences(s, p));
  const std::string text = vt::ReadFileBytes(Dir / "settings.ini");
  EXPECT_EQ(text, "; mine\n[settings]\nSnapOutPutDir=/data/snaps\nJPGCMP=85\nvolume=40\nsnapBmp=0\nsnapJpg=1\n"
                  "snapFullSize=0\nsnapSmallSize=1\npriority=0\n");
  const TSnapshotOptions o = ReadSnapshotOptions(s);
  EXPECT_EQ(o.Folder, "/data/snaps");
  EXPECT_FALSE(o.FullSize);
  EXPECT_TRUE(o.SmallSize);
  EXPECT_FALSE(o.Bmp);
  EXPECT_TRUE(o.Jpg);
  EXPECT_EQ(o.JpgQuality, 85);

  // A settings file that cannot be written: false, nothing half-written.
  TIniFile nowhere(Dir / "no-such-folder" / "settings.ini");
  EXPECT_FALSE(WritePreferences(nowhere, p));
  EXPECT_FALSE(fs::exists(Dir / "no-such-folder"));
}

TEST_F(PreferencesTest, DefaultStoresNothing) {
  WriteText(Dir / "settings.ini", "[settings]\njpgCmp=90\n");
  const TPreferences d = DefaultPreferences();
  EXPECT_EQ(d.SnapshotFolder, Default());
  EXPECT_EQ(BoxesOf(d), (Boxes{true, false, true, false}));
  EXPECT_EQ(d.JpgQuality, 20);
  EXPECT_EQ(d.Priority, wpNormal);
  EXPECT_EQ(vt::ReadFileBytes(Dir / "settings.ini"), "[settings]\njpgCmp=90\n");
}

TEST_F(PreferencesTest, BrowseStoresTheFolderAtOnceOrExplainsWhy) {
  fs::create_directories(Dir / "pictures");
  WriteText(Dir / "a-file", "x");
  const std::string pictures = (Dir / "pictures").string();
  const std::string underFile = (Dir / "a-file" / "sub").string();
  const std::string login = ini::Trim(TGlobalObject::GetLoginName());
  const struct Case {
    std::string Chosen, Shown;
    bool Stored;
    std::string Folder, Warning;
  } cases[] = {
      {"", "/shown", false, "", ""},            // cancelled
      {pictures, pictures, false, "", ""},      // the folder shown already
      {pictures, "/shown", true, pictures, ""}, // writable: stored
      {"/", "/shown", true, "/", ""},           // short, but a writable folder
      {"D:", "/shown", false, "", "The path D: is not a valid directory."},
      {underFile, "/shown", true, Default(),
       "You login as " + login + " .You don't have permission to write to directory:" + underFile},
  };
  for (const Case &c : cases) {
    Settings().WriteString("settings", "SnapOutPutDir", "/before");
    const TFolderChoice r = ChooseSnapshotFolder(Global, c.Chosen, c.Shown);
    EXPECT_EQ(r.Stored, c.Stored) << c.Chosen;
    EXPECT_EQ(r.Folder, c.Folder) << c.Chosen;
    EXPECT_EQ(r.Warning, c.Warning) << c.Chosen;
    EXPECT_EQ(Settings().ReadString("settings", "SnapOutPutDir", ""), c.Stored ? c.Folder : "/before") << c.Chosen;
  }
}

TEST_F(PreferencesTest, OpenUsesTheStoredFolderWhenTheLineHoldsMoreThanTwoCharacters) {
  Settings().WriteString("settings", "snapOutPutDir", "/stored/snaps");
  EXPECT_EQ(SnapshotFolderToOpen(Global, ""), "");
  EXPECT_EQ(SnapshotFolderToOpen(Global, "/a"), "");
  EXPECT_EQ(SnapshotFolderToOpen(Global, "/ab"), "/stored/snaps");
  fs::remove(Dir / "settings.ini");
  EXPECT_EQ(SnapshotFolderToOpen(Global, "/edited/line"), Default());
}
