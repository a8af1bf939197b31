// The transcode loop: reading packets in order, timestamp correction,
// limits, decoding, stream copy, join mode and the end of the run.
#include "transcode/FFmpeg.h"

#include "core/FFUtils.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "transcode/FFmpegRun.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

// ---------------------------------------------------------------- writing packets

void TCustomFFmpeg::WritePacket(TOutputStreamState &ost, AVPacket *pkt) {
  TOutputStreamDef &def = *ost.Def;
  // A packet without a valid time base is taken to be in the output stream's time base.
  if (pkt->time_base.num <= 0 || pkt->time_base.den <= 0)
    pkt->time_base = ost.St->time_base;
  if (!def.Bsf) {
    MuxPacket(ost, pkt);
    return;
  }
  AVBSFContext *bsf = def.Bsf.get();
  // With ExitOnError a filter failure throws. Otherwise it is logged and the caller carries on.
  const auto bsfError = [&](int ret) {
    const std::string msg = Format("%s failed for stream %d, codec %s", def.BsfChain.c_str(), ost.St->index,
                                   def.StreamCopy ? "copy" : CodecNameText(ost.Enc, true).c_str()) +
                            ": " + LibErrorText(ret);
    if (ExitOnError)
      throw EFFmpegError(msg);
    FFLogger().Log(this, llError, msg);
  };
  // The packet is moved into the filter's input time base before it is sent.
  ff.av_packet_rescale_ts(pkt, pkt->time_base, bsf->time_base_in);
  pkt->time_base = bsf->time_base_in;
  int ret = ff.av_bsf_send_packet(bsf, pkt);
  if (ret < 0) {
    bsfError(ret);
    MuxPacket(ost, pkt); // the unfiltered packet goes on
    return;
  }
  // Everything the filter can give now is muxed before the next packet arrives.
  DrainBitstreamFilter(ost);
}

void TCustomFFmpeg::DrainBitstreamFilter(TOutputStreamState &ost) {
  AVBSFContext *bsf = ost.Def->Bsf.get();
  TPacketPtr out(ff.av_packet_alloc());
  if (!out)
    throw EFFmpegError("av_mallocz fail");
  int ret;
  // The loop stops at EAGAIN, when the filter needs more input, or at EOF, after the null flush
  // sent from WriteTrailers.
  while ((ret = ff.av_bsf_receive_packet(bsf, out.get())) >= 0) {
    out->time_base = bsf->time_base_out;
    MuxPacket(ost, out.get());
    // The packet is reset before it is reused for the next receive.
    ff.av_packet_unref(out.get());
  }
  // Any other code is a real filter failure and is handled like a send error.
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    const std::string msg = Format("%s failed for stream %d, codec %s", ost.Def->BsfChain.c_str(), ost.St->index,
                                   ost.Def->StreamCopy ? "copy" : CodecNameText(ost.Enc, true).c_str()) +
                            ": " + LibErrorText(ret);
    if (ExitOnError)
      throw EFFmpegError(msg);
    FFLogger().Log(this, llError, msg);
  }
}

