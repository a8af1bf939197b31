// Transcode set-up: from the opened inputs and the created outputs to the
// run tables, opened codecs and written headers.
#include "transcode/FFmpeg.h"

#include "core/FFUtils.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "transcode/FFmpegRun.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// How much of a stream the file holds, in frames: the container's count, or
// an estimate from the duration. Attached pictures (cover art) rank below
// any real stream.
double StreamWeight(const AVStream *st) {
  // Returns -1 for attached pictures, so cover art ranks below every real stream, whose weight is
  // at least 0.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
    return -1.0;
  // The container's own frame count wins over any estimate from the duration.
  if (st->nb_frames > 0)
    return static_cast<double>(st->nb_frames);
  // With no usable duration the weight is 0; ChooseSourceStream then keeps the earliest of equal
  // candidates.
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0)
    return 0.0;
  // Duration in seconds, for example 900000 ticks at time base 1/90000 give 10 s.
  const double seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
  const AVCodecParameters *par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // avg_frame_rate is used unless its numerator is 0; then r_frame_rate is used. Example: 10 s
    // at 25/1 weighs 250.
    const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
      return seconds * av_q2d(rate);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
    // Audio is counted in codec frames, assuming 1024 samples per frame when frame_size is
    // unknown. Example: 10 s at 48000 Hz gives 468.75.
    return seconds * par->sample_rate / (par->frame_size > 0 ? par->frame_size : 1024);
  }
  // Other stream types, and video without a valid rate, weigh their length in seconds.
  return seconds;
}

// Searches every program carrying that id, not only the first, for the stream index.
bool InProgram(const AVFormatContext *ic, int programId, int streamIndex) {
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram *program = ic->programs[p];
    if (program->id != programId)
      continue;
    for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
      if (static_cast<int>(program->stream_index[j]) == streamIndex)
        return true;
  }
  return false;
}

} // namespace

// Builds the run tables step by step, and the order matters. Mapping needs both stream tables.
// Setting parameters needs each output's source. Encoders must open before headers, because
// opening copies their final settings into the streams' codecpar. The bitstream filters set up in
// WriteHeaders need those settings too. On any failure the codecs are closed and the tables
// dropped, so FRun is null again when the exception leaves.
void TCustomFFmpeg::SetupRun() {
  FRun = std::make_unique<TRunTables>();
  try {
    TRunTables &run = *FRun;
    run.Packet.reset(ff.av_packet_alloc());
    run.DecodedFrame.reset(ff.av_frame_alloc());
    if (!run.Packet || !run.DecodedFrame)
      throw EFFmpegError("av_mallocz fail");
    BuildInputStreamTable();
    BuildOutputStreamTable();
    MapOutputStreams();
    SetOutputStreamParameters();
    OpenEncoders();
    OpenDecoders();
    ResetInputTimestamps();
    CopyMetadataMaps();
    CopyChapters();
    WriteHeaders();
    WriteSdpIfRtp();
    DumpStreamMapping();
  } catch (...) {
    // Must run before FRun.reset: it reads the run's video outputs to stop their threads. The
    // input and output files stay with the task.
    CloseRunCodecs();
    FRun.reset();
    throw;
  }
}

// In join mode only the first set decides. Example: three joined outputs with 2 streams each fill
// 6 table entries, and the first 2 decide.
size_t TCustomFFmpeg::DecidingStreamCount() const {
  return FJoinMode ? static_cast<size_t>(FRun->SetSize) : FRun->OutputStreams.size();
}

// Dumps the mapping, logs, then throws. It never returns, so callers go on as if the checked value
// were valid.
void TCustomFFmpeg::SetupFailure(const std::string &msg) {
  DumpStreamMapping();
  FFLogger().Log(this, llError, msg);
  throw EFFmpegError(msg);
}

// Flattens all inputs into one table. IstIndex is each file's first entry. Example: files with 2
// and 3 streams get IstIndex 0 and 2 and fill entries 0 to 4.
void TCustomFFmpeg::BuildInputStreamTable() {
  TRunTables &run = *FRun;
  int istCount = 0;
  for (size_t i = 0; i < FInputFiles.size(); ++i) {
    const AVFormatContext *ic = FInputFiles[i]->Ctx.get();
    TInputFileState state;
    state.IstIndex = istCount;
    state.NbStreams = static_cast<int>(ic->nb_streams);
    run.InputFiles.push_back(state);
    istCount += state.NbStreams;
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      auto ist = std::make_unique<TInputStreamState>();
      ist->FileIndex = static_cast<int>(i);
      ist->StreamIndex = static_cast<int>(s);
      ist->St = ic->streams[s];
      // Points into the file's TInputStreamDef, which owns the context for longer than the run
      // tables live.
      ist->Dec = FInputFiles[i]->Streams[s].Dec.get();
      // Rate emulation measures each stream's playback against the wall clock taken here.
      if (RateEmulation)
        ist->Start = ff.av_gettime_relative();
      run.InputStreams.push_back(std::move(ist));
    }
  }
}

