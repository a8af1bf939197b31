// Batches: the destinations of one run never collide, an output never
// replaces a file that is already there, and the written name is what the
// list, the run's record and the command-line tool's summary show.

#include "ConversionTest.h"
#include "ProbeAdapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kMp3 = 200;

// A short sine WAV of the given length.
fs::path MakeWav(const fs::path &file, double seconds) {
  fs::create_directories(file.parent_path());
  vt::ClipRecipe recipe;
  recipe.Seconds = seconds;
  recipe.Video = false;
  recipe.Args = {"-c:a", "pcm_s16le"};
  return vt::MakeClip(file, recipe);
}

double Duration(const fs::path &file) {
  const auto facts = vt::Probe(file);
  const auto it = facts.find("format.duration");
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class Batch : public vt::ConversionTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(vt::ConversionTest::SetUp());
    SelectFormat(kMp3, Out);
  }

  // Runs the tool with this test's settings folder; the exit code.
  int Cli(std::vector<std::string> args, std::string *out) {
    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", (Dir / "cli-config").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vt::Run(argv, out);
  }

  fs::path Out = Dir / "out";
};

// Two sources of the same name in two folders: each gets its own output,
// and the summary names both.
TEST_F(Batch, SameNamesInTwoFoldersGiveTwoOutputs) {
  const fs::path a = MakeWav(Dir / "a" / "clip.wav", 0.4);
  const fs::path b = MakeWav(Dir / "b" / "clip.wav", 1.2);
  std::string text;
  ASSERT_EQ(Cli({"convert", "--format", "200", "--out", Out.string(), a.string(), b.string()}, &text), 0) << text;
  const fs::path first = Out / "clip_(new).mp3";
  const fs::path second = Out / "clip_(new_1).mp3";
  EXPECT_NEAR(Duration(first), 0.4, 0.1) << text;
  EXPECT_NEAR(Duration(second), 1.2, 0.1) << text;
  EXPECT_NE(text.find(first.string()), std::string::npos) << text;
  EXPECT_NE(text.find(second.string()), std::string::npos) << text;
}

// A file that appears under a row's destination after the run handed the
// name out (another program, another run) is left as it is: the output
// takes the next free name, and the row, the run's record and the list
// show that name.
TEST_F(Batch, AFileThatAppearsAtTheDestinationIsLeftAlone) {
  const fs::path a = MakeWav(Dir / "a" / "clip.wav", 0.4);
  const fs::path b = MakeWav(Dir / "b" / "clip.wav", 1.2);
  TFileListModel list;
  ASSERT_EQ(list.AddFiles(*G, {a.string(), b.string()}, MakeDurationProbe(Component)).Added, 2);
  TConversionRun run(*G, Component, list);
  run.WantPreview = false;
  ASSERT_EQ(run.Prepare(), 2);
  ASSERT_EQ(run.Results().at(0).Destination, (Out / "clip_(new).mp3").string());
  ASSERT_EQ(run.Results().at(1).Destination, (Out / "clip_(new_1).mp3").string());
  // Both handed-out names are taken now; the first free one is _(new_2).
  std::ofstream(Out / "clip_(new).mp3") << "somebody else's file";
  ASSERT_TRUE(vt::RunToEnd(run, 60s));

  EXPECT_EQ(vt::ReadFileBytes(Out / "clip_(new).mp3"), "somebody else's file");
  const fs::path moved = Out / "clip_(new_2).mp3";
  const TRunRowResult &r0 = run.Results().at(0);
  EXPECT_EQ(r0.Outcome, TRowOutcome::Converted) << r0.Message;
  EXPECT_EQ(r0.Destination, moved.string());
  EXPECT_EQ(list.Row(0).Record->DestPath, moved.string());
  EXPECT_EQ(list.Row(0).SubItems[SUB_DESTINATION], "clip_(new_2).mp3");
  EXPECT_EQ(r0.OutputSize, static_cast<int64_t>(fs::file_size(moved)));
  EXPECT_NEAR(Duration(moved), 0.4, 0.1);
  EXPECT_NEAR(Duration(Out / "clip_(new_1).mp3"), 1.2, 0.1);
  EXPECT_EQ(run.Results().at(1).Destination, (Out / "clip_(new_1).mp3").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), 3) << "no temporary left";
}

} // namespace