void TCustomFFmpeg::MuxPacket(TOutputStreamState &ost, AVPacket *pkt) {
  AVStream *st = ost.St;
  ff.av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
  pkt->time_base = st->time_base;
  pkt->stream_index = st->index;
  // EndTime tracks the furthest end seen, in the stream's time base. For example, pts 1000 with
  // duration 40 raises it to at least 1040.
  const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (ts != AV_NOPTS_VALUE) {
    const int64_t end = ts + (pkt->duration > 0 ? pkt->duration : 0);
    if (ost.Def->EndTime == AV_NOPTS_VALUE || end > ost.Def->EndTime)
      ost.Def->EndTime = end;
  }
  // Outputs are indexed by the stream's FileIndex, so every stream must point at an opened output
  // file.
  AVFormatContext *oc = FOutputFiles[static_cast<size_t>(ost.FileIndex)]->Ctx.get();
  // Muxers refuse decoding times that go back. They can where inputs meet
  // (join mode: the next file's encoder priming packets) or in damaged
  // inputs; such a packet is moved just after the previous one.
  if (!(oc->oformat->flags & AVFMT_NOTIMESTAMPS) && pkt->dts != AV_NOPTS_VALUE) {
    int64_t &last = ost.Def->LastMuxDts;
    if (last != AV_NOPTS_VALUE) {
      // As an example, take last 100 and an incoming dts of 95. A strict format moves it to 101,
      // and an AVFMT_TS_NONSTRICT format moves it to 100.
      const int64_t least = last + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
      if (pkt->dts < least) {
        FFLogger().LogFmt(this, Verbose > 0 ? llWarning : llVerbose,
                          "Non-monotonous DTS in output stream %d:%d; previous: %lld, current: %lld; changing to "
                          "%lld.",
                          ost.FileIndex, st->index, static_cast<long long>(last), static_cast<long long>(pkt->dts),
                          static_cast<long long>(least));
        // pts is raised only when it was not below dts already, so pts never ends up below the new
        // dts.
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts)
          pkt->pts = std::max(pkt->pts, least);
        pkt->dts = least;
      }
    }
    // The last dts is updated for every packet with a dts, whether it was moved or not.
    last = pkt->dts;
  }
  // Failure to write always throws, whatever ExitOnError says.
  const int ret = ff.av_interleaved_write_frame(oc, pkt);
  if (ret < 0)
    throw EFFmpegError("av_interleaved_write_frame(): " + LibErrorText(ret));
}

// ---------------------------------------------------------------- the loop

bool TCustomFFmpeg::ChooseInputFile(int &fileIndex) {
  TRunTables &run = *FRun;
  // -1 means no file to read; it is also the value returned with false.
  fileIndex = -1;
  // Only media types 0 to 3 index MaxFrames; any other type never reaches a limit.
  const auto limitReached = [this](const TOutputStreamState &ost) {
    const int type = ost.Enc->codec_type;
    return type >= 0 && type < 4 && ost.FrameNumber >= MaxFrames[static_cast<size_t>(type)];
  };
  // In join mode the outputs are grouped SetSize per input file, and only the current file's group
  // and its limits count.
  if (FJoinMode) {
    const size_t first = static_cast<size_t>(run.CurrentFile) * static_cast<size_t>(run.SetSize);
    for (size_t i = first; i < first + static_cast<size_t>(run.SetSize) && i < run.OutputStreams.size(); ++i)
      if (limitReached(*run.OutputStreams[i]))
        return false;
    fileIndex = run.CurrentFile;
    return true;
  }
  double inputMin = 1e100;
  double outputMin = 1e100;
  // Output times move with the muxer, which a video output may be feeding
  // from its own thread.
  std::lock_guard mux(run.MuxLock);
  for (const auto &ostPtr : run.OutputStreams) {
    const TOutputStreamState &ost = *ostPtr;
    const TInputStreamState &ist = *run.InputStreams[static_cast<size_t>(ost.SourceIndex)];
    const TInputFileState &file = run.InputFiles[static_cast<size_t>(ist.FileIndex)];
    // Streams past the recording limit, and files that gave EAGAIN, take no part in the choice.
    if (ist.PastRecordingTime || file.NoPacket)
      continue;
    const double outputTime = ost.OutputTime();
    const double inputTime = static_cast<double>(ist.Pts);
    if (!file.EofReached) {
      if (inputTime < inputMin) {
        inputMin = inputTime;
        // InputSync picks the file with the smallest input pts. Otherwise the pick is the stream
        // whose output time is furthest behind. Files at EOF are never picked.
        if (InputSync)
          fileIndex = ist.FileIndex;
      }
      if (outputTime < outputMin) {
        outputMin = outputTime;
        if (!InputSync)
          fileIndex = ist.FileIndex;
      }
    }
    // One output at its frame limit ends the choice even after a file was picked, and that ends
    // the run.
    if (limitReached(ost)) {
      fileIndex = -1;
      break;
    }
  }
  return fileIndex >= 0;
}

