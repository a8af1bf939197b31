// Inputs opened ahead of AddTask on worker threads: the tasks and the
// failures are those of adding one after the other, an AddTask that was not
// announced still works, clearing midway is clean, and only a few files are
// open at once.
//
// Test labels: threads

#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "probe/AVProbe.h"
#include "transcode/FFmpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vt::fs::path;
using namespace std::chrono_literals;

class ComponentAhead : public vt::SharedMediaTest<ComponentAhead> {
public:
  static void MakeMedia(const path &dir) {
    vt::ClipRecipe recipe;
    recipe.Video = false;
    recipe.Seconds = 0.5;
    const path one = vt::MakeClip(dir / "one.wav", recipe);
    for (int i = 0; i < 24; ++i)
      vt::fs::create_hard_link(one, dir / ("s" + std::to_string(i) + ".wav"));
    vt::WriteText(dir / "notes.wav", "not a sound file, only text\n");
  }

protected:
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    SharedMediaTest::SetUpTestSuite();
  }
  static std::string Source(int i) { return (Media->path() / ("s" + std::to_string(i) + ".wav")).string(); }

  // Open files of this process under the media folder.
  static int OpenMediaFiles() {
    int count = 0;
    for (const auto &entry : vt::fs::directory_iterator("/proc/self/fd")) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(Media->path().string(), 0) == 0)
        ++count;
    }
    return count;
  }
};

struct TAdded {
  int Index;
  std::string Error;
  int64_t RecordStart; // the task's copy of the input record
};

TEST_F(ComponentAhead, TasksAndFailuresAreThoseOfAddingOneAfterTheOther) {
  TInputOptions trimmed;
  trimmed.StartTime = 200000;
  const std::vector<TInputAhead> inputs = {
      {Source(0), TInputOptions{}}, {(Media->path() / "notes.wav").string(), TInputOptions{}},
      {Source(1), trimmed},         {(Media->path() / "gone.wav").string(), TInputOptions{}},
      {Source(2), std::nullopt},    {Source(3), TInputOptions{}},
  };
  const auto addAll = [&](TFFmpegVCL &comp) {
    std::vector<TAdded> added;
    for (const auto &input : inputs) {
      TInputOptions record = input.Options.value_or(TInputOptions{});
      const int index = comp.AddTask(input.FileName, input.Options ? &record : nullptr);
      auto *task = dynamic_cast<TFFmpeg *>(comp.Task(index));
      const int64_t start = task && task->InputRecords[0] ? task->InputRecords[0]->StartTime : -1;
      added.push_back({index, index < 0 ? comp.LastErrMsg() : std::string(), start});
      if (input.Options) {
        EXPECT_EQ(record.FileName, input.FileName);
      }
    }
    return added;
  };

  TFFmpegVCL direct;
  const std::vector<TAdded> expected = addAll(direct);
  TFFmpegVCL ahead;
  ahead.OpenInputsAhead(inputs, 2);
  const std::vector<TAdded> got = addAll(ahead);

  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(ahead.TaskCount(), direct.TaskCount());
  EXPECT_EQ(ahead.TaskCount(), 4);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(inputs[i].FileName);
    EXPECT_EQ(got[i].Index, expected[i].Index);
    EXPECT_EQ(got[i].Error, expected[i].Error);
    EXPECT_EQ(got[i].RecordStart, expected[i].RecordStart);
  }
  EXPECT_NE(expected[1].Error, "");
  EXPECT_NE(expected[3].Error, "");
  // The tasks opened ahead behave as the others: the ones before the last
  // wait without their files, every input has its probe.
  for (int t = 0; t < ahead.TaskCount(); ++t) {
    EXPECT_EQ(ahead.Task(t)->FilesReleased(), t + 1 < ahead.TaskCount()) << t;
    ASSERT_NE(ahead.InputProbe(t, 0), nullptr) << t;
    EXPECT_EQ(ahead.InputProbe(t, 0)->FileSize(), direct.InputProbe(t, 0)->FileSize()) << t;
  }
  ASSERT_TRUE(ahead.SetOutputFile(0, (Media->path() / "never.mp3").string()));
}

TEST_F(ComponentAhead, UnannouncedAddTaskClearingMidwayAndFewFilesOpen) {
  TFFmpegVCL comp;
  std::vector<TInputAhead> inputs;
  for (int i = 0; i < 20; ++i)
    inputs.push_back({Source(i), TInputOptions{}});

  // The workers stay a few tasks ahead: waiting here lets them go as far
  // as they would.
  comp.OpenInputsAhead(inputs, 2);
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(OpenMediaFiles(), 4);

  TInputOptions record;
  ASSERT_EQ(comp.AddTask(Source(0), &record), 0) << comp.LastErrMsg();
  // Not the next one announced (another name, then other options): opened
  // by AddTask itself, with the caller's record.
  record = {};
  ASSERT_EQ(comp.AddTask(Source(2), &record), 1) << comp.LastErrMsg();
  record = {};
  record.StartTime = 100000;
  ASSERT_EQ(comp.AddTask(Source(3), &record), 2) << comp.LastErrMsg();
  EXPECT_EQ(dynamic_cast<TFFmpeg &>(*comp.Task(2)).InputRecords[0]->StartTime, 100000);
  EXPECT_LE(OpenMediaFiles(), 1) << "the tasks opened ahead and not taken are freed";

  // Cleared midway: the rest is dropped, a new batch is built as usual.
  comp.OpenInputsAhead(inputs, 2);
  record = {};
  ASSERT_EQ(comp.AddTask(Source(0), &record), 3) << comp.LastErrMsg();
  comp.ClearTasks();
  EXPECT_EQ(comp.TaskCount(), 0);
  EXPECT_EQ(OpenMediaFiles(), 0);
  record = {};
  EXPECT_EQ(comp.AddTask(Source(1), &record), 0) << comp.LastErrMsg();

  // An announcement left pending goes with the component.
  comp.OpenInputsAhead(inputs, 3);
}

} // namespace
