// Batches: the destinations of one run never collide, an output never
// replaces a file that is already there, and the written name is what the
// list, the run's record and the command-line tool's summary show. Waiting
// tasks hold no files (thousands of sources under a low descriptor limit; a
// source that goes while its task waits fails alone), a killed run's hidden
// temporaries are removed by the next run in that folder while a live run's
// stay, and several files at once give what one at a time gives.

#include "ConversionTest.h"
#include "ProbeAdapters.h"
#include "RobustSupport.h"
#include "probe/AVProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kMp3 = 200;

// The header of a 16-bit PCM WAV carrying the given number of data bytes.
void WriteWavHeader(std::ofstream &out, uint16_t channels, uint32_t rate, uint32_t bytes) {
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
}

// A sine WAV of the given length (16-bit stereo at 44100 Hz), written
// directly: tests here need many sources, made in no time.
fs::path MakeWav(const fs::path &file, double seconds) {
  fs::create_directories(file.parent_path());
  constexpr uint32_t kRate = 44100, kChannels = 2;
  const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
  const uint32_t bytes = frames * kChannels * 2;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * kChannels);
  for (uint32_t i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
  std::ofstream out(file, std::ios::binary);
  WriteWavHeader(out, kChannels, kRate, bytes);
  out.write(reinterpret_cast<const char *>(samples.data()), bytes);
  return file;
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
  // The plan says so too (into a fresh folder).
  const fs::path plan = Dir / "plan";
  ASSERT_EQ(Cli({"options", "--format", "200", "--out", plan.string(), a.string(), b.string()}, &text), 0) << text;
  EXPECT_NE(text.find("output.FileName=" + (plan / "clip_(new).mp3").string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("output.FileName=" + (plan / "clip_(new_1).mp3").string() + "\n"), std::string::npos) << text;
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

// Descriptors this process has open.
int OpenDescriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Hidden temporaries (".name.xxxxxx.part") in a folder.
std::vector<std::string> Temporaries(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &name : vt::FolderNames(dir))
    if (name.front() == '.' && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      names.push_back(name);
  return names;
}

// The summary table's rows as "file result output-name", in their order.
std::vector<std::string> SummaryRows(const std::string &text) {
  std::vector<std::string> rows;
  static const std::regex row(R"(^(\S+)\s+(converted|failed|stopped|skipped)\s+(\S+)\s+.*$)");
  std::istringstream in(text.substr(text.rfind("\nFile ")));
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, row))
      rows.push_back(m[1].str() + " " + m[2].str() + " " + fs::path(m[3].str()).filename().string());
  return rows;
}

// While tasks wait for their turn they hold no files: the process has no
// more descriptors open after setting up a batch than before, a waiting
// task's probe still answers, and a source that goes or changes before its
// turn fails its own row with the reason while the others convert.
TEST_F(Batch, WaitingTasksHoldNoFilesAndNoticeWhatChanged) {
  std::vector<std::string> sources;
  for (int i = 0; i < 40; ++i)
    sources.push_back(MakeWav(Dir / "src" / ("s" + std::to_string(i) + ".wav"), 0.2 + 0.01 * i).string());
  TFileListModel list;
  ASSERT_EQ(list.AddFiles(*G, sources, MakeDurationProbe(Component)).Added, 40);
  TConversionRun run(*G, Component, list);
  run.WantPreview = false;
  const int before = OpenDescriptors();
  ASSERT_EQ(run.Prepare(), 40);
  EXPECT_LE(OpenDescriptors(), before + 1) << "one source may stay open: the task set up last";
  EXPECT_TRUE(vt::FolderNames(Out).empty()) << "no output is made before its task starts";

  TAVProbe *probe = Component.InputProbe(5, 0);
  ASSERT_NE(probe, nullptr);
  TFileStreamInfo info;
  ASSERT_TRUE(probe->GetFileStreamInfo(info));
  EXPECT_NEAR(info.Duration / 1e6, 0.25, 0.02);

  fs::remove(sources[3]);
  std::ofstream(sources[7], std::ios::app) << "more";
  ASSERT_TRUE(vt::RunToEnd(run, 60s));
  for (const TRunRowResult &r : run.Results()) {
    SCOPED_TRACE(r.Source);
    if (r.Source == sources[3]) {
      EXPECT_EQ(r.Outcome, TRowOutcome::Failed);
      EXPECT_EQ(r.Message, sources[3] + ": the source file is gone (moved, renamed or deleted after it was added)");
    } else if (r.Source == sources[7]) {
      EXPECT_EQ(r.Outcome, TRowOutcome::Failed);
      EXPECT_EQ(r.Message, sources[7] + ": the source file changed after it was added; add it again to convert it");
    } else {
      EXPECT_EQ(r.Outcome, TRowOutcome::Converted) << r.Message;
      EXPECT_TRUE(fs::exists(r.Destination));
    }
  }
  EXPECT_EQ(vt::FolderNames(Out).size(), 38u);
}