void TCustomFFmpeg::RunLoop() {
  TRunTables &run = *FRun;
  run.TimerStart = ff.av_gettime_relative();
  run.ReportTimer.Start(run.TimerStart, ProgressInterval.load());
  run.CurrentFile = 0;
  run.NoPacketCount = 0;
  for (auto &file : run.InputFiles)
    file.NoPacket = false;
  AVPacket *pkt = run.Packet.get();

  // The loop runs until CheckPause returns true.
  while (!CheckPause()) {
    int fileIndex = -1;
    // When no file is chosen, the run ends in join mode or when no file reported EAGAIN. Otherwise
    // the EAGAIN marks are cleared and the loop retries after 10 ms.
    if (!ChooseInputFile(fileIndex)) {
      if (FJoinMode || run.NoPacketCount == 0)
        break;
      for (auto &file : run.InputFiles)
        file.NoPacket = false;
      run.NoPacketCount = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }

    if (LimitFileSize != 0) {
      const AVFormatContext *oc = FOutputFiles.front()->Ctx.get();
      // Only the first output's current write position counts toward LimitFileSize.
      if (oc->pb && ff.avio_seek(oc->pb, 0, SEEK_CUR) > LimitFileSize)
        break;
    }

    TInputFile &input = *FInputFiles[static_cast<size_t>(fileIndex)];
    TInputFileState &fileState = run.InputFiles[static_cast<size_t>(fileIndex)];
    const int ret = ff.av_read_frame(input.Ctx.get(), pkt);
    // A file with no packet yet is skipped by ChooseInputFile until a read from any file succeeds
    // or the wait clears the marks.
    if (ret == AVERROR(EAGAIN)) {
      fileState.NoPacket = true;
      ++run.NoPacketCount;
      continue;
    }
    if (ret < 0) {
      // A failing read of the file itself is an error, not the end of the
      // input: the output would be cut short and look finished.
      if (input.Ctx->pb && input.Ctx->pb->error < 0 && input.Ctx->pb->error != AVERROR_EOF)
        throw EFFmpegError(ErrorText(input.FileName, input.Ctx->pb->error));
      // A file at EOF no longer competes in ChooseInputFile, but the other files continue unless
      // Shortest is set.
      fileState.EofReached = true;
      if (!FJoinMode) {
        if (Shortest)
          break;
        continue;
      }
      // In join mode a file's end flushes its decoders and moves on to the next file; after the
      // last file the loop ends.
      if (EndOfJoinFile(fileIndex))
        break;
      continue;
    }

    // Any successful read clears every file's EAGAIN mark.
    for (auto &file : run.InputFiles)
      file.NoPacket = false;
    run.NoPacketCount = 0;
    if (PacketDump) {
      const int index = pkt->stream_index;
      if (index >= 0 && index < static_cast<int>(input.Ctx->nb_streams))
        ff.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, HexDump, input.Ctx->streams[index]);
    }

    const bool processed = ProcessInputPacket(fileIndex, pkt);
    // The one shared packet is reset before the next read reuses it.
    ff.av_packet_unref(pkt);
    if (!processed)
      continue; // a decode error without xerror: no report for it

    const int64_t now = ff.av_gettime_relative();
    // Reports come at the interval ProgressInterval set, and only after packets that were
    // processed.
    if (run.ReportTimer.Due(now))
      Report(fileIndex, false);
  }
}

