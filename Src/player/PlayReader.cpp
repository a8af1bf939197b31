// The reading thread: opens the file, chooses and opens the streams, then
// reads packets into the stream queues, carries out seek requests and
// notices the end of the file.

#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "core/UnicodeProtocol.h"
#include "player/PlayState.h"

#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// Reading pauses while the queues hold this much in all...
constexpr int kMaxQueueBytes = 15728640;
// ...or while no open stream is short of packets.
constexpr int kMinAudioQueueBytes = 327680;
// A video or subtitle queue holding fewer packets than this counts as short, and so does an audio
// queue under kMinAudioQueueBytes; QueuesFull lets reading go on while any open stream is short.
constexpr int kMinFrames = 5;

// Compares the whole demuxer name, so a name listing aliases with a comma matches only as that
// exact string; the result sets FLiveCapture, under which Refresh never drops a late picture.
bool IsLiveCaptureFormat(const char *name) {
  for (const char *live : {"vfwcap", "vfwcapture", "video4linux2,v4l2", "x11grab"})
    if (std::strcmp(name, live) == 0)
      return true;
  return false;
}

// Levels build on each other: 1 gives AV_EF_CAREFUL, 2 adds AV_EF_COMPLIANT, 3 or more adds
// AV_EF_AGGRESSIVE, and 0 or below gives no flags.
int ErrorRecognitionFlags(int level) {
  if (level <= 0)
    return 0;
  int flags = AV_EF_CAREFUL;
  if (level >= 2)
    flags |= AV_EF_COMPLIANT;
  if (level >= 3)
    flags |= AV_EF_AGGRESSIVE;
  return flags;
}

} // namespace

// A single function-local static mutex, made on first use, shared by every play state so that
// opening and closing SDL audio devices never overlap.
std::mutex &PlayerSDLLock() {
  static std::mutex lock;
  return lock;
}

// Installed on the format context before opening; once FAbort is set it returns 1, which makes a
// blocking library read or open give up so the reading thread can notice the abort.
int TPlayFileState::InterruptCallback(void *opaque) {
  return static_cast<TPlayFileState *>(opaque)->FAbort ? 1 : 0;
}

// The outcome of opening goes to FOpenReport (1 or -1) under FSleepMutex with a notify, which is
// what Open waits for; exceptions while opening become an engine error and a failed open.
void TPlayFileState::ReadThread() {
  bool open = false;
  try {
    open = OpenInput();
    if (open)
      ChooseAndOpenStreams();
    // A subtitle stream alone is not enough: opening counts only if audio or video opened.
    open = open && (FAudioStream || FVideoStream);
  } catch (const std::exception &e) {
    FOwner.EngineError(e.what());
    open = false;
  }
  // Streams are closed before the failure is reported, because Open joins this thread right after
  // reading -1.
  if (!open)
    CloseStreams();
  {
    std::lock_guard lock(FSleepMutex);
    FOpenReport = open ? 1 : -1;
    FSleepCond.notify_all();
  }
  if (!open)
    return;
  // ReadLoop also ends on an I/O error or an exception; the wait below keeps the streams open for
  // the other threads until Close sets FAbort.
  RunGuarded("ReadThread", [this] { ReadLoop(); });
  // Stop waits for the abort request before the streams close.
  while (!FAbort)
    SleepMs(100);
  CloseStreams();
}