// A WAV whose header says PCM but whose data are MP3 frames large enough
// that the demuxer tells them only from its second packet on: whether the
// task is added one after the other or opened ahead (after a probe of the
// source), and when it is set up again at its turn, it converts the MP3
// sound (3 s), not the bytes read as PCM (0.7 s).
TEST_F(Batch, ACodecToldLateIsFoundWhereverTheSourceOpens) {
  const fs::path mp3 = Dir / "frames.mp3";
  std::istringstream words("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                           "sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a libmp3lame -b:a 320k "
                           "-write_xing 0 -id3v2_version 0");
  std::vector<std::string> makeMp3{std::istream_iterator<std::string>(words), {}};
  makeMp3.push_back(mp3.string());
  ASSERT_EQ(vt::Run(makeMp3), 0);
  std::ifstream in(mp3, std::ios::binary);
  const std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path disguised = Dir / "src" / "disguised.wav";
  fs::create_directories(disguised.parent_path());
  {
    std::ofstream out(disguised, std::ios::binary);
    WriteWavHeader(out, 2, 44100, static_cast<uint32_t>(frames.size()));
    out.write(frames.data(), static_cast<std::streamsize>(frames.size()));
  }
  const std::vector<std::string> sources = {disguised.string(), MakeWav(Dir / "src" / "plain.wav", 1.0).string()};
  for (const int ahead : {1, 2}) {
    SCOPED_TRACE(ahead == 1 ? "added one after the other" : "opened ahead");
    fs::remove_all(Out);
    TFileListModel list;
    ASSERT_EQ(list.AddFiles(*G, sources, MakeDurationProbe(Component)).Added, 2);
    TConversionRun run(*G, Component, list);
    run.WantPreview = false;
    run.AheadThreads = ahead;
    ASSERT_EQ(run.Prepare(), 2);
    ASSERT_TRUE(Component.Task(0)->FilesReleased());
    ASSERT_TRUE(vt::RunToEnd(run, 60s));
    ASSERT_EQ(run.Results().size(), 2u);
    for (const TRunRowResult &r : run.Results())
      ASSERT_EQ(r.Outcome, TRowOutcome::Converted) << r.Source << ": " << r.Message;
    EXPECT_NEAR(Duration(run.Results()[0].Destination), 3.0, 0.1);
    EXPECT_NEAR(Duration(run.Results()[1].Destination), 1.0, 0.1);
  }
}

// Thousands of sources in one run under a descriptor limit far below their
// number: every one converts.
TEST_F(Batch, ThousandsOfSourcesUnderALowFileLimit) {
  constexpr int kSources = 2000;
  const fs::path one = MakeWav(Dir / "one.wav", 0.05);
  std::vector<std::string> argv = {"sh",
                                   "-c",
                                   "ulimit -n 256 && exec \"$0\" \"$@\"",
                                   VANTIC_CLI_PATH,
                                   "--config-dir",
                                   (Dir / "cli-config").string(),
                                   "convert",
                                   "--format",
                                   "204",
                                   "--out",
                                   Out.string(),
                                   "--quiet",
                                   "--jobs",
                                   "2"};
  for (int i = 0; i < kSources; ++i) {
    const fs::path source = Dir / "many" / ("t" + std::to_string(i) + ".wav");
    fs::create_directories(source.parent_path());
    fs::create_hard_link(one, source);
    argv.push_back(source.string());
  }
  std::string text;
  const int rc = vt::Run(argv, &text);
  ASSERT_EQ(rc, 0) << text.substr(0, 2000);
  EXPECT_EQ(vt::FolderNames(Out).size(), static_cast<size_t>(kSources));
  EXPECT_TRUE(Temporaries(Out).empty());
  EXPECT_NEAR(Duration(Out / "t1999_(new).wav"), 0.05, 0.02);
}