bool TCustomFFmpeg::ProcessInputPacket(int fileIndex, AVPacket *pkt) {
  TRunTables &run = *FRun;
  const TInputFileState &fileState = run.InputFiles[static_cast<size_t>(fileIndex)];
  TInputFile &input = *FInputFiles[static_cast<size_t>(fileIndex)];
  // Streams beyond those counted when the run was set up are ignored.
  if (pkt->stream_index < 0 || pkt->stream_index >= fileState.NbStreams)
    return true;
  // Stream states are numbered across all inputs: the file's first index plus the stream index.
  TInputStreamState &ist = *run.InputStreams[static_cast<size_t>(fileState.IstIndex + pkt->stream_index)];
  if (ist.Discard)
    return true;
  const AVRational tb = ist.St->time_base;

  // Timestamp offset and scale of the file.
  const int64_t offset = ff.av_rescale_q(input.TsOffset, AV_TIME_BASE_Q, tb);
  // TsOffset is in microseconds and is converted to the stream's time base before it is added.
  if (pkt->pts != AV_NOPTS_VALUE)
    pkt->pts += offset;
  if (pkt->dts != AV_NOPTS_VALUE)
    pkt->dts += offset;
  // A scale of 0 means none, and streams at MAX_STREAMS or above are never scaled.
  const double scale = pkt->stream_index < MAX_STREAMS ? input.TsScale[pkt->stream_index] : 0.0;
  if (scale != 0.0) {
    if (pkt->pts != AV_NOPTS_VALUE)
      pkt->pts = std::llround(static_cast<double>(pkt->pts) * scale);
    if (pkt->dts != AV_NOPTS_VALUE)
      pkt->dts = std::llround(static_cast<double>(pkt->dts) * scale);
  }

  // Discontinuities of formats whose timestamps may jump.
  if (pkt->dts != AV_NOPTS_VALUE && ist.NextPts != AV_NOPTS_VALUE && (input.Ctx->iformat->flags & AVFMT_TS_DISCONT) &&
      !CopyTimestamps) {
    // For example, with NextPts 5000000 and a threshold of 10 s, a dts of 30000000 gives a delta
    // of 20000000. That delta is over the limit, so the offset drops by it and the packet lands
    // back at 5000000.
    const int64_t dts = ff.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = dts - ist.NextPts;
    if (std::llabs(delta) > static_cast<int64_t>(DtsDeltaThreshold * 1000000.0) || dts + 1 < ist.Pts) {
      // The changed offset also moves every later packet of the file.
      input.TsOffset -= delta;
      if (Verbose > 2)
        FFLogger().LogFmt(this, llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                          static_cast<long long>(delta), static_cast<long long>(input.TsOffset));
      const int64_t shift = ff.av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      pkt->dts -= shift;
      if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts -= shift;
    }
  }

  // Recording limit ("t" after "ss").
  if (RecordingTime != INT64_MAX && pkt->pts != AV_NOPTS_VALUE &&
      ff.av_compare_ts(pkt->pts, tb, RecordingTime + StartTime, AV_TIME_BASE_Q) >= 0) {
    // From here on the stream is left out of ChooseInputFile, and its packets are dropped without
    // decoding.
    ist.PastRecordingTime = true;
    return true;
  }

  // The failure is counted in every case. With ExitOnError it throws; otherwise it is logged and
  // false makes the loop skip the report.
  if (!OutputPacket(ist, pkt)) {
    FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
    const std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                                   MediaTypeName(ist.St->codecpar->codec_type).c_str());
    if (ExitOnError)
      throw EFFmpegError(msg);
    if (Verbose >= 0)
      FFLogger().Log(this, llVerbose, msg);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- one packet

bool TCustomFFmpeg::OutputPacket(TInputStreamState &ist, const AVPacket *pkt) {
  TRunTables &run = *FRun;
  const AVRational tb = ist.St->time_base;
  const AVCodecParameters *par = ist.St->codecpar;

  // On the first call NextPts starts from the stream's current Pts.
  if (ist.NextPts == AV_NOPTS_VALUE)
    ist.NextPts = ist.Pts;
  // A packet dts resets both times, in microseconds.
  if (pkt && pkt->dts != AV_NOPTS_VALUE)
    ist.NextPts = ist.Pts = ff.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);

  // A null packet is the flush at the end of a stream; it copies nothing and only drains the
  // decoder.
  if (pkt) {
    ist.Pts = ist.NextPts;
    // For streams that are only copied, the next time is estimated. For example, audio with
    // 1024-sample frames at 48000 Hz adds 21333 us, and video at 25/1 with no packet duration adds
    // 40000 us.
    if (!ist.DecodingNeeded) {
      // The next packet's time, from what the packet says it lasts.
      int64_t duration = 0;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
        duration = static_cast<int64_t>(1000000) * par->frame_size / par->sample_rate;
      else if (pkt->duration > 0)
        duration = ff.av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      else if (par->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->r_frame_rate.num > 0)
        duration = ff.av_rescale_q(1, av_inv_q(ist.St->r_frame_rate), AV_TIME_BASE_Q);
      ist.NextPts += duration;
    }
    EmulateRate(ist);
    // Packets before the start position are not copied, but they still advance the times.
    if (StartTime == 0 || ist.Pts >= StartTime) {
      for (auto &ostPtr : run.OutputStreams) {
        TOutputStreamState &ost = *ostPtr;
        if (ost.SourceIndex == IstIndexOf(ist) && !ost.EncodingNeeded)
          CopyPacket(ost, ist, pkt);
      }
    }
  }
  if (!ist.DecodingNeeded)
    return true;
  // Decode receives the null packet too, which drains it.
  return Decode(ist, pkt);
}

