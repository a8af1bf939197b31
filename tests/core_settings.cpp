// Settings store: the INI layer, TGlobalObject and the typed settings.

#include "AppSettings.h"
#include "DesktopServices.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

using vt::WriteText;

// Section and key names are compared without regard to case, and a later write under another
// spelling updates the entry while keeping the spelling of the first write, as the key list below
// shows.
TEST(IniFile, NamesMatchWithoutCaseAndValuesFollowPrivateProfileRules) {
  vt::TempDir dir;
  TIniFile ini(dir / "a.ini");
  ASSERT_TRUE(ini.WriteString("settings", "snapOutPutDir", "/x/y"));
  ASSERT_TRUE(ini.WriteString("formatInfo101", "parazoom", "pan"));
  EXPECT_EQ(ini.ReadString("Settings", "SnapOutPutDir", "def"), "/x/y");
  EXPECT_EQ(ini.ReadString("FORMATINFO101", "paraZoom", "def"), "pan");
  // A write in another case replaces the key instead of adding a second one.
  ASSERT_TRUE(ini.WriteString("SETTINGS", "SNAPOUTPUTDIR", "/z"));
  EXPECT_EQ(ini.ReadSectionKeys("settings"), std::vector<std::string>{"snapOutPutDir"});
  EXPECT_EQ(ini.ReadString("settings", "snapoutputdir", ""), "/z");

  // Spaces around the section name, the key and the value are trimmed, and one enclosing pair of
  // double or single quotes is removed from the value.
  WriteText(dir / "b.ini", "[ s ]\n  key1 =  spaced value  \nquoted=\"a b\"\nempty=\nsingle='x'\n");
  TIniFile b(dir / "b.ini");
  EXPECT_EQ(b.ReadString("s", "key1", "def"), "spaced value");
  EXPECT_EQ(b.ReadString("s", "quoted", "def"), "a b");
  EXPECT_EQ(b.ReadString("s", "single", "def"), "x");
  EXPECT_EQ(b.ReadString("s", "empty", "def"), ""); // present but empty: no default
  EXPECT_EQ(b.ReadString("s", "missing", "def"), "def");
  EXPECT_EQ(b.ReadString("other", "key1", "def"), "def");
  // A file that does not exist behaves as an empty one, so every read returns its default.
  EXPECT_EQ(TIniFile(dir / "none.ini").ReadString("s", "key1", "def"), "def");
}

// ReadInteger takes only whole decimal text that fits the result; trailing letters, a fraction, an
// empty value or a number too large all give the default. ReadBool treats any nonzero integer as
// true, 0 as false, and non-numeric text as the default.
TEST(IniFile, IntegerAndBooleanReads) {
  vt::TempDir dir;
  WriteText(dir / "n.ini",
            "[n]\nint=42\nneg=-7\ntext=abc\nhalf=12abc\nfloat=1.5\nempty=\nbig=99999999999\none=1\nzero=0\n"
            "two=2\n");
  TIniFile ini(dir / "n.ini");
  EXPECT_EQ(ini.ReadInteger("n", "int", 5), 42);
  EXPECT_EQ(ini.ReadInteger("n", "neg", 5), -7);
  for (const char *key : {"text", "half", "float", "empty", "big", "missing"})
    EXPECT_EQ(ini.ReadInteger("n", key, 5), 5) << key;
  EXPECT_TRUE(ini.ReadBool("n", "one", false));
  EXPECT_TRUE(ini.ReadBool("n", "two", false));
  EXPECT_FALSE(ini.ReadBool("n", "zero", true));
  EXPECT_TRUE(ini.ReadBool("n", "text", true));
  EXPECT_FALSE(ini.ReadBool("n", "text", false));

  // Booleans are stored as "1" or "0" and integers as plain decimal text, which is the form the
  // reads above accept.
  ASSERT_TRUE(ini.WriteBool("n", "flag", true));
  ASSERT_TRUE(ini.WriteBool("n", "off", false));
  ASSERT_TRUE(ini.WriteInteger("n", "count", -12));
  EXPECT_EQ(ini.ReadString("n", "flag", ""), "1");
  EXPECT_EQ(ini.ReadString("n", "off", ""), "0");
  EXPECT_EQ(ini.ReadString("n", "count", ""), "-12");
}