bool TPlayFileState::OpenInput() {
  TFormatContextPtr allocated(ff.avformat_alloc_context());
  if (!allocated) {
    FOwner.EngineError("av_mallocz() failed.");
    return false;
  }
  // Set before the open so that even opening the file can be interrupted.
  allocated->interrupt_callback.callback = InterruptCallback;
  allocated->interrupt_callback.opaque = this;

  // Format parameters: 25 pictures a second and the requested size, for
  // the demuxers that take them (raw video, image sequences, capture).
  AVDictionary *options = nullptr;
  // The frame rate is always offered; demuxers that ignore it leave it in the dictionary, which
  // ownedOptions then frees.
  ff.av_dict_set(&options, "framerate", "25", 0);
  if (FSettings.FrameWidth > 0 && FSettings.FrameHeight > 0)
    ff.av_dict_set(&options, "video_size", Format("%dx%d", FSettings.FrameWidth, FSettings.FrameHeight).c_str(), 0);
  TDictPtr ownedOptions(options);
  const AVInputFormat *format = nullptr;
  if (!FSettings.ForcedFormat.empty()) {
    format = ff.av_find_input_format(FSettings.ForcedFormat.c_str());
    if (!format) {
      FOwner.EngineError(ErrorText(FFileName, AVERROR_DEMUXER_NOT_FOUND));
      return false;
    }
  }
  options = ownedOptions.release();
  // The opener takes the context: on failure it has freed it already.
  AVFormatContext *ic = allocated.release();
  const int err = WideOpenInput(&ic, ToLibraryName(FFileName), format, &options);
  ownedOptions.reset(options);
  if (err < 0) {
    FOwner.EngineError(ErrorText(FFileName, err));
    return false;
  }
  FInput.reset(ic);
  if (FSettings.GenPts)
    ic->flags |= AVFMT_FLAG_GENPTS;
  if (ff.avformat_find_stream_info(ic, nullptr) < 0) {
    FOwner.EngineError(Format("%s: could not find codec parameters", FFileName.c_str()));
    return false;
  }
  // Clears an end flag the probing in avformat_find_stream_info may have left, so the first read
  // in ReadLoop is not taken as the end.
  if (ic->pb)
    ic->pb->eof_reached = 0;
  // A negative setting means automatic: byte seeking only for formats flagged with timestamp
  // discontinuities.
  FSeekByBytes = FSettings.SeekByBytes >= 0 ? FSettings.SeekByBytes : (ic->iformat->flags & AVFMT_TS_DISCONT) ? 1 : 0;
  FImageSequence = std::strcmp(ic->iformat->name, "image2") == 0;
  FLiveCapture = IsLiveCaptureFormat(ic->iformat->name);
  // kNoTime and -1 stand for an unknown start and duration.
  FStartTime = ic->start_time == AV_NOPTS_VALUE ? kNoTime : ic->start_time;
  FDuration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
  {
    std::lock_guard lock(FClockMutex);
    // The external clock starts at the file's start in seconds, e.g. start_time 1400000 µs gives
    // 1.4.
    FExternalClock = FStartTime == kNoTime ? 0.0 : static_cast<double>(FStartTime) / 1000000.0;
    FExternalClockTime = ff.av_gettime_relative();
  }

  if (FSettings.StartPosition != kNoTime) {
    // StartPosition counts from the file's start: 5000000 with start_time 1400000 gives target
    // 6400000 µs, any landing point accepted; a failed seek is only logged.
    const int64_t target = FSettings.StartPosition + (FStartTime == kNoTime ? 0 : FStartTime);
    if (ff.avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0) < 0)
      FFLogger().LogFmt(FOwner.EngineLogSender(), llError, "%s: could not seek to position %0.3f", FFileName.c_str(),
                        static_cast<double>(target) / 1000000.0);
  }
  return true;
}