int TCustomFFmpeg::IstIndexOf(const TInputStreamState &ist) const {
  // This index is what each output's SourceIndex refers to.
  return FRun->InputFiles[static_cast<size_t>(ist.FileIndex)].IstIndex + ist.StreamIndex;
}

void TCustomFFmpeg::EmulateRate(const TInputStreamState &ist) {
  if (!RateEmulation)
    return;
  const int64_t elapsed = ff.av_gettime_relative() - ist.Start;
  // For example, at Pts 2000000 us with 1500000 us elapsed, the reader sleeps 500 ms. Less than 1
  // ms ahead means no sleep.
  const int64_t ahead = ist.Pts - elapsed;
  if (ahead > 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(ahead / 1000));
}

void TCustomFFmpeg::CopyPacket(TOutputStreamState &ost, TInputStreamState &ist, const AVPacket *pkt) {
  TRunTables &run = *FRun;
  // FrameNumber 0 means nothing has been copied yet, so the copy begins at a keyframe unless
  // CopyInitialNonKeyframes is set.
  if (ost.FrameNumber == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !CopyInitialNonKeyframes)
    return;
  const AVMediaType type = ost.Enc->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    run.Counters.AudioBytes += pkt->size;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    run.Counters.VideoBytes += pkt->size;
    // For copied video, SyncOpts counts packets.
    ++ost.SyncOpts;
  }

  // Each output gets its own clone, because the same input packet may go to several outputs.
  TPacketPtr out(ff.av_packet_clone(pkt));
  if (!out)
    throw EFFmpegError("av_mallocz fail");
  const AVRational tb = ist.St->time_base;
  // The start position is removed in the input time base. For example, 10 s in 1/90000 is 900000
  // ticks.
  const int64_t start = ff.av_rescale_q(StartTime, AV_TIME_BASE_Q, tb);
  if (out->pts != AV_NOPTS_VALUE)
    out->pts -= start;
  // A missing dts is taken from the stream's current time.
  if (pkt->dts != AV_NOPTS_VALUE)
    out->dts = pkt->dts - start;
  else
    out->dts = ff.av_rescale_q(ist.Pts, AV_TIME_BASE_Q, tb) - start;
  out->time_base = tb;
  {
    // The muxer lock is held only for the write, since a video output may write from its own
    // thread.
    std::lock_guard mux(FRun->MuxLock);
    WritePacket(ost, out.get());
  }
  ++ost.FrameNumber;
}

// ---------------------------------------------------------------- decoding