TEST(IniFile, WriteIsOnDiskAndKeepsEverythingElse) {
  vt::TempDir dir;
  const fs::path file = dir / "keep.ini";
  const std::string original = "; leading comment\n"
                               "[settings]\r\n"
                               "OutPutDir=/old\r\n"
                               "# hash comment=not a key\r\n"
                               "UnknownKey = kept  \r\n"
                               "garbage line without equals\r\n"
                               "\r\n"
                               "[Mystery]\r\n"
                               "x=1\r\n";
  WriteText(file, original);
  TIniFile ini(file);
  // The key is written in lower case, yet the file keeps the existing line's spelling "OutPutDir".
  // The new key "jpgCmp" goes after the section's last non-blank line, and the new section is
  // appended after a blank line, using CRLF line endings.
  ASSERT_TRUE(ini.WriteString("settings", "outputdir", "/new"));
  ASSERT_TRUE(ini.WriteString("settings", "jpgCmp", "30"));
  ASSERT_TRUE(ini.WriteString("lstformat", "0", "1"));

  // The bytes on disk, read without the INI layer, already hold the writes.
  const std::string now = vt::ReadFileBytes(file);
  // Everything the layer does not understand survives byte for byte: comment lines, unknown keys
  // with their spacing, lines without '=', and the LF ending of the first line.
  EXPECT_EQ(now, "; leading comment\n"
                 "[settings]\r\n"
                 "OutPutDir=/new\r\n"
                 "# hash comment=not a key\r\n"
                 "UnknownKey = kept  \r\n"
                 "garbage line without equals\r\n"
                 "jpgCmp=30\r\n"
                 "\r\n"
                 "[Mystery]\r\n"
                 "x=1\r\n"
                 "\r\n"
                 "[lstformat]\r\n"
                 "0=1\r\n");
  // A line starting with '#' is a comment, so its text before '=' is never a key.
  EXPECT_EQ(ini.ReadString("settings", "# hash comment", "none"), "none");
  // No temporary files are left beside it.
  int files = 0;
  // Only keep.ini may remain, so any intermediate file used while writing must be gone once each
  // write returns.
  for (const auto &e : fs::directory_iterator(dir.path()))
    (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST(IniFile, WriteFailsWhenTheFolderIsMissing) {
  vt::TempDir dir;
  TIniFile ini(dir / "missing" / "s.ini");
  // The write reports failure and neither the folder nor the file appears, so later reads still
  // see defaults.
  EXPECT_FALSE(ini.WriteString("a", "b", "c"));
  EXPECT_EQ(ini.ReadString("a", "b", "def"), "def");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(GlobalObject, VersionTextAndSetterRules) {
  // Worked example: 4, 8, 0, 16 give "4.8016", which is the major number, a dot and then the other
  // three joined, padded with one space on each side.
  EXPECT_EQ(TGlobalObject::FormatVersionText(4, 8, 0, 16), " 4.8016 ");
  // The build's own version has the same shape.
  const std::string v = TGlobalObject::GetVersionText();
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(v.front(), ' ');
  EXPECT_EQ(v.back(), ' ');

  TGlobalObject g;
  EXPECT_EQ(g.ProductTitle(), "Vantic SWF Converter");
  EXPECT_EQ(g.VersionText(), " ver 1.80 ");
  // Empty texts are ignored, and so is the three-character settings name "/ab", while the
  // four-character "/abc" below is taken.
  g.SetProductTitle("");
  g.SetVersionText("");
  g.SetSettingsFileName("/ab");
  g.SetFormatFileName("");
  EXPECT_EQ(g.ProductTitle(), "Vantic SWF Converter");
  EXPECT_EQ(g.VersionText(), " ver 1.80 ");
  EXPECT_NE(g.SettingsFileName(), "/ab");
  g.SetSettingsFileName("/abc");
  EXPECT_EQ(g.SettingsFileName(), "/abc");

  // RightPart keeps the last n characters, or the whole text when n exceeds its length.
  EXPECT_EQ(TGlobalObject::RightPart("abcdef", 2), "ef");
  EXPECT_EQ(TGlobalObject::RightPart("ab", 5), "ab");
  EXPECT_FALSE(TGlobalObject::GetLoginName().empty());
}

TEST(GlobalObject, DataFolderFromTheEnvironment) {
  vt::TempDir dir;
  vt::EnvScope home("HOME", dir.path().string());
  {
    vt::EnvScope over("VANTIC_CONFIG_DIR", (dir / "portable").string());
    // VANTIC_CONFIG_DIR wins over every other source, and the folder is returned with a trailing
    // slash. Both data files are placed directly inside it.
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(), (dir / "portable").string() + "/");
    TGlobalObject g;
    EXPECT_EQ(g.SettingsFileName(), (dir / "portable" / "vanticvevuduzovara.ini").string());
    EXPECT_EQ(g.FormatFileName(), (dir / "portable" / "vanticswfformat.ini").string());
  }
  // The variable is cleared outright so that any value present before the test cannot hide the XDG
  // branches.
  unsetenv("VANTIC_CONFIG_DIR");
  {
    vt::EnvScope xdg("XDG_CONFIG_HOME", (dir / "cfg").string());
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(), (dir / "cfg" / "vantic").string() + "/");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored and the folder falls back to HOME/.config/vantic.
    vt::EnvScope xdg("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(), (dir / ".config" / "vantic").string() + "/");
  }
  // The default output folder depends only on HOME, not on the configuration folder.
  EXPECT_EQ(TGlobalObject::DefaultFolder(), (dir / "reelshift").string());
}

TEST(GlobalObject, PrepareDataFolderCopiesTheDefinitionFileOnce) {
  vt::TempDir dir;
  vt::EnvScope over("VANTIC_CONFIG_DIR", (dir / "a" / "b").string());
  TGlobalObject g;
  // The nested folders a/b do not exist yet; they are created and the definition file is copied
  // there.
  ASSERT_TRUE(g.PrepareDataFolder(std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini"));
  EXPECT_TRUE(fs::is_regular_file(g.FormatFileName()));
  // A definition file the user changed is not replaced.
  WriteText(g.FormatFileName(), "[formatInfo0]\nFileExt=xyz\n");
  ASSERT_TRUE(g.PrepareDataFolder(std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini"));
  EXPECT_EQ(g.Formats().ReadString("formatInfo0", "FileExt", ""), "xyz");
}

TEST(GlobalObject, FolderFallbacks) {
  vt::TempDir dir;
  vt::EnvScope home("HOME", dir.path().string());
  vt::EnvScope over("VANTIC_CONFIG_DIR", dir.path().string());
  TGlobalObject g;
  std::vector<std::string> warnings;
  // Each warning is recorded as caption, then '|', then text, so the exact message can be compared
  // later.
  g.OnWarning = [&](const std::string &caption, const std::string &text) { warnings.push_back(caption + "|" + text); };
  TIniFile s = g.Settings();
  const std::string fallback = (dir / "reelshift").string();

  // Writable folders stay; a folder that cannot be written is replaced by
  // ~/reelshift, which is stored.
  fs::create_directories(dir / "out");
  EXPECT_TRUE(TGlobalObject::IsDirectoryWritable((dir / "out").string()));
  s.WriteString("settings", "OutPutDir", (dir / "out").string());
  EXPECT_EQ(g.ResolveFolderSetting("OutPutDir"), (dir / "out").string());
  s.WriteString("settings", "snapOutPutDir", (dir / "nowhere").string());
  EXPECT_FALSE(TGlobalObject::IsDirectoryWritable((dir / "nowhere").string()));
  // The key lookup ignores case, so the fallback is stored back under the existing spelling
  // "snapOutPutDir" and no second key is added.
  EXPECT_EQ(g.ResolveFolderSetting("SnapOutPutDir"), fallback);
  EXPECT_EQ(s.ReadString("settings", "SnapOutPutDir", ""), fallback);
  EXPECT_EQ(s.ReadSectionKeys("settings"), (std::vector<std::string>{"OutPutDir", "snapOutPutDir"}));

  // A missing folder is created with its parents, silently.
  EXPECT_EQ(g.EnsureFolder((dir / "x" / "y").string(), "OutPutDir"), (dir / "x" / "y").string());
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  EXPECT_TRUE(warnings.empty());

  // A folder below a regular file cannot be created (even as root).
  WriteText(dir / "file", "x");
  const std::string bad = (dir / "file" / "sub").string();
  // When creation fails, the fallback folder is returned, created and stored under the given key,
  // and exactly one warning is raised. The message text, including its missing spaces, is compared
  // verbatim.
  EXPECT_EQ(g.EnsureFolder(bad, "OutPutDir"), fallback);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Warning|Cannot create output directory:" + bad + ".It will create default directory " + fallback + "!");
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(s.ReadString("settings", "OutPutDir", ""), fallback);
}

TEST(AppSettings, DefaultsAndClampingOfEveryKey) {
  vt::TempDir dir;
  vt::EnvScope home("HOME", dir.path().string());
  TAppSettings a(TIniFile(dir / "s.ini"));
  const std::string home_folder = (dir / "reelshift").string();
  // A missing file gives every default.
  EXPECT_EQ(a.OutputDir(), home_folder);
  EXPECT_EQ(a.SnapOutputDir(), home_folder);
  EXPECT_EQ(a.FormatCode(), 1);
  EXPECT_EQ(a.FormatName(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
  EXPECT_TRUE(a.CategoryCollapsed(2));
  EXPECT_EQ(a.FormatZoom(103), "lbox");
  EXPECT_EQ(a.Volume(), 0);
  EXPECT_FALSE(a.Mute());
  EXPECT_TRUE(a.SnapFullSize() && a.SnapSmallSize() && a.SnapBmp() && a.SnapJpg());
  EXPECT_EQ(a.JpgCmp(), 30);
  EXPECT_EQ(a.RunPriority(), 1);

  // Stored texts as a user's editor may leave them: value read, or what the
  // key shows for it.
  struct Case {
    const char *Key, *Stored;
    int Volume, JpgCmp, Priority; // -1: not checked
    std::optional<int> RunPriority;
  };
  // Volume outside 0..128 shows 64 and non-numeric text shows 0. jpgCmp is clamped into 1..100. A
  // priority outside the valid range shows 1, while RunPriority gives no value, unlike the missing
  // key, which gave 1.
  const Case cases[] = {
      {"volume", "300", 64, -1, -1, {}},
      {"volume", "-1", 64, -1, -1, {}},
      {"volume", "128", 128, -1, -1, {}},
      {"volume", "x", 0, -1, -1, {}},
      {"jpgCmp", "0", -1, 1, -1, {}},
      {"jpgCmp", "250", -1, 100, -1, {}},
      {"jpgCmp", "75", -1, 75, -1, {}},
      {"Priority", "3", -1, -1, 3, 3},
      {"priority", "7", -1, -1, 1, std::nullopt},
      {"priority", "-2", -1, -1, 1, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Stored);
    TIniFile ini(dir / "t.ini");
    ini.WriteString("settings", c.Key, c.Stored);
    TAppSettings t(ini);
    // A column holding -1 is not checked; the Priority column also decides whether RunPriority is
    // compared.
    if (c.Volume >= 0) {
      EXPECT_EQ(t.Volume(), c.Volume);
    }
    if (c.JpgCmp >= 0) {
      EXPECT_EQ(t.JpgCmp(), c.JpgCmp);
    }
    if (c.Priority >= 0) {
      EXPECT_EQ(t.Priority(), c.Priority);
      EXPECT_EQ(t.RunPriority(), c.RunPriority);
    }
    // The file is removed so that each case starts with only its own key.
    fs::remove(dir / "t.ini");
  }
  // Showing a clamped value leaves the stored one as it was.
  TIniFile t(dir / "t.ini");
  t.WriteString("settings", "volume", "300");
  EXPECT_EQ(TAppSettings(t).Volume(), 64);
  EXPECT_EQ(t.ReadString("settings", "volume", ""), "300");
  // A snapshot flag is on only when it reads 1.
  t.WriteString("settings", "snapBmp", "2");
  EXPECT_FALSE(TAppSettings(t).SnapBmp());

  // Writers clamp, store booleans as 1/0, and the snapshot folder goes under
  // the spelling Preferences uses, where SnapOutPutDir finds it.
  a.SetVolume(500);
  a.SetJpgCmp(0);
  a.SetSnapJpg(false);
  a.SetSnapOutputDir("/snaps");
  a.SetFormat(103, "H.264/MPEG-4 AVC Video (*.mp4)");
  a.SetCategoryCollapsed(1, false);
  TIniFile s(dir / "s.ini");
  // The writers clamp the same way as the readers: 500 is stored as 128 and 0 as 1.
  EXPECT_EQ(s.ReadString("settings", "volume", ""), "128");
  EXPECT_EQ(s.ReadString("settings", "jpgCmp", ""), "1");
  EXPECT_EQ(s.ReadString("settings", "snapJpg", ""), "0");
  // Keys appear in the order of their first write, and SetFormat writes the name before the code.
  // The collapsed flag does not land in this section.
  EXPECT_EQ(s.ReadSectionKeys("settings"),
            (std::vector<std::string>{"volume", "jpgCmp", "snapJpg", "snapOutPutDir", "FormatName", "FormatCode"}));
  EXPECT_EQ(a.SnapOutputDir(), "/snaps");
  EXPECT_EQ(a.FormatCode(), 103);
  EXPECT_FALSE(a.CategoryCollapsed(1));
}

TEST(DesktopServices, OpenOutputFolderOpensTheStoredFolder) {
  vt::TempDir dir;
  vt::EnvScope over("VANTIC_CONFIG_DIR", dir.path().string());
  struct Recorder : TDesktopOpener {
    std::vector<std::string> Opened;
    bool OpenFolder(const std::string &f) override {
      Opened.push_back(f);
      return true;
    }
    bool OpenAddress(const std::string &) override { return false; }
  } rec;
  TGlobalObject g;
  TAppSettings(g).SetOutputDir("/stored/out");
  // A two-character text is refused without opening anything. A longer text opens the stored
  // output folder rather than the text that was passed, so the opener sees only "/stored/out".
  EXPECT_FALSE(OpenOutputFolder(g, "ab", rec)); // 2 characters: nothing
  EXPECT_TRUE(OpenOutputFolder(g, "/line/text", rec));
  EXPECT_EQ(rec.Opened, std::vector<std::string>{"/stored/out"});
}
