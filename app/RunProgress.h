#pragma once
// The progress window's rules, without the window: what its labels and bar
// show for a progress report, the task counter, the warning about rows left
// out at Start, the summary after a run that did not go cleanly, and the
// text of the desktop notification at its end. The window (WinProgress.h)
// only puts these texts into its controls, so a test can check every rule
// without a screen.
//
// Threads: plain functions of their arguments; any thread.

#include "ConversionRun.h"
#include "component/FFmpegTypes.h"

#include <string>
#include <vector>

// What the progress window shows for one progress report.
struct TProgressView {
  std::string CurrentTime; // "30 Second"
  std::string Length;      // "120 Second"; empty while the length is not known
  std::string FileSize;    // "512 kb"
  std::string Counter;     // "[2/3]"
  std::string File;        // the source as FileLabel shortens it
  int Percent = 0;         // bar position, 0..100
  bool Activity = false;   // no length known: the bar shows activity, not a percentage
};

// "[" + (taskIndex + 1) + "/" + taskCount + "]".
std::string TaskCounterText(int taskIndex, int taskCount);

// The labels and bar for a report of the task at info.TaskIndex among
// taskCount tasks, converting source. A TotalDuration of 0 or less never
// divides: the bar then shows activity and the length label stays empty.
TProgressView ProgressViewOf(const TProgressInfo &info, int taskCount, const std::string &source);

// True when the row did not become a task (its source could not be opened
// or the component refused it): the window calls it skipped.
inline bool LeftOutAtStart(const TRunRowResult &r) {
  return r.TaskIndex < 0;
}

// How the summary and the progress cell name a row's outcome: "skipped" for
// rows left out at Start, otherwise RowOutcomeText.
std::string OutcomeWord(const TRunRowResult &r);

// The warning shown before the run for rows left out at Start, one line
// "path: reason" each, or empty when every ticked row became a task.
std::string LeftOutWarningText(const std::vector<TRunRowResult> &results);

// The summary after a run in which any row failed, was skipped or was
// converted with problems: how many were converted, then one line
// "path: outcome: reason" per such row. Empty for a clean run (and rows the
// user stopped are not faults).
std::string RunSummaryText(const std::vector<TRunRowResult> &results);

// The desktop notification at the end of a run: "3 files converted",
// "2 files converted, 1 failed", or, when the user stopped it, "Conversion
// stopped: 1 of 3 files converted".
std::string RunNotificationText(const std::vector<TRunRowResult> &results, bool cancelled);
