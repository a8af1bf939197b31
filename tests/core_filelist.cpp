// File list model and destination naming.

#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "MediaFiles.h"
#include "ProbeAdapters.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

class FileList : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    fs::create_directories(Dir / "config");
    G = std::make_unique<TGlobalObject>();
    G->OnWarning = [this](const std::string &caption, const std::string &text) {
      Warnings.push_back(caption + "|" + text);
    };
    Out = (Dir / "out").string();
    G->Settings().WriteString("settings", "OutPutDir", Out);
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  static void Touch(const fs::path &p) { std::ofstream(p) << "x"; }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
  std::vector<std::string> Warnings;
  std::string Out;
};

// A probe that knows every file and makes it 125 seconds long, except names
// containing "bad".
bool FakeProbe(const std::string &path, int64_t &us, std::string &error) {
  if (path.find("bad") != std::string::npos) {
    error = "Invalid data found when processing input";
    return false;
  }
  us = 125'400'000;
  return true;
}

} // namespace

TEST_F(FileList, MakeOutputPathNamesAndNumbers) {
  const std::string suffix = ".flv";
  EXPECT_EQ(MakeOutputPath(*G, "/v/clip.avi", suffix), Out + "/clip_(new).flv");
  EXPECT_TRUE(fs::is_directory(Out)); // made on the way
  Touch(Out + "/clip_(new).flv");
  EXPECT_EQ(MakeOutputPath(*G, "/v/clip.avi", suffix), Out + "/clip_(new_1).flv");
  Touch(Out + "/clip_(new_1).flv");
  // A dangling link takes its name too.
  fs::create_symlink(Dir / "nowhere", Out + "/clip_(new_2).flv");
  EXPECT_EQ(MakeOutputPath(*G, "/v/clip.avi", suffix), Out + "/clip_(new_3).flv");

  // Only the last extension goes; a name without one stays whole; a folder
  // with a dot keeps its dot; the folder may end with "/".
  EXPECT_EQ(MakeOutputPath(*G, "/v/my.holiday.mpg", suffix), Out + "/my.holiday_(new).flv");
  EXPECT_EQ(MakeOutputPath(*G, "/v/README", suffix), Out + "/README_(new).flv");
  EXPECT_EQ(MakeOutputPath(*G, "/v.d/README", suffix), Out + "/README_(new).flv");
  G->Settings().WriteString("settings", "OutPutDir", Out + "/");
  EXPECT_EQ(MakeOutputPath(*G, "clip.avi", ".mp3"), Out + "/clip_(new).mp3");
  EXPECT_TRUE(Warnings.empty());
}

TEST_F(FileList, MakeOutputPathFallsBackWhenTheFolderCannotBeMade) {
  Touch(Dir / "file");
  const std::string bad = (Dir / "file" / "out").string();
  G->Settings().WriteString("settings", "OutPutDir", bad);
  const std::string fallback = (Dir / "reelshift").string();
  // The file goes to the default folder (it exists now) and the setting
  // follows it.
  EXPECT_EQ(MakeOutputPath(*G, "/v/clip.avi", ".mp4"), fallback + "/clip_(new).mp4");
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_EQ(Warnings[0],
            "Warning|Cannot create output directory:" + bad + ".It will create default directory " + fallback + "!");
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(G->Settings().ReadString("settings", "OutPutDir", ""), fallback);
  EXPECT_EQ(MakeOutputPath(*G, "/v/clip.avi", ".mp4"), fallback + "/clip_(new).mp4");
  EXPECT_EQ(Warnings.size(), 1u);
}