void TPlayFileState::ChooseAndOpenStreams() {
  AVFormatContext *ic = FInput.get();
  // Every stream is discarded first; OpenStream sets AVDISCARD_DEFAULT only on the ones it opens,
  // so the demuxer skips the rest.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = AVDISCARD_ALL;
  int index[AVMEDIA_TYPE_NB];
  for (int &i : index)
    i = -1;
  auto best = [&](AVMediaType type) {
    // A negative result from the library, such as no stream of that type, becomes -1.
    const int found = ff.av_find_best_stream(ic, type, FSettings.WantedStream[type], -1, nullptr, 0);
    return found >= 0 ? found : -1;
  };
  if (!FSettings.DisableVideo) {
    index[AVMEDIA_TYPE_VIDEO] = best(AVMEDIA_TYPE_VIDEO);
    // A cover picture is no video: such files get the sound display.
    if (index[AVMEDIA_TYPE_VIDEO] >= 0 &&
        (ic->streams[index[AVMEDIA_TYPE_VIDEO]]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      index[AVMEDIA_TYPE_VIDEO] = -1;
    // Subtitles are chosen only when video is not disabled, even if the video stream was rejected
    // as a cover picture.
    index[AVMEDIA_TYPE_SUBTITLE] = best(AVMEDIA_TYPE_SUBTITLE);
  }
  if (!FSettings.DisableAudio)
    index[AVMEDIA_TYPE_AUDIO] = best(AVMEDIA_TYPE_AUDIO);

  if (index[AVMEDIA_TYPE_AUDIO] >= 0)
    OpenStream(index[AVMEDIA_TYPE_AUDIO]);
  bool videoOpen = false;
  if (index[AVMEDIA_TYPE_VIDEO] >= 0)
    videoOpen = OpenStream(index[AVMEDIA_TYPE_VIDEO]);
  // Without an open video stream the sound display is switched on; Open later sets it to the
  // configured mode.
  if (!videoOpen && !FSettings.DisableDisplay)
    FSoundDisplayMode = 2;
  if (index[AVMEDIA_TYPE_SUBTITLE] >= 0)
    OpenStream(index[AVMEDIA_TYPE_SUBTITLE]);
  if (!FAudioStream && !FVideoStream)
    FOwner.EngineError(Format("%s: could not open codecs, no stream to play.", FFileName.c_str()));
}

TCodecContext TPlayFileState::OpenDecoder(AVStream *stream) {
  const AVCodec *codec = ff.avcodec_find_decoder(stream->codecpar->codec_id);
  TCodecContext ctx(codec ? ff.avcodec_alloc_context3(codec) : nullptr);
  if (!ctx || ff.avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) {
    FOwner.EngineError("avcodec_open() failed.");
    return {};
  }
  ctx->pkt_timebase = stream->time_base;
  ctx->debug = FSettings.DebugFlags;
  ctx->workaround_bugs = FSettings.Workarounds;
  // codec is non-null here, since a null codec leaves ctx empty and returns above; lowres is
  // capped at what the decoder supports.
  ctx->lowres = std::min(FSettings.LowRes, static_cast<int>(codec->max_lowres));
  ctx->idct_algo = FSettings.IdctAlgo;
  if (FSettings.FastDecoding)
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx->skip_frame = static_cast<AVDiscard>(FSettings.SkipFrame);
  ctx->skip_idct = static_cast<AVDiscard>(FSettings.SkipIdct);
  ctx->skip_loop_filter = static_cast<AVDiscard>(FSettings.SkipLoopFilter);
  ctx->err_recognition = ErrorRecognitionFlags(FSettings.ErrorRecognition);
  ctx->error_concealment = FSettings.ErrorConcealment;
  ctx->thread_count = 1;
  if (ctx.Open(codec, nullptr) < 0) {
    FOwner.EngineError("avcodec_open() failed.");
    return {};
  }
  return ctx;
}

bool TPlayFileState::OpenStream(int index) {
  AVFormatContext *ic = FInput.get();
  AVStream *st = ic->streams[index];
  const AVCodecParameters *par = st->codecpar;
  TCodecContext dec = OpenDecoder(st);
  if (!dec)
    return false;

  // The audio device is opened before the stream is recorded, so a device failure leaves the
  // stream discarded and unrecorded.
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int channels = dec->ch_layout.nb_channels;
    SDL_AudioSpec want{}, have{};
    want.freq = dec->sample_rate;
    want.format = AUDIO_S16SYS;
    // One or two channels are kept and anything else asks for stereo, e.g. 6 channels ask for 2;
    // the values actually granted come from have.
    want.channels = static_cast<uint8_t>(channels >= 1 && channels <= 2 ? channels : 2);
    want.silence = 0;
    // 1024 sample frames per callback; FAudioDiffThreshold below is two such buffers in seconds,
    // e.g. 2 * 1024 / 48000 ≈ 0.0427 s.
    want.samples = 1024;
    want.callback = AudioCallbackThunk;
    want.userdata = this;
    {
      std::lock_guard lock(PlayerSDLLock());
      // A zero sample rate opens no device and is reported as a failure.
      FAudioDevice = want.freq > 0 ? ff.SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
    }
    if (!FAudioDevice) {
      FOwner.EngineError(std::string("SDL_OpenAudio() failed: ") + ff.SDL_GetError());
      return false;
    }
    // have.size is the device buffer in bytes, used by AudioClockLocked and DisplaySound.
    FAudioHwSize = static_cast<int>(have.size);
    FAudioRate = have.freq;
    FAudioChannels = have.channels;
  }

  st->discard = AVDISCARD_DEFAULT;
  try {
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      FAudioStream = st;
      FAudioIndex = index;
      FAudioDec = std::move(dec);
      FAudioDuration =
          st->duration == AV_NOPTS_VALUE ? -1 : ff.av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
      {
        std::lock_guard lock(FClockMutex);
        FAudioBufSize = FAudioBufIndex = 0;
      }
      FAudioDiffCum = 0;
      FAudioDiffCount = 0;
      // Chosen so that coef^20 = 0.01, about 0.794: a difference 20 measurements old weighs a
      // hundredth.
      FAudioDiffCoef = std::exp(std::log(0.01) / 20);
      FAudioDiffThreshold = 2.0 * 1024 / FAudioRate;
      // The sample ring is made before the device is unpaused, so DisplaySound never reads an
      // empty ring once sound plays.
      FSampleRing.assign(kSampleRingSize, 0);
      FAudioQ.Start();
      ff.SDL_PauseAudioDevice(FAudioDevice, 0);
      break;
    case AVMEDIA_TYPE_VIDEO:
      FVideoStream = st;
      FVideoIndex = index;
      FVideoDec = std::move(dec);
      FTurn = UprightTurnOf(st);
      UprightSize(FTurn, par->width, par->height, FVideoWidth, FVideoHeight);
      FFrameRate = ff.av_guess_frame_rate(ic, st, nullptr);
      FVideoQ.Start();
      FVideoThread = std::thread([this] { RunGuarded("VideoThread", [this] { VideoThread(); }); });
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      FSubtitleStream = st;
      FSubtitleIndex = index;
      FSubtitleDec = std::move(dec);
      FSubtitleQ.Start();
      FSubtitleThread = std::thread([this] { RunGuarded("SubtitleThread", [this] { SubtitleThread(); }); });
      break;
    default:
      return false;
    }
  } catch (const std::system_error &) {
    FOwner.EngineError("SDL_CreateThread() failed.");
    return false;
  }
  return true;
}

