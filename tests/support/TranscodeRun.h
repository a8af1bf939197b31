#pragma once
// Runs conversions through the conversion component for the transcoder
// tests: one task per call, inline (thread count 0) or on a worker thread,
// collecting the terminate reports and progress events.

#include "component/FFmpegTypes.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TFFmpegVCL;

namespace vt {

struct TConvertResult {
  bool Added = false;      // AddTask returned an index
  bool OutputSet = false;  // every SetOutputFile returned true
  std::string LastErrMsg;  // the component's text after a refusal
  bool Terminated = false; // the task's terminate report arrived
  TTerminateInfo Info;     // that report
  int Progress = 0;        // progress events seen
  int64_t LastTime = -1;   // Time of the last progress event
  int64_t TotalDuration = -1;
};

struct TConvertRecipe {
  std::string Input;
  TInputOptions InputOptions;
  bool UseInputOptions = false;
  std::vector<std::string> Outputs;
  std::vector<TOutputOptions> OutputOptions; // one per output (missing: none)
  bool Threaded = false;
  // Called before AddTask: lets a test set component properties.
  std::function<void(TFFmpegVCL &)> Prepare;
  // Called on the main thread after StartTask (threaded runs), before the
  // wait: lets a test stop the run, for instance.
  std::function<void(TFFmpegVCL &)> WhileRunning;
  // Called from OnProgress.
  std::function<void(TFFmpegVCL &, const TProgressInfo &)> OnProgress;
};

TConvertResult Convert(const TConvertRecipe &recipe);

// Output options for stream copy of video and audio.
TOutputOptions CopyOptions();

} // namespace vt