TEST_F(FileList, AddSkipsFoldersDuplicatesAndUnreadableFiles) {
  TIniFile s = G->Settings();
  s.WriteString("settings", "FormatCode", "0");
  TIniFile d = G->Formats();
  d.WriteValues("formatInfo0", {{"FileExt", "flv"}});
  s.WriteValues("formatInfo0", {{"paraZoom", "pan"}});
  fs::create_directories(Dir / "folder");
  TFileListModel list;
  int changes = 0, emptied = 0;
  list.OnEndChange = [&] { ++changes; };
  list.OnEmptied = [&] { ++emptied; };

  const auto r =
      list.AddFiles(*G, {"/v/a.avi", (Dir / "folder").string(), "/v/bad.avi", "/v/a.avi", "/v/A.avi"}, FakeProbe);
  EXPECT_EQ(r.Added, 2);
  ASSERT_EQ(r.Skipped.size(), 1u);
  EXPECT_EQ(r.Skipped[0], "/v/bad.avi: Invalid data found when processing input");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.ReportView());
  EXPECT_EQ(list.Selected(), 0);
  EXPECT_EQ(list.Focused(), 0);

  const TFileListRow &a = list.Row(0);
  EXPECT_EQ(a.Caption, "/v/a.avi");
  EXPECT_TRUE(a.Checked);
  EXPECT_EQ(a.SubItems[SUB_LENGTH], "0:02:05");
  EXPECT_EQ(a.SubItems[SUB_TRIMMED], "0:02:05");
  // The name the conversion writes (no "_ipod").
  EXPECT_EQ(a.SubItems[SUB_DESTINATION], "a_(new).flv");
  EXPECT_EQ(a.SubItems[SUB_PROGRESS], "");
  ASSERT_TRUE(a.Record);
  EXPECT_EQ(a.Record->DestPath, Out + "/a_(new).flv");
  EXPECT_EQ(a.Record->Duration, 125);
  EXPECT_EQ(a.Record->ZoomMode, "pan");
  EXPECT_EQ(a.Record->BatchIndex, 0);
  EXPECT_EQ(a.Record->Brightness, 255);
  // The batch position counts the skipped paths too.
  EXPECT_EQ(list.Row(1).Caption, "/v/A.avi");
  EXPECT_EQ(list.Row(1).Record->BatchIndex, 4);

  // Three files at once each get their own destination once.
  list.AddFiles(*G, {"/w/x.mpg", "/w/y.mpg", "/w/z.mpg"}, FakeProbe);
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Row(4).SubItems[SUB_DESTINATION], "z_(new).flv");
  EXPECT_EQ(list.Selected(), 0);

  list.SetDestination(4, Out + "/z_(new_1).flv");
  EXPECT_EQ(list.Row(4).SubItems[SUB_DESTINATION], "z_(new_1).flv");
  EXPECT_EQ(list.Row(4).Record->DestPath, Out + "/z_(new_1).flv");

  // Removing: the next row takes the selection; at the end the new last row.
  list.Select(1);
  list.RemoveSelected();
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Selected(), 1);
  EXPECT_EQ(list.Row(1).Caption, "/w/x.mpg");
  list.Select(3);
  list.RemoveSelected();
  EXPECT_EQ(list.Selected(), 2);
  EXPECT_EQ(list.Focused(), 2);
  list.Select(-1);
  list.RemoveSelected(); // nothing selected: nothing happens
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(emptied, 0);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.ReportView());
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_EQ(emptied, 1);
  const int before = changes;
  list.Clear(); // empty: nothing happens
  EXPECT_EQ(changes, before);

  list.AddFiles(*G, {"/v/only.avi"}, FakeProbe);
  list.RemoveSelected();
  EXPECT_FALSE(list.ReportView());
  EXPECT_EQ(emptied, 2);
}

TEST_F(FileList, AddProbesThroughTheComponent) {
  vt::LoadLibrariesOrFail();
  ASSERT_TRUE(PrepareSettingsFiles(*G, std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini"));
  vt::ClipRecipe recipe;
  recipe.Seconds = 2.5;
  const fs::path clip = vt::MakeClip(Dir / "clip.mp4", recipe);
  const fs::path junk = Dir / "junk.mp4";
  std::ofstream(junk) << "this is not a media file";
  TFFmpegVCL component;
  {
    // The duration comes from the probe the component attaches to an input.
    const int task = component.AddTask(clip.string());
    ASSERT_GE(task, 0) << component.LastErrMsg();
    ASSERT_NE(component.InputProbe(task, 0), nullptr);
    component.ClearTasks();
  }
  TFileListModel list;
  const auto r = list.AddFiles(*G, {clip.string(), junk.string()}, MakeDurationProbe(component));
  EXPECT_EQ(r.Added, 1);
  EXPECT_EQ(r.Skipped.size(), 1u);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Row(0).SubItems[SUB_LENGTH], "0:00:02");
  // First run: SWF is the chosen format.
  EXPECT_EQ(list.Row(0).SubItems[SUB_DESTINATION], "clip_(new).swf");
  EXPECT_EQ(list.Row(0).Record->ZoomMode, "full");
  EXPECT_EQ(component.TaskCount(), 0);
}

TEST_F(FileList, ProbeCacheProbesEachUnchangedSourceOnce) {
  const fs::path a = Dir / "a.mp4";
  const fs::path bad = Dir / "bad.mp4";
  std::ofstream(a) << "first";
  Touch(bad);
  std::map<std::string, int> probes;
  TProbeCache cache([&](const std::string &path, TProbeFacts &facts, std::string &error) {
    ++probes[path];
    if (path == bad.string()) {
      error = "Unknown format";
      return false;
    }
    facts.Duration = static_cast<int64_t>(fs::file_size(path)) * 1000000;
    return true;
  });
  const TDurationProbe listProbe = cache.DurationProbe();
  const TSourceProbe startProbe = cache.SourceProbe();

  int64_t duration = 0;
  std::string error;
  ASSERT_TRUE(listProbe(a.string(), duration, error));
  EXPECT_EQ(duration, 5000000);
  TProbeFacts facts;
  ASSERT_TRUE(startProbe(a.string(), facts, error));
  EXPECT_EQ(facts.Duration, 5000000);
  EXPECT_EQ(probes[a.string()], 1) << "listing and starting share one probe";

  // A file that changed between listing and starting is probed afresh.
  std::ofstream(a) << "changed!";
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(2));
  ASSERT_TRUE(startProbe(a.string(), facts, error));
  EXPECT_EQ(facts.Duration, 8000000);
  EXPECT_EQ(probes[a.string()], 2);

  // Failures are not remembered: each attempt probes and reports again.
  EXPECT_FALSE(listProbe(bad.string(), duration, error));
  EXPECT_EQ(error, "Unknown format");
  EXPECT_FALSE(startProbe(bad.string(), facts, error));
  EXPECT_EQ(probes[bad.string()], 2);
}