bool TCustomFFmpeg::Decode(TInputStreamState &ist, const AVPacket *pkt) {
  TRunTables &run = *FRun;
  AVCodecContext *dec = ist.Dec;
  const AVMediaType type = ist.St->codecpar->codec_type;

  // Subtitles are decoded whole per packet, with no send and receive queue.
  if (type == AVMEDIA_TYPE_SUBTITLE) {
    if (!pkt)
      return true; // subtitles keep nothing back
    AVSubtitle sub{};
    int got = 0;
    const int ret = ff.avcodec_decode_subtitle2(dec, &sub, &got, const_cast<AVPacket *>(pkt));
    if (ret < 0)
      return false;
    // When a subtitle was produced, the guard frees it after HandOutSubtitle, even when that
    // throws.
    if (got) {
      struct TSubtitleFree {
        AVSubtitle *S;
        ~TSubtitleFree() { ff.avsubtitle_free(S); }
      } release{&sub};
      HandOutSubtitle(ist, sub, pkt->pts);
    }
    return true;
  }
  // Any other media type counts as a decode failure.
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    return false;

  // EOF and EAGAIN from sending are not failures; frames already queued are still received below.
  int ret = ff.avcodec_send_packet(dec, pkt);
  if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
    return false;
  // The one run-wide frame is reused and reset after each hand-out.
  AVFrame *frame = run.DecodedFrame.get();
  int frames = 0;
  for (;;) {
    ret = ff.avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return false;
    // The warning comes once per stream at the second frame of a packet, or for every such packet
    // when Verbose > 1.
    if (++frames == 2 && pkt && ((!ist.ShowedMultiPacketWarning && Verbose > 0) || Verbose > 1)) {
      FFLogger().LogFmt(this, llError, "Multiple frames in a packet from stream %d", pkt->stream_index);
      ist.ShowedMultiPacketWarning = true;
    }
    // The picture's own time when the decoder knows it; otherwise the time
    // that follows the previous one.
    const int64_t best = frame->best_effort_timestamp;
    if (best != AV_NOPTS_VALUE)
      ist.NextPts = ff.av_rescale_q(best, ist.St->time_base, AV_TIME_BASE_Q);
    ist.Pts = ist.NextPts;
    if (type == AVMEDIA_TYPE_AUDIO) {
      // For example, 1024 samples at 44100 Hz add 23219 us.
      if (frame->sample_rate > 0)
        ist.NextPts += static_cast<int64_t>(frame->nb_samples) * 1000000 / frame->sample_rate;
    } else {
      ist.Quality = frame->quality;
      int64_t duration = 0;
      // The duration comes from the packet first, then from the decoder's frame rate counting
      // repeated fields, then from the stream rate. At 30000/1001 with repeat_pict 1 it is 66733
      // us.
      if (frame->pkt_duration > 0)
        duration = ff.av_rescale_q(frame->pkt_duration, ist.St->time_base, AV_TIME_BASE_Q);
      else if (dec->framerate.num > 0)
        duration = ff.av_rescale_q(1 + frame->repeat_pict, av_inv_q(dec->framerate), AV_TIME_BASE_Q);
      else if (ist.St->r_frame_rate.num > 0)
        duration = ff.av_rescale_q(1, av_inv_q(ist.St->r_frame_rate), AV_TIME_BASE_Q);
      ist.NextPts += duration;
    }
    // The decoder hid damage of the input (concealed macroblocks, a
    // broken sound frame): the frame goes on, but the run counts it.
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
      FDecodeErrors.fetch_add(1, std::memory_order_relaxed);
    // Packets are paced in OutputPacket, so only frames given while draining are paced here.
    if (!pkt)
      EmulateRate(ist);
    HandOutFrame(ist, frame);
    ff.av_frame_unref(frame);
  }
  // Without a packet the loop above ran the decoder dry.
  if (!pkt) {
    // Drained: the decoder can take packets again (join mode reuses it).
    ff.avcodec_flush_buffers(dec);
    // Between joined files the encoders go on: the next file continues the
    // same streams. They are drained after the last file.
    if (FJoinMode && ist.FileIndex + 1 < InputFileCount())
      return true;
    // Only the encoders fed by this stream are drained.
    for (auto &ostPtr : run.OutputStreams) {
      TOutputStreamState &ost = *ostPtr;
      if (ost.SourceIndex == IstIndexOf(ist) && ost.EncodingNeeded)
        DrainEncoder(ost);
    }
  }
  return true;
}

// ---------------------------------------------------------------- join mode

