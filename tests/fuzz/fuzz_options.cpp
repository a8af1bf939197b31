// Fuzzes the extended option text through the option dispatcher: the input
// is the text of an input record and of an output record, applied to a fresh
// transcoder task as the conversion component would before opening files.
// Every refusal must be an EFFmpegError; anything else escaping, a sanitizer
// report or a hang is a finding.
#include "FuzzMedia.h"
#include "component/OptionText.h"
#include "transcode/FFmpeg.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Keys whose handlers reach outside the process's memory. They are taken out
// of the text before it is dispatched, so that no input can read or write
// files or load code:
//  - "vhook" loads a shared object given by path and runs it;
//  - "vpre", "apre", "spre", "fpre" read preset files given by name or path
//    (a path such as /dev/zero or a FIFO would also never end);
//  - "vstats", "vstats_file", "passlogfile" name files a run writes;
//  - "loglevel" changes the process-wide log level (the fuzzer keeps it quiet).
bool IsFilteredKey(const std::string &key) {
  const std::string k = TrimText(key);
  for (const char *blocked :
       {"vhook", "vpre", "apre", "spre", "fpre", "vstats", "vstats_file", "passlogfile", "loglevel"})
    if (k == blocked)
      return true;
  return false;
}

// The text without the filtered lines. The lines are those the dispatcher
// sees (SplitOptionText); keys are compared trimmed because a rebuilt text
// is trimmed as a whole again, which could turn " vhook" into "vhook".
std::string FilterOptionText(const std::string &text) {
  std::string kept;
  for (const TOptionLine &line : SplitOptionText(text)) {
    if (IsFilteredKey(line.Key))
      continue;
    if (!kept.empty())
      kept += '\n';
    kept += line.Key;
    if (!line.Value.empty() || line.Key.empty())
      kept += '=';
    kept += line.Value;
  }
  return kept;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LoadMediaLibsForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = FilterOptionText(std::string(reinterpret_cast<const char *>(data), size));
  // Belt and braces: what reaches the dispatcher has none of those keys.
  for (const TOptionLine &line : SplitOptionText(text))
    if (IsFilteredKey(line.Key))
      __builtin_trap();

  TFFmpeg task;
  task.PrepareTask();

  TInputOptions input;
  input.ExtOptions = text;
  try {
    task.ApplyInputRecord(input);
  } catch (const EFFmpegError &) {
  }

  TOutputOptions output;
  output.ExtOptions = text;
  try {
    task.ApplyOutputRecord(output);
  } catch (const EFFmpegError &) {
  }
  // Without an opened output every new stream is refused with an error.
  try {
    task.ApplyAdditionalStreams(output);
  } catch (const EFFmpegError &) {
  }
  task.CleanupTask();
  return 0;
}