// A run killed while it writes leaves its hidden temporary; the next run
// writing into that folder removes it, but not the temporary of a run that
// is still alive (it holds a lock on it).
TEST_F(Batch, StaleTemporariesGoLiveOnesStay) {
  const fs::path longSource = MakeWav(Dir / "long.wav", 60.0);
  fs::create_directories(Out);
  const std::string config = (Dir / "cli-config").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(VANTIC_CLI_PATH, VANTIC_CLI_PATH, "--config-dir", config.c_str(), "convert", "--format", "200", "--out",
          Out.c_str(), "--quiet", longSource.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Killed once it has written part of its output.
  std::vector<std::string> stale;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    stale = Temporaries(Out);
    if (!stale.empty() && fs::file_size(Out / stale.front()) > 0)
      break;
    stale.clear();
    std::this_thread::sleep_for(2ms);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(stale.size(), 1u) << "the run ended before it could be killed";
  ASSERT_TRUE(fs::exists(Out / stale.front()));

  // Another run's temporary, being written now: locked.
  const fs::path live = Out / ".other_(new).mp3.0a1b2c.part";
  std::ofstream(live) << "being written";
  const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  const fs::path shortSource = MakeWav(Dir / "short.wav", 0.3);
  std::string text;
  ASSERT_EQ(Cli({"convert", "--format", "200", "--out", Out.string(), shortSource.string()}, &text), 0) << text;
  EXPECT_FALSE(fs::exists(Out / stale.front())) << "the killed run's temporary stays";
  EXPECT_TRUE(fs::exists(live)) << "a live run's temporary was removed";
  EXPECT_EQ(vt::ReadFileBytes(live), "being written");
  EXPECT_NEAR(Duration(Out / "short_(new).mp3"), 0.3, 0.1);
  ::close(liveFd);
}

// Two files at once give the same outputs, the same summary (in list order)
// and the same exit code as one at a time; every progress line names its
// file. Ctrl+C stops every running file and leaves nothing behind.
TEST_F(Batch, TwoAtOnceGiveWhatOneAtATimeGives) {
  std::vector<std::string> sources;
  for (int i = 0; i < 6; ++i)
    sources.push_back(MakeWav(Dir / "src" / ("c" + std::to_string(i) + ".wav"), 1.2 - 0.2 * i).string());
  // Same names in another folder, and a file that is no media at all.
  sources.push_back(MakeWav(Dir / "again" / "c1.wav", 0.5).string());
  std::ofstream(Dir / "src" / "broken.wav") << "not a sound";
  sources.push_back((Dir / "src" / "broken.wav").string());

  std::map<int, std::string> texts;
  for (int jobs : {1, 2}) {
    const fs::path out = Dir / ("jobs" + std::to_string(jobs));
    std::vector<std::string> args = {"convert", "--format",          "200", "--out", out.string(),
                                     "--jobs",  std::to_string(jobs)};
    args.insert(args.end(), sources.begin(), sources.end());
    ASSERT_EQ(Cli(args, &texts[jobs]), 1) << texts[jobs];
  }
  EXPECT_EQ(SummaryRows(texts[1]), SummaryRows(texts[2])) << texts[1] << "\n" << texts[2];
  EXPECT_EQ(SummaryRows(texts[2]).size(), 7u) << texts[2];
  const auto names = vt::FolderNames(Dir / "jobs1");
  EXPECT_EQ(vt::FolderNames(Dir / "jobs2"), names);
  EXPECT_EQ(names.size(), 7u);
  for (const auto &name : names)
    EXPECT_NEAR(Duration(Dir / "jobs2" / name), Duration(Dir / "jobs1" / name), 0.03) << name;
  // Each progress line names its file ("[k/n] /path/cK.wav  ..."), and
  // every converted file has its lines.
  std::istringstream lines(texts[2]);
  std::string line;
  std::set<std::string> named;
  while (std::getline(lines, line))
    if (line.rfind("[", 0) == 0) {
      const size_t from = line.find("] "), to = line.find(".wav  ");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << line;
      named.insert(line.substr(from + 2, to + 4 - from - 2));
    }
  EXPECT_EQ(named, std::set<std::string>(sources.begin(), sources.end() - 1)) << texts[2];

  // Ctrl+C while two run: both stop, nothing is left, exit code 1.
  const fs::path longA = MakeWav(Dir / "long" / "a.wav", 120.0), longB = MakeWav(Dir / "long" / "b.wav", 120.0);
  const fs::path out = Dir / "interrupted";
  const vt::TBoundedRun r =
      vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (Dir / "cli-config").string(), "convert", "--format", "200",
                      "--out", out.string(), "--jobs", "2", longA.string(), longB.string()},
                     {{"HOME", Dir.path().string()}}, 120s, 0ms, {}, "b.wav  ");
  ASSERT_TRUE(r.Exited()) << r.Describe() << r.Output;
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find(longA.string() + ": stopped"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find(longB.string() + ": stopped"), std::string::npos) << r.Output;
  EXPECT_TRUE(vt::FolderNames(out).empty()) << r.Output;
}

} // namespace