bool TCustomFFmpeg::EndOfJoinFile(int c) {
  TRunTables &run = *FRun;
  const TInputFileState &fileState = run.InputFiles[static_cast<size_t>(c)];
  // Each decoding stream of the file is flushed and marked, so EndRun does not flush it again.
  for (int s = 0; s < fileState.NbStreams; ++s) {
    TInputStreamState &ist = *run.InputStreams[static_cast<size_t>(fileState.IstIndex + s)];
    if (!ist.DecodingNeeded)
      continue;
    OutputPacket(ist, nullptr);
    ist.Flushed = true;
  }
  const size_t setSize = static_cast<size_t>(run.SetSize);
  // A SetSize of 0 leaves no sets, so the copying and the end time below are skipped.
  const size_t setCount = setSize ? run.OutputStreams.size() / setSize : 0;
  const bool last = c + 1 >= InputFileCount();
  // Numbering runs on across the files.
  for (size_t set = static_cast<size_t>(c) + 1; set < setCount; ++set) {
    for (size_t k = 0; k < setSize; ++k) {
      TOutputStreamState &ost = *run.OutputStreams[set * setSize + k];
      const TOutputStreamState &before = *run.OutputStreams[(set - 1) * setSize + k];
      ost.FrameNumber = before.FrameNumber;
      ost.SyncOpts = before.SyncOpts;
    }
  }
  double endTime = 0.0;
  // The file's end time is the latest output time in its set, and that set then leaves the
  // reports.
  if (static_cast<size_t>(c) + 1 < setCount) {
    for (size_t k = 0; k < setSize; ++k) {
      TOutputStreamState &ost = *run.OutputStreams[static_cast<size_t>(c) * setSize + k];
      endTime = std::max(endTime, ost.OutputTime());
      ost.ActiveInReports = false;
    }
  }
  // After the last file the loop ends without moving on.
  if (last)
    return true;
  // The end time, times 1000000, is added to the next file's microsecond offset. For example,
  // 12.48 gives 12480000.
  FInputFiles[static_cast<size_t>(c) + 1]->TsOffset += std::llround(endTime * 1000000.0);
  run.CurrentFile = c + 1;
  return false;
}

// ---------------------------------------------------------------- the end

void TCustomFFmpeg::EndRun() {
  TRunTables &run = *FRun;
  // Streams not already flushed in join mode are drained now, which also drains their encoders.
  for (auto &istPtr : run.InputStreams) {
    TInputStreamState &ist = *istPtr;
    if (ist.DecodingNeeded && !ist.Flushed)
      OutputPacket(ist, nullptr);
  }
  // The order matters: trailers, the last report and the warning come before the outputs close,
  // and the files are committed only after they are closed.
  WriteTrailers();
  Report(-1, true);
  // A damaged input still converts, but never silently: the log says so.
  if (const int32_t errors = DecodeErrorCount(); errors > 0)
    FFLogger().LogFmt(this, llWarning, "%d decode error%s in the input: the output may be damaged or incomplete",
                      static_cast<int>(errors), errors == 1 ? "" : "s");
  CloseOutputs();
  CloseRunCodecs();
  const bool stopped = StopRequested();
  // A stopped run keeps no committed output and is not marked as finished successfully.
  if (!stopped)
    CommitOutputs();
  SetFinished(!stopped);
  // The run tables are gone after this, so nothing may use FRun afterwards.
  FRun.reset();
}

void TCustomFFmpeg::WriteTrailers() {
  // In join mode only the first output file is written.
  const size_t count = FJoinMode ? std::min<size_t>(1, FOutputFiles.size()) : FOutputFiles.size();
  for (size_t j = 0; j < count; ++j) {
    TOutputFile &out = *FOutputFiles[j];
    // A file whose header was never written, or whose trailer already was, is skipped.
    if (!out.HeaderWritten || out.TrailerWritten)
      continue;
    for (auto &ostPtr : FRun->OutputStreams) {
      TOutputStreamState &ost = *ostPtr;
      if (static_cast<size_t>(ost.FileIndex) == j && ost.Def->Bsf) {
        // A null packet flushes the filter, and what is left is muxed before the trailer.
        ff.av_bsf_send_packet(ost.Def->Bsf.get(), nullptr);
        DrainBitstreamFilter(ost);
      }
    }
    // The flag is set before the write, so a failing trailer is not tried a second time.
    out.TrailerWritten = true;
    const int ret = ff.av_write_trailer(out.Ctx.get());
    if (ret < 0)
      throw EFFmpegError(Format("Could not write the end of output file #%d \"%s\": %s", static_cast<int>(j),
                                out.FileName.c_str(), LibErrorText(ret).c_str()));
  }
}