void TCustomFFmpeg::BuildOutputStreamTable() {
  TRunTables &run = *FRun;
  int ostCount = 0;
  for (int j = 0; j < OutputFileCount(); ++j) {
    AVFormatContext *oc = FOutputFiles[static_cast<size_t>(j)]->Ctx.get();
    // A file with no stream stops the set-up, adding the reason recorded at creation when there is
    // one.
    if (oc->nb_streams == 0) {
      ff.av_dump_format(oc, j, oc->url, 1);
      const std::string &why = FOutputFiles[static_cast<size_t>(j)]->NoStreamReason;
      throw EFFmpegError(Format("Output file #%d does not contain any stream", j) + (why.empty() ? "" : ": " + why));
    }
    // SetSize is output file 0's stream count and defines one join set.
    if (j == 0)
      run.SetSize = static_cast<int>(oc->nb_streams);
    ostCount += static_cast<int>(oc->nb_streams);
  }
  // One map per output stream entry, counted over every output file (join sets included), or none
  // at all.
  if (!StreamMaps.empty() && static_cast<int>(StreamMaps.size()) != ostCount)
    throw EFFmpegError("Number of stream maps must match number of output streams");
  const auto validStream = [this](int file, int stream) {
    return file >= 0 && file < InputFileCount() && stream >= 0 &&
           stream < static_cast<int>(FInputFiles[static_cast<size_t>(file)]->Ctx->nb_streams);
  };
  // Both the source and the sync stream of every map must exist before any table entry is built.
  for (const TStreamMap &map : StreamMaps) {
    if (!validStream(map.FileIndex, map.StreamIndex))
      throw EFFmpegError(Format("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
    if (!validStream(map.SyncFileIndex, map.SyncStreamIndex))
      throw EFFmpegError(Format("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
  }
  // Entries follow file order and then stream order, the same order the StreamMaps indexes use.
  for (int j = 0; j < OutputFileCount(); ++j) {
    TOutputFile &out = *FOutputFiles[static_cast<size_t>(j)];
    for (unsigned k = 0; k < out.Ctx->nb_streams; ++k) {
      auto ost = std::make_unique<TOutputStreamState>();
      ost->FileIndex = j;
      ost->Index = static_cast<int>(k);
      ost->St = out.Ctx->streams[k];
      ost->Def = &out.Streams[k];
      ost->Enc = out.Streams[k].Enc.get();
      run.OutputStreams.push_back(std::move(ost));
    }
  }
}

// Gives each output stream its source and sync input stream. Clearing Discard marks the source as
// taken, so later outputs without maps prefer streams no one takes.
void TCustomFFmpeg::MapOutputStreams() {
  TRunTables &run = *FRun;
  for (size_t i = 0; i < run.OutputStreams.size(); ++i) {
    TOutputStreamState &ost = *run.OutputStreams[i];
    const AVMediaType type = ost.Enc->codec_type;
    int source = -1;
    int sync = -1;
    if (!StreamMaps.empty()) {
      const TStreamMap &map = StreamMaps[i];
      // Flat index of the map's stream. Example: file 1 with IstIndex 2, stream 1 gives entry 3.
      source = run.InputFiles[static_cast<size_t>(map.FileIndex)].IstIndex + map.StreamIndex;
      const AVMediaType sourceType = run.InputStreams[static_cast<size_t>(source)]->St->codecpar->codec_type;
      // A map may only join streams of the same media type.
      if (sourceType != type) {
        AVFormatContext *oc = FOutputFiles[static_cast<size_t>(ost.FileIndex)]->Ctx.get();
        ff.av_dump_format(oc, ost.FileIndex, oc->url, 1);
        throw EFFmpegError(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.FileIndex,
                                  map.StreamIndex, MediaTypeName(sourceType).c_str(), ost.FileIndex, ost.Index,
                                  MediaTypeName(type).c_str()));
      }
      sync = run.InputFiles[static_cast<size_t>(map.SyncFileIndex)].IstIndex + map.SyncStreamIndex;
    } else {
      source = ChooseSourceStream(ost, type);
      if (source < 0) {
        AVFormatContext *oc = FOutputFiles[static_cast<size_t>(ost.FileIndex)]->Ctx.get();
        ff.av_dump_format(oc, ost.FileIndex, oc->url, 1);
        throw EFFmpegError(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex,
                                  ost.Index, MediaTypeName(type).c_str()));
      }
      // Without maps each output syncs to its own source.
      sync = source;
    }
    ost.SourceIndex = source;
    ost.SyncIst = run.InputStreams[static_cast<size_t>(sync)].get();
    run.InputStreams[static_cast<size_t>(source)]->Discard = false;
    ost.ActiveInReports = true;
  }
}

// Returns an index into the input stream table, or -1 when no stream of the type qualifies.
int TCustomFFmpeg::ChooseSourceStream(const TOutputStreamState &ost, AVMediaType type) const {
  const TRunTables &run = *FRun;
  // The richest stream of the type that no other output stream takes yet.
  int source = -1;
  double best = -std::numeric_limits<double>::infinity();
  for (size_t s = 0; s < run.InputStreams.size(); ++s) {
    const TInputStreamState &ist = *run.InputStreams[s];
    // Skips streams already taken, streams the demuxer discards entirely, and streams of another
    // type.
    if (!ist.Discard || ist.St->discard == AVDISCARD_ALL || ist.St->codecpar->codec_type != type)
      continue;
    // In join mode output entry j only takes from input file j.
    if (FJoinMode && ist.FileIndex != ost.FileIndex)
      continue;
    // A nonzero ProgramId limits the choice to streams listed in that program.
    if (ProgramId != 0 &&
        !InProgram(FInputFiles[static_cast<size_t>(ist.FileIndex)]->Ctx.get(), ProgramId, ist.StreamIndex))
      continue;
    const double weight = StreamWeight(ist.St);
    // The first candidate is always taken, even at weight -1. After that only a strictly larger
    // weight replaces it, so ties keep the earlier stream.
    if (source < 0 || weight > best) {
      best = weight;
      source = static_cast<int>(s);
    }
  }
  // Else the last stream of the type, even one another output takes.
  if (source < 0 && ProgramId == 0 && !FJoinMode) {
    // The fallback keeps the last matching stream even if taken. It never runs with a program set
    // or in join mode, where -1 then stops the set-up.
    for (size_t s = 0; s < run.InputStreams.size(); ++s) {
      const TInputStreamState &ist = *run.InputStreams[s];
      if (ist.St->codecpar->codec_type == type && ist.St->discard != AVDISCARD_ALL)
        source = static_cast<int>(s);
    }
  }
  return source;
}

void TCustomFFmpeg::SetOutputStreamParameters() {
  TRunTables &run = *FRun;
  // In join mode the sets share the file and its streams: the first set
  // decides them.
  const size_t deciding = DecidingStreamCount();
  // Only the deciding streams get settings of their own. The later join sets copy their choices
  // below.
  for (size_t i = 0; i < deciding; ++i) {
    TOutputStreamState &ost = *run.OutputStreams[i];
    TInputStreamState &ist = *run.InputStreams[static_cast<size_t>(ost.SourceIndex)];
    AVCodecContext *enc = ost.Enc;
    const AVCodecContext *dec = ist.Dec;
    AVStream *st = ost.St;

    // AV_DICT_DONT_OVERWRITE keeps metadata the output stream was given and adds the source's
    // other keys.
    ff.av_dict_copy(&st->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
    // A re-encoded stream is not what the source's encoder made.
    if (!ost.Def->StreamCopy)
      ff.av_dict_set(&st->metadata, "encoder", nullptr, 0);
    st->disposition = ist.St->disposition;
    // The sample depth and chroma location pass to the encoder settings for copy and re-encode
    // alike.
    enc->bits_per_raw_sample = dec->bits_per_raw_sample;
    CopyRawEnum(enc->chroma_sample_location, dec->chroma_sample_location);

    if (ost.Def->StreamCopy) {
      CopyStreamParameters(ost, ist);
    } else {
      // Only video, audio and subtitle can be re-encoded; any other type stops the set-up.
      switch (enc->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
      case AVMEDIA_TYPE_AUDIO:
      case AVMEDIA_TYPE_SUBTITLE:
        break;
      default:
        throw EFFmpegError("invalid codec_type of output stream");
      }
      ost.EncodingNeeded = true;
      ist.DecodingNeeded = true;
      // The pass log's name uses the table index i, so each stream keeps its own statistics file.
      if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))
        OpenPassLog(ost, static_cast<int>(i));
      PrepareEncoding(ost, ist);
    }
  }
  // The other join sets follow the first.
  for (size_t i = deciding; i < run.OutputStreams.size(); ++i) {
    // The matching stream of the first set. Example: SetSize 2, entry 5 follows entry 1.
    TOutputStreamState &ost = *run.OutputStreams[i];
    const TOutputStreamState &first = *run.OutputStreams[i % static_cast<size_t>(run.SetSize)];
    ost.EncodingNeeded = first.EncodingNeeded;
    // Later copied streams need no decoder and no unit.
    if (!ost.EncodingNeeded)
      continue;
    TInputStreamState &ist = *run.InputStreams[static_cast<size_t>(ost.SourceIndex)];
    // Each joined input is decoded, so its own source decoder must open even though the encoder is
    // shared.
    ist.DecodingNeeded = true;
    // Each joined file is turned upright its own way.
    if (first.Enc->codec_type == AVMEDIA_TYPE_VIDEO)
      MakeSourcePicture(ist, first.Enc->pix_fmt);
  }
}

// Fills a copied stream from its source. The source's codecpar replaces the output's wholesale,
// then the caller's tag and aspect ratio are put back.
void TCustomFFmpeg::CopyStreamParameters(TOutputStreamState &ost, const TInputStreamState &ist) {
  AVCodecContext *enc = ost.Enc;
  AVStream *st = ost.St;
  const AVFormatContext *oc = FOutputFiles[static_cast<size_t>(ost.FileIndex)]->Ctx.get();
  const AVCodecParameters *in = ist.St->codecpar;
  // Refuses extradata whose size plus padding would not fit in 32 bits.
  if (static_cast<int64_t>(in->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > std::numeric_limits<int32_t>::max())
    throw EFFmpegError("icodec.extradata_size is invalid (too large)");
  const uint32_t userTag = enc->codec_tag;
  const AVRational userSar = enc->sample_aspect_ratio;
  AVCodecParameters *par = st->codecpar;
  if (ff.avcodec_parameters_copy(par, in) < 0)
    throw EFFmpegError("av_mallocz fail");
  // The source's tag only when the output format accepts it for this
  // codec (or has no tag table at all).
  if (userTag != 0) {
    // A tag the caller set is used even if the output format has no match for it.
    par->codec_tag = userTag;
  } else {
    // Keeps the source's tag when the format has no tag table, when the table maps that tag back
    // to the same codec, or when it has no tag for the codec. Otherwise 0 lets the muxer choose.
    const AVCodecTag *const *table = oc->oformat->codec_tag;
    if (!table || ff.av_codec_get_id(table, in->codec_tag) == in->codec_id ||
        ff.av_codec_get_tag(table, in->codec_id) == 0)
      par->codec_tag = in->codec_tag;
    else
      par->codec_tag = 0;
  }
  // Time base: the container's, or the codec's for formats that would
  // otherwise get a needlessly fine one.
  ff.avformat_transfer_internal_stream_timing_info(oc->oformat, st, ist.St, AVFMT_TBCF_AUTO);
  // A codec time base with a nonpositive part falls back to the input stream's time base.
  st->time_base = ff.av_stream_get_codec_timebase(st);
  if (st->time_base.num <= 0 || st->time_base.den <= 0)
    st->time_base = ist.St->time_base;
  st->avg_frame_rate = ist.St->avg_frame_rate;
  st->r_frame_rate = ist.St->r_frame_rate;
  switch (par->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    // Copied video is never decoded, so frame hooks and previews cannot see it.
    if (OnCustomHook)
      throw EFFmpegError("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (UsingFrameHooks)
      throw EFFmpegError("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (PreviewFlags() != 0)
      throw EFFmpegError("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    // The caller's aspect ratio counts only when both parts are nonzero; otherwise the stream
    // takes the copied one.
    if (userSar.num != 0 && userSar.den != 0) {
      par->sample_aspect_ratio = userSar;
      st->sample_aspect_ratio = userSar;
    } else {
      st->sample_aspect_ratio = par->sample_aspect_ratio;
    }
    // Copied pictures are not turned: the display matrix goes with them,
    // so that players still show a clip recorded sideways upright.
    {
      size_t size = 0;
      const uint8_t *matrix = ff.av_stream_get_side_data(ist.St, AV_PKT_DATA_DISPLAYMATRIX, &size);
      if (matrix && size > 0) {
        // The display matrix is copied byte for byte onto the output stream's side data.
        uint8_t *copy = ff.av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (!copy)
          throw EFFmpegError("av_mallocz fail");
        std::memcpy(copy, matrix, size);
      }
    }
    break;
  case AVMEDIA_TYPE_AUDIO:
    // Any volume setting other than 256 needs decoding and is refused here.
    if (AudioVolume != 256)
      throw EFFmpegError("-acodec copy and -vol are incompatible (frames are not decoded)");
    // block_align is cleared for AC3, and for MP3 when it is 1.
    if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
      par->block_align = 0;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    break;
  default:
    throw EFFmpegError("invalid codec_type of output stream");
  }
  // The copy's settings, for the report and later stages.
  ff.avcodec_parameters_to_context(enc, par);
  // Packets of a copied stream keep the stream's time base on the encoder side too.
  enc->time_base = st->time_base;
}

void TCustomFFmpeg::OpenEncoders() {
  TRunTables &run = *FRun;
  const size_t deciding = DecidingStreamCount();
  for (size_t i = 0; i < deciding; ++i) {
    TOutputStreamState &ost = *run.OutputStreams[i];
    if (!ost.EncodingNeeded)
      continue;
    AVCodecContext *enc = ost.Enc;
    // The encoder chosen by name or file name, else the library's default for the codec id.
    const AVCodec *codec = ost.Def->Encoder ? ost.Def->Encoder : ff.avcodec_find_encoder(enc->codec_id);
    if (!codec)
      SetupFailure(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                          static_cast<int>(enc->codec_id), ost.FileIndex, ost.Index,
                          MediaTypeName(enc->codec_type).c_str()));
    ost.SavedCodecId = enc->codec_id;
    // Works on a copy, so the stored options stay intact. Whatever the encoder leaves unused is
    // freed by the owner on the next line.
    AVDictionary *options = nullptr;
    if (ost.Def->EncOptions)
      ff.av_dict_copy(&options, ost.Def->EncOptions.get(), 0);
    const int ret = ost.Def->Enc.Open(codec, &options);
    const TDictPtr unused(options); // what the encoder did not take
    if (ret < 0)
      SetupFailure(
          Format("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as "
                 "bit_rate, rate, width or height. Please check error log message to find out more detail information.",
                 ost.FileIndex, ost.Index, MediaTypeName(enc->codec_type).c_str()));
    // After opening, the encoder's final settings (extradata, time base) become the stream's,
    // before the header is written.
    if (ff.avcodec_parameters_from_context(ost.St->codecpar, enc) < 0)
      throw EFFmpegError("av_mallocz fail");
    ost.St->time_base = enc->time_base;
    // Counts the encoders' extradata toward the run's header byte total.
    run.Counters.GlobalHeaderBytes += enc->extradata_size;
    EncoderOpened(ost, *run.InputStreams[static_cast<size_t>(ost.SourceIndex)]);
  }
  // The other join sets write the same streams through the same units.
  for (size_t i = deciding; i < run.OutputStreams.size(); ++i) {
    // Later join sets borrow the first set's units without owning them, so only the first set's
    // streams own and close them.
    TOutputStreamState &ost = *run.OutputStreams[i];
    const TOutputStreamState &first = *run.OutputStreams[i % static_cast<size_t>(run.SetSize)];
    ost.Video = first.Video;
    ost.Audio = first.Audio;
  }
}

// Opens a decoder only for input streams that feed a re-encoded output.
void TCustomFFmpeg::OpenDecoders() {
  for (auto &istPtr : FRun->InputStreams) {
    TInputStreamState &ist = *istPtr;
    if (!ist.DecodingNeeded)
      continue;
    TInputStreamDef &def =
        FInputFiles[static_cast<size_t>(ist.FileIndex)]->Streams[static_cast<size_t>(ist.StreamIndex)];
    const AVCodec *codec = def.ForcedDecoder ? def.ForcedDecoder : ff.avcodec_find_decoder(ist.Dec->codec_id);
    const AVMediaType type = ist.St->codecpar->codec_type;
    if (!codec)
      SetupFailure(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                          static_cast<int>(ist.Dec->codec_id), ist.FileIndex, ist.StreamIndex,
                          MediaTypeName(type).c_str()));
    ist.Decoder = codec;
    // Frame and slice threads, whichever the decoder has. Frame threads
    // hand pictures out a few packets late; their times come from the
    // pictures themselves (best effort timestamps), so nothing shifts.
    ist.Dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Decoding options were recorded into Dec when the file opened, so none are passed here.
    if (def.Dec.Open(codec, nullptr) < 0)
      SetupFailure(Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                          MediaTypeName(type).c_str()));
  }
}

// Starts each stream's Pts early by its codec delay. Example: video_delay 2 at 25 fps gives -80000
// µs. A zero avg_frame_rate numerator gives 0.
void TCustomFFmpeg::ResetInputTimestamps() {
  for (auto &istPtr : FRun->InputStreams) {
    TInputStreamState &ist = *istPtr;
    const AVRational rate = ist.St->avg_frame_rate;
    ist.Pts = rate.num != 0 ? -std::llround(ist.St->codecpar->video_delay * 1000000.0 / av_q2d(rate)) : 0;
    ist.NextPts = AV_NOPTS_VALUE;
    ist.IsStart = true;
  }
}

void TCustomFFmpeg::CopyMetadataMaps() {
  // Without maps every output takes what the first input says about itself
  // (title, artist, album, date, comment, creation_time, ...), as the
  // ffmpeg program does; what the output was given already wins. The
  // given "author" and "year" also stand for "artist" and "date", the names
  // today's containers keep.
  if (MetaDataMaps.empty() && !FInputFiles.empty()) {
    // Pairs of the name containers keep and the older name a caller may give for the same field.
    static const std::pair<const char *, const char *> kSameMeaning[] = {{"artist", "author"}, {"date", "year"}};
    const AVDictionary *source = FInputFiles[0]->Ctx->metadata;
    // In join mode all entries share one file object, so it is filled once.
    const size_t outputs = FJoinMode ? 1 : FOutputFiles.size();
    for (size_t j = 0; j < outputs; ++j) {
      AVDictionary *&target = FOutputFiles[j]->Ctx->metadata;
      // The aliases are filled first, so the caller's values win over the first input's when it is
      // copied next.
      for (const auto &[modern, given] : kSameMeaning) {
        const AVDictionaryEntry *e = ff.av_dict_get(target, given, nullptr, 0);
        if (e && !ff.av_dict_get(target, modern, nullptr, 0))
          ff.av_dict_set(&target, modern, e->value, 0);
      }
      ff.av_dict_copy(&target, source, AV_DICT_DONT_OVERWRITE);
    }
    return;
  }
  // Each map copies one input file's metadata into one output file, again without overwriting. A
  // bad index stops the set-up.
  for (const TMetaDataMap &map : MetaDataMaps) {
    if (map.OutFile < 0 || map.OutFile >= OutputFileCount())
      SetupFailure(Format("Invalid output file index %d map_meta_data(%d,%d)", map.OutFile, map.OutFile, map.InFile));
    if (map.InFile < 0 || map.InFile >= InputFileCount())
      SetupFailure(Format("Invalid input file index %d map_meta_data(%d,%d)", map.InFile, map.OutFile, map.InFile));
    ff.av_dict_copy(&FOutputFiles[static_cast<size_t>(map.OutFile)]->Ctx->metadata,
                    FInputFiles[static_cast<size_t>(map.InFile)]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
  }
}

void TCustomFFmpeg::WriteHeaders() {
  const size_t deciding = DecidingStreamCount();
  for (size_t i = 0; i < deciding; ++i) {
    TOutputStreamState &ost = *FRun->OutputStreams[i];
    // Filters come before the headers because they replace the stream's parameters and time base,
    // which the header writes.
    if (!ost.Def->BsfChain.empty())
      InitBitstreamFilters(ost);
  }
  // Join mode writes a single header for the shared file.
  const size_t headerCount = FJoinMode ? 1 : FOutputFiles.size();
  for (size_t j = 0; j < headerCount; ++j) {
    TOutputFile &out = *FOutputFiles[j];
    AVDictionary *options = nullptr;
    if (out.MuxOptions)
      ff.av_dict_copy(&options, out.MuxOptions.get(), 0);
    const int ret = ff.avformat_write_header(out.Ctx.get(), &options);
    // Options the muxer did not take are freed here, not reported.
    const TDictPtr unused(options); // what the muxer did not take
    if (ret < 0) {
      DumpStreamMapping();
      FFLogger().LogFmt(this, llError, "%s: %s", out.FileName.c_str(), LibErrorText(ret).c_str());
      const std::string msg =
          Format("Could not write header for output file #%d (incorrect codec parameters ?)", static_cast<int>(j));
      FFLogger().Log(this, llError, msg);
      throw EFFmpegError(msg);
    }
    // Marks the header as written.
    out.HeaderWritten = true;
  }
}

void TCustomFFmpeg::InitBitstreamFilters(TOutputStreamState &ost) {
  AVBSFContext *bsf = nullptr;
  int ret = ff.av_bsf_list_parse_str(ost.Def->BsfChain.c_str(), &bsf);
  if (ret < 0)
    throw EFFmpegError(Format("Unknown bitstream filter %s", ost.Def->BsfChain.c_str()));
  // The owner takes the context before init, so a failure below frees it.
  ost.Def->Bsf.reset(bsf);
  // The comma sets time_base_in only after the parameter copy succeeds, then runs av_bsf_init. ret
  // holds whichever step failed.
  if ((ret = ff.avcodec_parameters_copy(bsf->par_in, ost.St->codecpar)) < 0 ||
      (bsf->time_base_in = ost.St->time_base, (ret = ff.av_bsf_init(bsf)) < 0))
    throw EFFmpegError(Format("%s failed for stream %d, codec %s", ost.Def->BsfChain.c_str(), ost.Index,
                              ost.Def->StreamCopy ? "copy" : CodecNameText(ost.Enc, true).c_str()) +
                       ": " + LibErrorText(ret));
  // The stream takes the filters' output parameters and time base, the ones the muxer will see.
  ff.avcodec_parameters_copy(ost.St->codecpar, bsf->par_out);
  ost.St->time_base = bsf->time_base_out;
}

// The log is named after the prefix (default "ffmpeg2pass") and the stream index, for example
// "ffmpeg2pass-1.log", cut to 1023 characters.
void TCustomFFmpeg::OpenPassLog(TOutputStreamState &ost, int index) {
  std::string name = (PassLogFilePrefix.empty() ? std::string("ffmpeg2pass") : PassLogFilePrefix) + "-" +
                     std::to_string(index) + ".log";
  if (name.size() > 1023)
    name.resize(1023);
  AVCodecContext *enc = ost.Enc;
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    // Pass 1 creates or truncates the log for writing.
    ost.PassLog = std::fopen(name.c_str(), "wb");
    if (!ost.PassLog)
      throw EFFmpegError(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
  } else {
    std::vector<char> buffer;
    int64_t length = 0;
    const int ret = ReadWholeFile(name, buffer, length);
    // The result -12 gets the allocation message; any other negative result gets the read message.
    if (ret == -12)
      throw EFFmpegError(
          Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    if (ret < 0)
      throw EFFmpegError(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    // PassStats owns the text and stats_in points into it, so the vector must not change while the
    // encoder lives.
    ost.PassStats = std::move(buffer);
    enc->stats_in = ost.PassStats.data();
  }
  // libx264 keeps its statistics under its own option.
  if (ost.Def->Encoder && std::string(ost.Def->Encoder->name) == "libx264") {
    // The dictionary is released and taken back because av_dict_set may reallocate it.
    AVDictionary *options = ost.Def->EncOptions.release();
    ff.av_dict_set(&options, "stats", name.c_str(), 0);
    ost.Def->EncOptions.reset(options);
  }
}

void TCustomFFmpeg::CopyChapters() {
  for (size_t f = 0; f < FInputFiles.size(); ++f) {
    const AVFormatContext *ic = FInputFiles[f]->Ctx.get();
    if (ic->nb_chapters == 0)
      continue;
    // Chapters shift back by the start time less the file's timestamp offset. Example: offset 10 s
    // with limit 30 s turns a 5–20 s chapter into 0–10 s.
    const int64_t offsetUs = StartTime - FInputFiles[f]->TsOffset;
    const bool limited = RecordingTime != INT64_MAX;
    const size_t outputs = FJoinMode ? 1 : FOutputFiles.size();
    for (size_t j = 0; j < outputs; ++j) {
      AVFormatContext *oc = FOutputFiles[j]->Ctx.get();
      for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter *in = ic->chapters[c];
        const int64_t offset = ff.av_rescale_q(offsetUs, AV_TIME_BASE_Q, in->time_base);
        const int64_t limit = limited ? ff.av_rescale_q(RecordingTime, AV_TIME_BASE_Q, in->time_base) : 0;
        // Chapters ending before the offset are skipped. The loop stops at the first chapter
        // starting after offset plus limit.
        if (in->end < offset)
          continue;
        if (limited && in->start > limit + offset)
          break;
        // Room in the file's list first: the chapter goes into it at once.
        auto **grown = static_cast<AVChapter **>(
            ff.av_realloc(oc->chapters, sizeof(AVChapter *) * (static_cast<size_t>(oc->nb_chapters) + 1)));
        // The list grows before the chapter exists, so a later failure leaks nothing and the store
        // cannot fail.
        if (!grown)
          throw EFFmpegError("av_realloc fail");
        oc->chapters = grown;
        TAVMemPtr<AVChapter> out(static_cast<AVChapter *>(ff.av_mallocz(sizeof(AVChapter))));
        if (!out)
          throw EFFmpegError("av_mallocz fail");
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = limited ? std::min(limit, in->end - offset) : in->end - offset;
        ff.av_dict_copy(&out->metadata, in->metadata, 0);
        // The context owns the chapter from here on and frees it with the file.
        oc->chapters[oc->nb_chapters++] = out.release(); // freed with the file's context
      }
    }
  }
}

// Logs an SDP only when every output file uses the rtp format; one other format means nothing is
// logged.
void TCustomFFmpeg::WriteSdpIfRtp() {
  if (FOutputFiles.empty())
    return;
  std::vector<AVFormatContext *> contexts;
  for (const auto &out : FOutputFiles) {
    if (std::string(out->Ctx->oformat->name) != "rtp")
      return;
    contexts.push_back(out->Ctx.get());
  }
  // The SDP text fits a 2048-byte buffer; trailing line ends and spaces are trimmed before
  // logging.
  char sdp[2048] = {};
  ff.av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
  std::string text = sdp;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  FFLogger().Log(this, llInfo, "SDP:\r\n" + text);
}

void TCustomFFmpeg::DumpStreamMapping() {
  // Without run tables there is no mapping to show.
  if (!FRun)
    return;
  // Join mode shows only the first file, since all entries share it.
  const size_t outputs = FJoinMode ? std::min<size_t>(1, FOutputFiles.size()) : FOutputFiles.size();
  for (size_t j = 0; j < outputs; ++j)
    ff.av_dump_format(FOutputFiles[j]->Ctx.get(), static_cast<int>(j), FOutputFiles[j]->Ctx->url, 1);
  // A negative Verbose still dumps the formats but skips the mapping list.
  if (Verbose < 0)
    return;
  FFLogger().Log(this, llVerbose, "Stream mapping:");
  for (const auto &ostPtr : FRun->OutputStreams) {
    const TOutputStreamState &ost = *ostPtr;
    // Skips entries not mapped yet, so the dump works on tables that are only partly built.
    if (ost.SourceIndex < 0 || ost.SourceIndex >= static_cast<int>(FRun->InputStreams.size()) || !ost.SyncIst)
      continue;
    const TInputStreamState &ist = *FRun->InputStreams[static_cast<size_t>(ost.SourceIndex)];
    const std::string type = MediaTypeName(ost.Enc->codec_type);
    std::string line = Format("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                              FJoinMode ? 0 : ost.FileIndex, ost.Index, type.c_str());
    // The sync stream is named only when it differs from the source.
    if (ost.SyncIst != &ist)
      line += Format(" [sync #%d.%d (%s)]", ost.SyncIst->FileIndex, ost.SyncIst->StreamIndex, type.c_str());
    FFLogger().Log(this, llVerbose, line);
  }
}

// Works with or without run tables. The files' codecs are freed in either case, and only open ones
// are freed.
void TCustomFFmpeg::CloseRunCodecs() {
  // Video outputs running on threads of their own stop using their
  // encoders first.
  if (FRun)
    for (auto &ost : FRun->OutputStreams)
      if (ost->VideoOwner)
        ost->VideoOwner->Close();
  // Encoders first, then decoders; each close takes the codec lock.
  for (const auto &out : FOutputFiles)
    for (TOutputStreamDef &def : out->Streams)
      if (def.Enc.IsOpen())
        def.Enc.Free();
  // Decoders are freed after all encoders.
  for (const auto &in : FInputFiles)
    for (TInputStreamDef &def : in->Streams)
      if (def.Dec.IsOpen())
        def.Dec.Free();
}