// A new format or output folder renames every row's destination, so the
// column names the file the run will write; an unchanged name raises nothing.
TEST_F(FileList, DestinationsFollowTheFormatAndTheFolder) {
  TIniFile s = G->Settings();
  TIniFile d = G->Formats();
  d.WriteValues("formatInfo0", {{"FileExt", "flv"}});
  d.WriteValues("formatInfo103", {{"FileExt", "mp4"}});
  s.WriteString("settings", "FormatCode", "0");
  TFileListModel list;
  list.AddFiles(*G, {"/v/a.avi", "/w/b.mkv"}, FakeProbe);
  std::vector<int> changed;
  list.OnRowChanged = [&](int row, unsigned parts) {
    if (parts & rpDestination)
      changed.push_back(row);
  };
  list.RefreshDestinations(*G);
  EXPECT_TRUE(changed.empty());

  s.WriteString("settings", "FormatCode", "103");
  list.RefreshDestinations(*G);
  EXPECT_EQ(changed, (std::vector<int>{0, 1}));
  EXPECT_EQ(list.Row(0).SubItems[SUB_DESTINATION], "a_(new).mp4");
  EXPECT_EQ(list.Row(1).Record->DestPath, Out + "/b_(new).mp4");

  const std::string other = (Dir / "other").string();
  s.WriteString("settings", "OutPutDir", other);
  list.RefreshDestinations(*G);
  EXPECT_EQ(list.Row(0).Record->DestPath, other + "/a_(new).mp4");
}

TEST(SecondsText, HoursMinutesSeconds) {
  EXPECT_EQ(SecondsText(0), "0:00:00");
  EXPECT_EQ(SecondsText(125), "0:02:05");
  EXPECT_EQ(SecondsText(3600 * 12 + 61), "12:01:01");
  EXPECT_EQ(SecondsText(-1), "0:00:00");
}

