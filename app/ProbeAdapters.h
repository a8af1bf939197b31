#pragma once
// Adapters from the media probe to the application's models: the facts the
// option builder reads, and the duration the file list shows. Both open the
// file with the conversion component's own probe, as the window does.
//
// Threads: main thread (the probe and the component are main-thread objects;
// TProbeCache::ProbeAhead runs probes of its own on worker threads and joins
// them before it returns).

#include "FileList.h"
#include "OptionBuilder.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class TAVProbe;
class TFFmpegVCL;

// Copies the facts of an opened probe.
TProbeFacts ProbeFactsFromProbe(TAVProbe &probe);

// Opens the source with the component's probe (AVProbe()), reads its facts
// and closes it again.
TSourceProbe MakeSourceProbe(TFFmpegVCL &component);

// Probes a file for the list through the component: a temporary task opens
// it, its probe gives the duration, and the task is removed again. The
// component must not be working.
TDurationProbe MakeDurationProbe(TFFmpegVCL &component);

// Facts of sources probed once and reused while a file stays as it was (same
// size and modification time). A command-line run lists its sources and
// builds their options a moment later: one probe serves both.
class TProbeCache {
public:
  explicit TProbeCache(TSourceProbe probe) : FProbe(std::move(probe)) {}

  bool Facts(const std::string &path, TProbeFacts &facts, std::string &error);
  // Probes the files on up to `threads` threads at once, each with a probe of
  // its own, and keeps what they learn (facts or the reason of a failure) for
  // the first Facts call on each file. A batch's sources are opened side by
  // side instead of one after the other. The media libraries must be loaded.
  void ProbeAhead(const std::vector<std::string> &paths, int threads);
  // Probes through the cache; both refer to this cache, which must outlive them.
  TSourceProbe SourceProbe();
  TDurationProbe DurationProbe();

private:
  struct TEntry {
    bool Ok = true; // false: probed ahead and failed with Error (used once)
    std::string Error;
    TProbeFacts Facts;
    std::uintmax_t Size = 0;
    std::filesystem::file_time_type Time;
  };
  TSourceProbe FProbe;
  std::map<std::string, TEntry> FEntries;
};