// Each kind is closed the same way: abort its queue, wake a thread waiting for queue room, join
// it, then flush and free the decoder after no thread can use it.
void TPlayFileState::CloseStreams() {
  FAudioQ.Abort();
  if (FAudioDevice) {
    // Returns once the callback has ended.
    std::lock_guard lock(PlayerSDLLock());
    ff.SDL_CloseAudioDevice(FAudioDevice);
    FAudioDevice = 0;
  }
  FAudioQ.Flush();
  FAudioDec.Free();
  FSwr.reset();
  ff.av_channel_layout_uninit(&FSwrLayout);

  FVideoQ.Abort();
  {
    std::lock_guard lock(FPictQMutex);
    FPictQCond.notify_all();
  }
  if (FVideoThread.joinable())
    FVideoThread.join();
  FVideoQ.Flush();
  FVideoDec.Free();

  FSubtitleQ.Abort();
  {
    std::lock_guard lock(FSubPQMutex);
    FSubPQCond.notify_all();
  }
  if (FSubtitleThread.joinable())
    FSubtitleThread.join();
  FSubtitleQ.Flush();
  FSubtitleDec.Free();
}

// Full when all queues together exceed kMaxQueueBytes, else only when no open stream is short,
// e.g. video alone with 3 packets queued is not full.
bool TPlayFileState::QueuesFull() const {
  const int bytes = FAudioQ.Bytes() + FVideoQ.Bytes() + FSubtitleQ.Bytes();
  if (bytes > kMaxQueueBytes)
    return true;
  const bool audioShort = FAudioStream && FAudioQ.Bytes() < kMinAudioQueueBytes;
  const bool videoShort = FVideoStream && FVideoQ.Count() < kMinFrames;
  const bool subtitleShort = FSubtitleStream && FSubtitleQ.Count() < kMinFrames;
  return !audioShort && !videoShort && !subtitleShort;
}