void TCustomFFmpeg::CloseOutputs() {
  const size_t count = FJoinMode ? std::min<size_t>(1, FOutputFiles.size()) : FOutputFiles.size();
  for (size_t j = 0; j < count; ++j) {
    TOutputFile &out = *FOutputFiles[j];
    // A failure to close throws; it is treated as a failed write of the file.
    const int ret = out.CloseIO();
    if (ret < 0)
      throw EFFmpegError(Format("Could not write output file #%d \"%s\": %s", static_cast<int>(j), out.FileName.c_str(),
                                LibErrorText(ret).c_str()));
  }
}

void TCustomFFmpeg::CommitOutputs() {
  const size_t count = FJoinMode ? std::min<size_t>(1, FOutputFiles.size()) : FOutputFiles.size();
  for (size_t j = 0; j < count; ++j) {
    TOutputFile &out = *FOutputFiles[j];
    // Without a commit name the file was written under its own name. Only the first output sets
    // the written name.
    if (out.CommitName.empty()) {
      if (j == 0)
        SetWrittenOutputName(out.FileName); // written in place
      continue;
    }
    // Outputs already committed, or with no temporary file, are skipped.
    if (out.Committed || out.Temporary.Path().empty())
      continue;
    struct stat sb {};
    // A temporary file of size 0 is removed instead of committed.
    if (::stat(out.Temporary.Path().c_str(), &sb) == 0 && sb.st_size == 0) {
      // An output that stayed empty is not kept.
      out.Temporary.Remove();
      continue;
    }
    // Never over a file that appeared under the name meanwhile (another
    // program, another run): the output takes the next free name then.
    if (const int err = out.Temporary.Commit(out.CommitName); err != 0)
      throw EFFmpegError(Format("Could not write output file #%d \"%s\": %s", static_cast<int>(j), out.FileName.c_str(),
                                std::strerror(err)));
    // The flag keeps a second call from committing the file again.
    out.Committed = true;
    if (j == 0)
      SetWrittenOutputName(out.CommitName);
  }
}

// ---------------------------------------------------------------- progress

void TCustomFFmpeg::Report(int fileIndex, bool isLast) {
  TRunTables &run = *FRun;
  // Frame numbers and encoder details are read without the muxer lock, and the output times under
  // it.
  std::vector<TReportStream> streams;
  streams.reserve(run.OutputStreams.size());
  for (const auto &ostPtr : run.OutputStreams) {
    const TOutputStreamState &ost = *ostPtr;
    TReportStream s;
    s.IsVideo = ost.Enc && ost.Enc->codec_type == AVMEDIA_TYPE_VIDEO;
    s.ActiveInReports = ost.ActiveInReports;
    s.Encoded = ost.EncodingNeeded;
    s.FrameNumber = ost.FrameNumber;
    // A quality of -1 stays unless the video output fills one in.
    s.CodedQuality = -1;
    FillEncoderReport(ost, s);
    streams.push_back(s);
  }
  // What the muxer changes is read in step with it.
  std::unique_lock mux(run.MuxLock);
  for (size_t i = 0; i < streams.size(); ++i)
    streams[i].OutputTime = run.OutputStreams[i]->OutputTime();
  TReportInput input;
  input.Streams = streams;
  if (!FOutputFiles.empty()) {
    AVIOContext *pb = FOutputFiles.front()->Ctx->pb;
    if (pb) {
      // When the size is unknown or 0, the current write position stands in for it, and any
      // negative result becomes 0.
      int64_t size = ff.avio_size(pb);
      if (size <= 0)
        size = ff.avio_seek(pb, 0, SEEK_CUR);
      input.TotalSize = size > 0 ? size : 0;
    }
  }
  // The lock is released before building and delivering the report, so the callback never holds up
  // the muxer.
  mux.unlock();
  input.Now = ff.av_gettime_relative();
  input.TimerStart = run.TimerStart;
  input.TotalDuration = TotalDuration;
  input.FileIndex = fileIndex;
  input.IsLast = isLast;
  input.HasCallback = static_cast<bool>(OnProgress);
  input.Verbose = Verbose;
  input.QpHistogram = QpHistogram;
  const TReportResult result = BuildReport(input, run.Counters);
  DeliverReport(result, this, [this](const TProgressInfo &info) {
    if (OnProgress)
      OnProgress(this, info);
  });
}
