/*
 * Turns progress reports and per-row results into the texts the progress window shows. A row
 * counts as converted when its outcome is Converted or Problems. Rows left out at Start, Failed
 * rows and Skipped rows count against the run. Problems rows are mentioned in the summary but
 * still count as converted.
 */
#include "RunProgress.h"

namespace {

bool IsConverted(const TRunRowResult &r) {
  return r.Outcome == TRowOutcome::Converted || r.Outcome == TRowOutcome::Problems;
}

// Failed, skipped or converted with problems: worth telling the user.
bool NeedsMention(const TRunRowResult &r) {
  return LeftOutAtStart(r) || r.Outcome == TRowOutcome::Failed || r.Outcome == TRowOutcome::Skipped ||
         r.Outcome == TRowOutcome::Problems;
}

std::string Files(int n) {
  // Gives 1 file, 0 files, 2 files.
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

} // namespace

std::string TaskCounterText(int taskIndex, int taskCount) {
  // taskIndex is zero-based: index 1 of 3 gives [2/3].
  return "[" + std::to_string(taskIndex + 1) + "/" + std::to_string(taskCount) + "]";
}

TProgressView ProgressViewOf(const TProgressInfo &info, int taskCount, const std::string &source) {
  TProgressView v;
  const int percent = TConversionRun::Percent(info.Time, info.TotalDuration);
  // A negative percent means no percentage is known, and the bar then shows activity at position
  // 0.
  v.Activity = percent < 0;
  v.Percent = v.Activity ? 0 : percent;
  // Times are in microseconds, truncated to whole seconds: 30999999 gives 30 Second. TotalSize is
  // divided by 1000, not 1024.
  v.CurrentTime = std::to_string(info.Time / 1000000) + " Second";
  if (info.TotalDuration > 0)
    v.Length = std::to_string(info.TotalDuration / 1000000) + " Second";
  v.FileSize = std::to_string(info.TotalSize / 1000) + " kb";
  v.Counter = TaskCounterText(info.TaskIndex, taskCount);
  v.File = TConversionRun::FileLabel(source);
  return v;
}

std::string OutcomeWord(const TRunRowResult &r) {
  return LeftOutAtStart(r) ? "skipped" : RowOutcomeText(r.Outcome);
}

std::string LeftOutWarningText(const std::vector<TRunRowResult> &results) {
  std::string lines;
  for (const auto &r : results)
    if (LeftOutAtStart(r))
      lines += "\n" + r.Source + ": " + (r.Message.empty() ? std::string("cannot be converted") : r.Message);
  // Each entry begins with a newline, so the heading line is followed directly by the first entry.
  return lines.empty() ? std::string() : "These files will be skipped:" + lines;
}

std::string RunSummaryText(const std::vector<TRunRowResult> &results) {
  int converted = 0;
  std::string lines;
  for (const auto &r : results) {
    converted += IsConverted(r) ? 1 : 0;
    if (NeedsMention(r))
      lines += "\n" + r.Source + ": " + OutcomeWord(r) + (r.Message.empty() ? "" : ": " + r.Message);
  }
  if (lines.empty())
    return {};
  // Each mention begins with a newline, so a blank line follows the count: two rows with one
  // failed read "Converted 1 of 2 files.", a blank line, then the failed row's line.
  return "Converted " + std::to_string(converted) + " of " + Files(static_cast<int>(results.size())) + ".\n" + lines;
}

std::string RunNotificationText(const std::vector<TRunRowResult> &results, bool cancelled) {
  int converted = 0, failed = 0;
  for (const auto &r : results) {
    // Problems rows are counted as converted first, so they never add to failed.
    if (IsConverted(r))
      ++converted;
    else if (LeftOutAtStart(r) || r.Outcome == TRowOutcome::Failed || r.Outcome == TRowOutcome::Skipped)
      ++failed;
  }
  // A cancelled run reports only the converted count, even when some rows failed.
  if (cancelled)
    return "Conversion stopped: " + std::to_string(converted) + " of " + Files(static_cast<int>(results.size())) +
           " converted";
  std::string text = Files(converted) + " converted";
  if (failed > 0)
    text += ", " + std::to_string(failed) + " failed";
  return text;
}
