// A task waiting in the component's list holds no files: after its set-up
// (the input opened and probed, the outputs checked and their names
// reserved, every error reported at that moment) it keeps its option
// records, the names it was given and the state of its source files, and
// sets itself up again from them when it starts. A source that went or
// changed in between fails that task alone, with the reason.
//
// Opening a source again, or one a probe has just read (the inputs opened
// ahead), the demuxer tells the streams' codecs from the first packet and
// the answer is checked against what the earlier read found.
#include "transcode/FFmpeg.h"

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/ProcessLimits.h"
#include "core/StrFormat.h"
#include "probe/AVProbe.h"
#include "transcode/FFmpegRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

TFFmpeg::TFFmpeg() = default;

TFFmpeg::~TFFmpeg() {
  StopAndWait();
}

void TFFmpeg::CleanupTask() {
  // A probe only shows an input that the task opened; once the inputs go,
  // so do the probes (InputProbe then answers nullptr).
  for (auto &probe : InputProbes)
    probe.reset();
  TCustomFFmpeg::CleanupTask();
  if (IsRunning()) {
    // The end of the run: a task runs once, so its option state goes too;
    // an ended task in a long list costs no more than a waiting one.
    ResetOptions();
    OptionHolders.Clear();
    ReturnFreedMemoryNowAndThen();
  }
}

bool TFFmpeg::OpenInputFile(const std::string &fileName) {
  if (!OpenInput(fileName))
    return false;
  FInputNames.push_back(fileName);
  return true;
}

int TFFmpeg::OpenOutputFile(const std::string &fileName, bool join) {
  const int count = OpenOutput(fileName, join);
  if (count >= 0)
    FOutputNames.emplace_back(fileName, join);
  return count;
}

int TFFmpeg::InputFileCount() const {
  return FReleased ? static_cast<int>(FInputNames.size()) : TCustomFFmpeg::InputFileCount();
}

int TFFmpeg::OutputFileCount() const {
  return FReleased ? static_cast<int>(FOutputNames.size()) : TCustomFFmpeg::OutputFileCount();
}

