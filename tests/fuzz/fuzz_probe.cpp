// Fuzzes the media probe on mutated media: the input is served to the
// demuxers through a custom I/O context over memory, the stream information
// is read as the transcoder does when it opens an input, and the probe is
// attached to the opened file to read its facts and describe it.
//
// Nothing outside the input is touched: the format context refuses every
// nested open (playlists, image sequences, references to other files), and
// an interrupt callback ends any read that runs past a time budget.
#include "FuzzMedia.h"
#include "core/AVOwners.h"
#include "probe/AVProbe.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The input as a read-only seekable stream.
struct TMemoryStream {
  const uint8_t *Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
};

int ReadMemory(void *opaque, uint8_t *buf, int bufSize) {
  auto *s = static_cast<TMemoryStream *>(opaque);
  const size_t n = std::min(static_cast<size_t>(std::max(bufSize, 0)), s->Size - s->Pos);
  if (n == 0)
    return AVERROR_EOF;
  std::memcpy(buf, s->Data + s->Pos, n);
  s->Pos += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void *opaque, int64_t offset, int whence) {
  auto *s = static_cast<TMemoryStream *>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE)
    return static_cast<int64_t>(s->Size);
  int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<int64_t>(s->Pos);
  else if (whence == SEEK_END)
    base = static_cast<int64_t>(s->Size);
  else if (whence != SEEK_SET)
    return AVERROR(EINVAL);
  if (offset > INT64_MAX - base || offset < -base)
    return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target > static_cast<int64_t>(s->Size))
    return AVERROR(EINVAL);
  s->Pos = static_cast<size_t>(target);
  return target;
}

int RefuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
  return AVERROR(EPERM);
}

using TClock = std::chrono::steady_clock;
constexpr auto kTimeBudget = std::chrono::seconds(3);

int PastDeadline(void *opaque) {
  return TClock::now() > *static_cast<TClock::time_point *>(opaque) ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LoadMediaLibsForFuzzing();
  // Headers may declare huge pictures or tables; keep single allocations
  // well below the fuzzer's memory limit so that they fail cleanly.
  ff.av_max_alloc(256u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TMemoryStream stream{data, size, 0};
  constexpr int kBufferSize = 4096;
  TAVMemPtr<unsigned char> buffer(static_cast<unsigned char *>(ff.av_malloc(kBufferSize)));
  if (!buffer)
    return 0;
  // The caller's I/O context: closing the input leaves it (and its current
  // buffer, which the demuxers may have replaced) to its own owner.
  const TIOContextPtr io(ff.avio_alloc_context(buffer.get(), kBufferSize, 0, &stream, ReadMemory, nullptr, SeekMemory));
  if (!io)
    return 0;
  buffer.release();

  AVFormatContext *opened = ff.avformat_alloc_context();
  if (!opened)
    return 0;
  TClock::time_point deadline = TClock::now() + kTimeBudget;
  opened->pb = io.get();
  opened->io_open = RefuseNestedOpen;
  opened->interrupt_callback = AVIOInterruptCB{PastDeadline, &deadline};
  // On failure avformat_open_input frees the context itself.
  if (ff.avformat_open_input(&opened, "", nullptr, nullptr) < 0)
    return 0;
  const TInputFormatPtr fc(opened); // closed before the I/O context it reads from

  // The probe must cope with whatever an opened input holds, also when the
  // stream information could not be completed.
  (void)ff.avformat_find_stream_info(fc.get(), nullptr);
  TAVProbe probe;
  probe.AttachContext(fc.get());
  const int32_t streams = probe.StreamCount();
  const int32_t audio = probe.AudioStreamCount(), video = probe.VideoStreamCount();
  if (streams != static_cast<int32_t>(fc->nb_streams) || audio + video > streams)
    __builtin_trap();
  probe.ReadInfo(); // a second read gives the same facts
  if (probe.StreamCount() != streams || probe.AudioStreamCount() != audio || probe.VideoStreamCount() != video)
    __builtin_trap();
  std::string text;
  probe.DumpInfo(text);
  TFileStreamInfo fileInfo;
  probe.GetFileStreamInfo(fileInfo);
  // One index past each end as well: the probe must refuse those.
  for (int i = -1; i <= streams; ++i) {
    TAudioStreamInfo audioInfo;
    TVideoStreamInfo videoInfo;
    probe.IsAudioStream(i);
    probe.IsVideoStream(i);
    probe.GetAudioStreamInfo(i, audioInfo);
    probe.GetVideoStreamInfo(i, videoInfo);
  }
  (void)probe.GetFormatName();
  (void)probe.GetFileName();
  probe.Close();
  return 0;
}
