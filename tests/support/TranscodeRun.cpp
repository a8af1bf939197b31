/*
 * Drives one conversion task through TFFmpegVCL for the tests. Convert builds the task from a
 * TConvertRecipe, records the terminate report and every progress event in a TConvertResult, and
 * then runs the task either inline or on one worker. For a worker run it pumps main-thread calls
 * until the all-done report arrives. Events are delivered off the main thread, so a mutex guards
 * the result while the handlers write it.
 */
#include "TranscodeRun.h"

#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace vt {

TOutputOptions CopyOptions() {
  TOutputOptions o;
  o.ExtOptions = "vcodec=copy<CRLF>acodec=copy";
  return o;
}

TConvertResult Convert(const TConvertRecipe &recipe) {
  TConvertResult result;
  TFFmpegVCL vcl;
  // With events delivered off the main thread, the handlers below write the result from other
  // threads, hence the mutex.
  vcl.SetTriggerEventInMainThread(false);
  vcl.SetProgressInterval(100);

  std::mutex mutex;
  std::atomic<bool> allDone{false};
  vcl.SetOnTerminate([&](TCustomFFmpegVCL *, const TTerminateInfo &info) {
    std::lock_guard lock(mutex);
    // A negative index is the all-done report: it only ends the wait, and Info keeps the task's
    // own report.
    if (info.TaskIndex < 0) {
      allDone = true;
      return;
    }
    result.Terminated = true;
    result.Info = info;
  });
  vcl.SetOnProgress([&](TCustomFFmpegVCL *, PProgressInfo info) {
    {
      std::lock_guard lock(mutex);
      ++result.Progress;
      result.LastTime = info->Time;
      result.TotalDuration = info->TotalDuration;
    }
    // Runs outside the lock, so the recipe's callback may take its time or call into the
    // component.
    if (recipe.OnProgress)
      recipe.OnProgress(vcl, *info);
  });

  if (recipe.Prepare)
    recipe.Prepare(vcl);
  // Copied because AddTask may fill the record's file name while the recipe is const.
  TInputOptions inputOptions = recipe.InputOptions;
  const int index = vcl.AddTask(recipe.Input, recipe.UseInputOptions ? &inputOptions : nullptr);
  if (index < 0) {
    result.LastErrMsg = vcl.LastErrMsg();
    return result;
  }
  result.Added = true;
  result.OutputSet = true;
  for (size_t i = 0; i < recipe.Outputs.size(); ++i) {
    // A fresh copy per output, for the same reason; outputs beyond OutputOptions get no record at
    // all.
    TOutputOptions options = i < recipe.OutputOptions.size() ? recipe.OutputOptions[i] : TOutputOptions();
    if (!vcl.SetOutputFile(index, recipe.Outputs[i], i < recipe.OutputOptions.size() ? &options : nullptr)) {
      result.OutputSet = false;
      result.LastErrMsg = vcl.LastErrMsg();
      return result;
    }
  }
  vcl.StartTask(recipe.Threaded ? 1 : 0);
  if (recipe.Threaded) {
    if (recipe.WhileRunning)
      recipe.WhileRunning(vcl);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Queued main-thread calls run while waiting; the 120-second deadline only turns a hang into a
    // failure.
    while (!allDone && std::chrono::steady_clock::now() < deadline)
      MainThread::WaitAndProcess(std::chrono::milliseconds(10));
    EXPECT_TRUE(allDone) << "the run did not end";
  }
  // Waits for any run to end before the component, and the locals its handlers capture, go away.
  vcl.Stop(true);
  return result;
}

} // namespace vt
