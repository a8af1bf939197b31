#include "ProbeAdapters.h"

#include "component/FFmpegVCL.h"
#include "core/ProcessLimits.h"
#include "probe/AVProbe.h"

#include <algorithm>
#include <atomic>
#include <thread>

TProbeFacts ProbeFactsFromProbe(TAVProbe &probe) {
  TProbeFacts facts;
  facts.FileName = probe.GetFileName();
  facts.FormatName = probe.FormatName();
  TFileStreamInfo file;
  if (probe.GetFileStreamInfo(file))
    facts.Duration = file.Duration;
  // Cover art (an attached picture) is no video to convert: a song with
  // one converts as a sound-only source.
  facts.FirstAudioStream = probe.FirstAudioStream();
  TVideoStreamInfo video;
  for (int i = 0; i < probe.StreamCount(); ++i) {
    TVideoStreamInfo info;
    if (!probe.IsVideoStream(i) || !probe.GetVideoStreamInfo(i, info))
      continue;
    if (info.AttachedPicture) {
      ++facts.AttachedPictureCount;
    } else if (facts.VideoStreamCount++ == 0) {
      facts.FirstVideoStream = i;
      video = info;
    }
  }
  if (facts.FirstVideoStream >= 0) {
    // The picture as it is shown and converted: a clip recorded sideways is
    // turned upright first.
    const bool sideways = video.Rotation == 90 || video.Rotation == 270;
    facts.Width = video.DisplayWidth;
    facts.Height = video.DisplayHeight;
    facts.DisplayAspect = sideways && video.DisplayAspect > 0 ? 1.0f / video.DisplayAspect : video.DisplayAspect;
    facts.FrameRateNum = video.FrameRateNum;
    facts.FrameRateDen = video.FrameRateDen;
    facts.VideoBitRate = video.BitRate;
  }
  TAudioStreamInfo audio;
  if (facts.FirstAudioStream >= 0 && probe.GetAudioStreamInfo(facts.FirstAudioStream, audio)) {
    facts.SampleRate = audio.SampleRate;
    facts.Channels = audio.Channels;
    facts.AudioBitRate = audio.BitRate;
  }
  return facts;
}

namespace {

// Opens the source with probe, reads its facts and closes it again; false
// with the reason in error.
bool ProbeSource(TAVProbe &probe, const std::string &path, TProbeFacts &facts, std::string &error) {
  bool ok = false;
  try {
    ok = probe.LoadFile(path);
    if (ok)
      facts = ProbeFactsFromProbe(probe);
    else
      error = probe.LastErrMsg();
  } catch (const std::exception &e) {
    error = e.what();
  }
  probe.Close();
  // Now and then, what the files' buffers held goes back to the system (a
  // list of thousands of files stays flat).
  ReturnFreedMemoryNowAndThen();
  return ok;
}

} // namespace

TSourceProbe MakeSourceProbe(TFFmpegVCL &component) {
  return [&component](const std::string &path, TProbeFacts &facts, std::string &error) {
    TAVProbe *probe = component.AVProbe();
    if (!probe) {
      error = "no probe";
      return false;
    }
    return ProbeSource(*probe, path, facts, error);
  };
}

TDurationProbe MakeDurationProbe(TFFmpegVCL &component) {
  return [&component](const std::string &path, int64_t &durationUs, std::string &error) {
    const int task = component.AddTask(path);
    if (task < 0) {
      error = component.LastErrMsg();
      return false;
    }
    durationUs = -1;
    if (TAVProbe *probe = component.InputProbe(task, 0)) {
      TFileStreamInfo info;
      if (probe->GetFileStreamInfo(info))
        durationUs = info.Duration;
    }
    component.RemoveTask(task);
    return true;
  };
}

namespace {

// Size and modification time of a regular file; false for anything else
// (such a source is probed every time).
bool FileStamp(const std::string &path, std::uintmax_t &size, std::filesystem::file_time_type &time) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return false;
  size = std::filesystem::file_size(path, ec);
  if (ec)
    return false;
  time = std::filesystem::last_write_time(path, ec);
  return !ec;
}

} // namespace

bool TProbeCache::Facts(const std::string &path, TProbeFacts &facts, std::string &error) {
  TEntry entry;
  const bool stamped = FileStamp(path, entry.Size, entry.Time);
  if (stamped) {
    const auto it = FEntries.find(path);
    if (it != FEntries.end() && it->second.Size == entry.Size && it->second.Time == entry.Time) {
      if (!it->second.Ok) {
        // A failure found ahead is told once; the next ask probes again.
        error = it->second.Error;
        FEntries.erase(it);
        return false;
      }
      facts = it->second.Facts;
      return true;
    }
  }
  FEntries.erase(path);
  if (!FProbe(path, facts, error))
    return false;
  if (stamped) {
    entry.Facts = facts;
    FEntries[path] = std::move(entry);
  }
  return true;
}

void TProbeCache::ProbeAhead(const std::vector<std::string> &paths, int threads) {
  struct TAhead {
    bool Stamped = false;
    TEntry Entry;
  };
  std::vector<TAhead> found(paths.size());
  std::atomic<size_t> next{0};
  const auto probeFiles = [&] {
    TAVProbe probe;
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      TAhead &a = found[i];
      a.Stamped = FileStamp(paths[i], a.Entry.Size, a.Entry.Time);
      if (!a.Stamped)
        continue;
      a.Entry.Ok = ProbeSource(probe, paths[i], a.Entry.Facts, a.Entry.Error);
    }
  };
  const size_t count = std::min(paths.size(), static_cast<size_t>(std::max(threads, 1)));
  {
    std::vector<std::jthread> workers;
    for (size_t k = 0; k < count; ++k)
      workers.emplace_back(probeFiles);
  } // joined
  for (size_t i = 0; i < paths.size(); ++i)
    if (found[i].Stamped)
      FEntries[paths[i]] = std::move(found[i].Entry);
}

TSourceProbe TProbeCache::SourceProbe() {
  return [this](const std::string &path, TProbeFacts &facts, std::string &error) { return Facts(path, facts, error); };
}

TDurationProbe TProbeCache::DurationProbe() {
  return [this](const std::string &path, int64_t &durationUs, std::string &error) {
    TProbeFacts facts;
    if (!Facts(path, facts, error))
      return false;
    durationUs = facts.Duration;
    return true;
  };
}