TEST_F(FileList, RowEditsStoreTheirValuesAndNameTheCellsTheyChanged) {
  TFileListModel list;
  list.AddFiles(*G, {"/v/a.avi", "/v/b.avi"}, FakeProbe);
  std::vector<std::pair<int, unsigned>> notices;
  list.OnRowChanged = [&](int row, unsigned parts) { notices.emplace_back(row, parts); };
  auto last = [&] { return notices.empty() ? std::pair<int, unsigned>{-1, 0} : notices.back(); };

  list.SetChecked(1, false);
  EXPECT_FALSE(list.Row(1).Checked);
  EXPECT_EQ(last(), (std::pair<int, unsigned>{1, rpCheck}));
  list.SetProgressText(0, "25%");
  EXPECT_EQ(list.Row(0).SubItems[SUB_PROGRESS], "25%");
  EXPECT_EQ(last(), (std::pair<int, unsigned>{0, rpProgress}));
  list.SetDestination(1, "/o/b_(new_1).mp4");
  EXPECT_EQ(last(), (std::pair<int, unsigned>{1, rpDestination | rpRecord}));

  // Trim: "Trimmed Length" shows the converted seconds in the text of
  // "Length". No length means the rest of the file from the start, which
  // stays; going back to the whole file puts back the file's own length
  // (the column never keeps an earlier trim's text).
  list.SetTrim(0, 10'000'000, 60'000'000);
  EXPECT_EQ(list.Row(0).Record->TrimStart, 10'000'000);
  EXPECT_EQ(list.Row(0).Record->TrimLength, 60'000'000);
  EXPECT_EQ(list.Row(0).SubItems[SUB_TRIMMED], "0:01:00");
  EXPECT_EQ(last(), (std::pair<int, unsigned>{0, rpTrimmed | rpRecord}));
  list.SetTrim(0, 5'000'000, 0);
  EXPECT_EQ(list.Row(0).Record->TrimStart, 5'000'000);
  EXPECT_EQ(list.Row(0).Record->TrimLength, 0);
  EXPECT_EQ(list.Row(0).SubItems[SUB_TRIMMED], "0:02:00");
  EXPECT_EQ(last(), (std::pair<int, unsigned>{0, rpTrimmed | rpRecord}));
  list.SetTrim(0, -1, 0);
  EXPECT_EQ(list.Row(0).Record->TrimStart, 0);
  EXPECT_EQ(list.Row(0).SubItems[SUB_TRIMMED], list.Row(0).SubItems[SUB_LENGTH]);

  TCropAndEffects e = TCropAndEffects::Of(*list.Row(1).Record);
  EXPECT_EQ(e.Zoom, "lbox");
  e.CropTop = 8, e.CropEntryUp = 4, e.Brightness = 300, e.Exposure = -20, e.ProcessAddedText = true;
  e.Zoom.clear(); // zoom kept
  list.SetCropAndEffects(1, e);
  const TlvFilesRecord &r = *list.Row(1).Record;
  EXPECT_EQ(r.CropTop, 8);
  EXPECT_EQ(r.CropEntryUp, 4);
  EXPECT_EQ(r.Brightness, 300);
  EXPECT_EQ(r.Exposure, -20);
  EXPECT_TRUE(r.ProcessAddedText);
  EXPECT_EQ(r.ZoomMode, "lbox");
  e.Zoom = "full";
  list.SetCropAndEffects(1, e);
  EXPECT_EQ(r.ZoomMode, "full");
  EXPECT_EQ(last(), (std::pair<int, unsigned>{1, rpRecord}));

  TWmRec wm;
  wm.Text = "hello";
  wm.End = 5;
  list.SetWatermarks(1, {wm, wm});
  EXPECT_EQ(r.Watermarks.size(), 2u);
  EXPECT_EQ(last(), (std::pair<int, unsigned>{1, rpRecord}));
  EXPECT_EQ(notices.size(), 9u);

  // Each column has its own bit.
  for (int c = 0; c < 5; ++c)
    for (int d = 0; d < 5; ++d)
      EXPECT_EQ((RowPartOfColumn(c) & RowPartOfColumn(d)) != 0, c == d);
}

TEST(MediaFiles, DialogFilterAndMediaNames) {
  const std::string filter = QtFileDialogFilter(ADD_FILES_FILTER);
  size_t entries = 1;
  for (size_t p = filter.find(";;"); p != std::string::npos; p = filter.find(";;", p + 2))
    ++entries;
  EXPECT_EQ(entries, 36u);
  // The trailing ";" leaves no empty pattern; a name's own pattern group
  // gives way to Qt's form.
  EXPECT_EQ(filter.rfind("All Supported Video Formats (*.AVI *.AVM *.ASF ", 0), 0u);
  EXPECT_NE(filter.find("*.NSV *.SWF);;All Supported Audio Formats (*.MP3 "), std::string::npos);
  EXPECT_NE(filter.find(";;MPEG files (*.mpg *.mpeg);;"), std::string::npos);
  EXPECT_EQ(filter.substr(filter.size() - 17), ";;All files (*.*)");

  const std::pair<const char *, bool> names[] = {
      {"clip.MKV", true}, {"/a/b/song.flac", true}, {"x.m2ts", true},      {"x.ra", true},       {"notes.txt", false},
      {"README", false},  {".mp4", false},          {"a.mp4.part", false}, {"dir.avi/x", false},
  };
  for (const auto &[name, media] : names)
    EXPECT_EQ(IsMediaFileName(name), media) << name;
}