void TPlayFileState::HandleSeek() {
  AVFormatContext *ic = FInput.get();
  int64_t target, relative;
  int flags;
  uint64_t serial;
  {
    // The request is copied under the lock; a newer one may arrive during the seek, and the serial
    // tells at the end.
    std::lock_guard lock(FSeekMutex);
    target = FSeekPos;
    relative = FSeekRel;
    flags = FSeekFlags;
    serial = FSeekSerial;
  }
  // For a forward jump the result must land past the old position: target 10000000 with relative
  // 5000000 gives lowest 5000002; a backward jump of -5000000 to 5000000 gives highest 9999998.
  const int64_t lowest = relative > 0 ? target - relative + 2 : INT64_MIN;
  const int64_t highest = relative < 0 ? target - relative - 2 : INT64_MAX;
  // The library's seek, then a seek to the frame, then the other direction.
  int ret = ff.avformat_seek_file(ic, -1, lowest, target, highest, flags);
  if (ret < 0)
    ret = ff.av_seek_frame(ic, -1, target, flags);
  if (ret < 0)
    ret = ff.av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    FFLogger().LogFmt(FOwner.EngineLogSender(), llError, "%s: error while seeking", FFileName.c_str());
    // FrameReady is set so that a waiting RequestSeek does not wait for a picture that will not
    // come.
    FShared.FrameReady.Set();
  } else {
    // Pictures still queued from before the seek are dropped until the
    // first one decoded after its flush marker has passed.
    if (FVideoStream)
      FShared.FrameReady.Reset();
    // The number tags each queue's flush marker so later stages can tell pictures and samples from
    // after this seek.
    const uint64_t number = ++FSeekNumber;
    if (FAudioStream) {
      FAudioQ.Flush();
      FAudioQ.PutFlush(number);
    }
    if (FSubtitleStream) {
      FSubtitleQ.Flush();
      FSubtitleQ.PutFlush(number);
    }
    if (FVideoStream) {
      FVideoQ.Flush();
      FVideoQ.PutFlush(number);
    } else {
      FSeekShownNumber = number; // no picture to wait for
    }
  }
  // End state is reset, so reading resumes after a seek from the end.
  FEof = false;
  FDrained = false;
  FDrainQueued = false;
  WakeSleepers(); // a paused video thread decodes the new picture at once
  // A request that came meanwhile is carried out next; until then the seek
  // is not done.
  std::lock_guard lock(FSeekMutex);
  // A newer request keeps FSeekReq set, so ReadLoop calls HandleSeek again and SeekDone stays
  // unset.
  if (serial != FSeekSerial)
    return;
  FSeekReq = false;
  FShared.SeekDone.Set();
  // Only without video is Seeking cleared here.
  if (!FVideoStream)
    FShared.Seeking = false;
}

void TPlayFileState::ReadLoop() {
  AVFormatContext *ic = FInput.get();
  const void *sender = FOwner.EngineLogSender();
  while (!FAbort) {
    // The pause result is kept for TogglePause, which reads it when resuming.
    if (FPaused != FLastPaused) {
      FLastPaused = FPaused;
      if (FLastPaused)
        FReadPauseReturn = ff.av_read_pause(ic);
      else
        ff.av_read_play(ic);
    }
    // Seeks are served before the room check, so a full queue never delays one.
    if (FSeekReq) {
      HandleSeek();
      continue;
    }
    if (QueuesFull()) {
      // The sleep ends early on a seek request.
      SleepMs(10, true);
      continue;
    }
    if (FEof) {
      if (FVideoStream) {
        // One empty packet drains the video decoder.
        if (!FDrainQueued)
          FDrainQueued = FVideoQ.PutEmpty(FVideoIndex);
        FShared.FrameReady.Set();
      }
      SleepMs(10, true);
      // Subtitle packets wait for their pictures, so they do not count.
      if (FAudioQ.Count() == 0 && FVideoQ.Count() == 0)
        FDrained = true;
      continue;
    }
    TPacketPtr packet(ff.av_packet_alloc());
    if (!packet) {
      SleepMs(10);
      continue;
    }
    FReading = true;
    const int ret = ff.av_read_frame(ic, packet.get());
    FReading = false;
    if (ret < 0) {
      // An abort interrupts the read through InterruptCallback, so the loop just ends.
      if (FAbort)
        break;
      // EAGAIN means no packet yet, not the end.
      if (ret == AVERROR(EAGAIN)) {
        SleepMs(10);
        continue;
      }
      if (FVideoStream)
        FShared.FrameReady.Set();
      // Image sequences never enter the end state: reading keeps retrying every 100 ms.
      if (!FEof && !FImageSequence) {
        FEof = true;
        if (ret == AVERROR_EOF)
          FFLogger().LogFmt(sender, llInfo, "reach end of file: %s", FFileName.c_str());
        else
          FFLogger().LogFmt(sender, llError, "error #%d while reading file: %s", ret, FFileName.c_str());
      }
      // An I/O error ends the loop; ReadThread then waits for the abort.
      if (ic->pb && ic->pb->error)
        break;
      SleepMs(100);
      continue;
    }
    // Packets of any other stream are freed when packet goes out of scope.
    if (packet->stream_index == FAudioIndex)
      FAudioQ.Put(std::move(packet));
    else if (packet->stream_index == FVideoIndex)
      FVideoQ.Put(std::move(packet));
    else if (packet->stream_index == FSubtitleIndex)
      FSubtitleQ.Put(std::move(packet));
  }
}