TFFmpeg::TSourceStamp TFFmpeg::StampOf(const std::string &fileName) {
  TSourceStamp stamp;
  struct stat sb {};
  if (::stat(fileName.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
    return stamp; // not a local file: nothing to compare
  stamp.Known = true;
  stamp.Dev = sb.st_dev;
  stamp.Ino = sb.st_ino;
  stamp.Size = sb.st_size;
  stamp.MTimeNs = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
  return stamp;
}

std::string TFFmpeg::SourceChange(const std::string &fileName, const TSourceStamp &then) {
  if (!then.Known)
    return {};
  struct stat sb {};
  if (::stat(fileName.c_str(), &sb) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return fileName + ": the source file is gone (moved, renamed or deleted after it was added)";
    return fileName + ": the source file cannot be read any more: " + std::strerror(errno);
  }
  if (StampOf(fileName) != then)
    return fileName + ": the source file changed after it was added; add it again to convert it";
  return {};
}

bool TFFmpeg::ReleaseFiles() {
  if (FReleased || IsRunning() || IsTerminated() || FInputNames.empty())
    return FReleased;
  if (!FFLoader().LibsLoaded(CONVERTER_LIBS))
    return false;
  FSourceStamps.clear();
  for (const auto &name : FInputNames)
    FSourceStamps.push_back(StampOf(name));
  FSourceCodecs.clear();
  for (int i = 0; i < TCustomFFmpeg::InputFileCount(); ++i)
    FSourceCodecs.push_back(StreamCodecsOf(InputContext(i)));
  // The names stay reserved while the outputs are forgotten.
  FHeldNames.clear();
  for (int j = 0; j < TCustomFFmpeg::OutputFileCount(); ++j)
    if (const TOutputFile *out = OutputFile(j); out && !out->CommitName.empty())
      FHeldNames.emplace_back(out->CommitName);
  FReleasedVerbose = Verbose;
  // Everything the set-up made goes: inputs and their probes, outputs,
  // option state and the generic option holders.
  CleanupTask();
  ResetOptions();
  OptionHolders.Clear();
  FStreamDefaults.clear();
  FStreamDefaults.shrink_to_fit();
  FStreamQueue.clear();
  FStreamQueue.shrink_to_fit();
  FReleased = true;
  ReturnFreedMemoryNowAndThen();
  return true;
}

TFFmpeg::TStreamCodecs TFFmpeg::StreamCodecsOf(const AVFormatContext *ic) {
  TStreamCodecs codecs;
  if (!ic)
    return codecs;
  for (unsigned k = 0; k < ic->nb_streams; ++k)
    codecs.emplace_back(ic->streams[k]->codecpar->codec_type, ic->streams[k]->codecpar->codec_id);
  return codecs;
}

bool TFFmpeg::LearnSource(const std::string &fileName, const std::string &formatName, TSourceFacts &facts) {
  facts.Stamp = StampOf(fileName);
  if (!facts.Stamp.Known)
    return false;
  try {
    TAVProbe probe;
    if (!probe.LoadFile(fileName, formatName))
      return false;
    facts.Codecs = StreamCodecsOf(probe.FormatContext());
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

bool TFFmpeg::OpenInputFileAsLearned(const std::string &fileName, const TSourceFacts &facts) {
  CodecProbePackets = 1;
  bool same = false;
  try {
    same = OpenInputFile(fileName) &&
           StreamCodecsOf(InputContext(TCustomFFmpeg::InputFileCount() - 1)) == facts.Codecs &&
           StampOf(fileName) == facts.Stamp;
  } catch (const std::exception &) {
  }
  CodecProbePackets = 0;
  return same;
}

bool TFFmpeg::ReopenFiles() {
  if (!FReleased)
    return true;
  for (size_t i = 0; i < FInputNames.size() && i < FSourceStamps.size(); ++i) {
    if (const std::string change = SourceChange(FInputNames[i], FSourceStamps[i]); !change.empty()) {
      SetLastErrMsg(change);
      return false;
    }
  }
  // The sources are as they were: their codecs were told when the task was
  // added, after the demuxer had looked at up to 32 packets for a stream
  // its header leaves open. Telling them again from the first packet saves
  // that reading (a few milliseconds a file, a good part of a short file's
  // conversion); should the answer differ, the task opens them as the first
  // time. (Only local files, whose state tells that they are unchanged.)
  const bool allLocal =
      std::all_of(FSourceStamps.begin(), FSourceStamps.end(), [](const TSourceStamp &stamp) { return stamp.Known; });
  TReopen done = TReopen::CodecsDiffer;
  if (allLocal && FSourceStamps.size() == FInputNames.size() && FSourceCodecs.size() == FInputNames.size())
    done = ReopenWith(true);
  if (done == TReopen::CodecsDiffer)
    done = ReopenWith(false);
  return done == TReopen::Done;
}

TFFmpeg::TReopen TFFmpeg::ReopenWith(bool quick) {
  // The same steps in the same order as the component's AddTask and
  // SetOutputFile took them; the names are not recorded a second time.
  FReleased = false;
  CodecProbePackets = quick ? 1 : 0;
  TReopen done = TReopen::Failed;
  try {
    PrepareTask();
    SetVerbose(FReleasedVerbose);
    bool ok = true;
    for (size_t i = 0; ok && i < FInputNames.size(); ++i) {
      if (i < InputRecords.size() && InputRecords[i])
        ApplyInputRecord(*InputRecords[i]);
      ok = OpenInput(FInputNames[i]);
      if (ok && quick && StreamCodecsOf(InputContext(static_cast<int>(i))) != FSourceCodecs[i]) {
        done = TReopen::CodecsDiffer;
        ok = false;
      }
    }
    for (size_t j = 0; ok && j < FOutputNames.size(); ++j) {
      const TOutputOptions *record = j < OutputRecords.size() ? OutputRecords[j].get() : nullptr;
      if (record)
        ApplyOutputRecord(*record);
      ok = OpenOutput(FOutputNames[j].first, FOutputNames[j].second) >= 0;
      if (ok && record)
        ApplyAdditionalStreams(*record);
    }
    if (ok)
      done = TReopen::Done;
  } catch (const std::exception &e) {
    SetLastErrMsg(e.what());
  }
  CodecProbePackets = 0;
  if (done != TReopen::Done) {
    // Nothing half made stays; the task can only fail now, or open again.
    try {
      CleanupTask();
    } catch (...) {
    }
    FReleased = true;
    return done;
  }
  FHeldNames.clear(); // the outputs hold their names again
  return done;
}

void TFFmpeg::Transcode() {
  if (FReleased && !ReopenFiles())
    throw EFFmpegError(LastErrMsg());
  TCustomFFmpeg::Transcode();
}

TAVProbe *TFFmpeg::InputProbe(int index) {
  if (index < 0 || index >= MAX_FILES)
    return nullptr;
  auto &slot = InputProbes[static_cast<size_t>(index)];
  if (slot || !FReleased || index >= static_cast<int>(FInputNames.size()))
    return slot.get();
  // Waiting without its files: the probe opens the file for itself.
  auto probe = std::make_unique<TAVProbe>();
  const TInputOptions *record = InputRecords[static_cast<size_t>(index)].get();
  try {
    if (!probe->LoadFile(FInputNames[static_cast<size_t>(index)], record ? record->ForceFormat : std::string()))
      return nullptr;
  } catch (const std::exception &e) {
    FFLogger().Log(this, llError, e.what());
    return nullptr;
  }
  slot = std::move(probe);
  return slot.get();
}
