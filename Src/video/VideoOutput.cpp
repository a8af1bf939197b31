/*
 * Carries the decoded pictures of one video stream to its encoder and on to the muxing sink.
 * TVideoPreprocessor optionally deinterlaces and runs the TSourcePicture stage. It then hands the
 * picture to a custom bitmap hook or to the video hooks, and writes back only the rows a bitmap
 * hook changed. TPreviewHandOff throttles pictures and converts them for a bitmap callback or a
 * preview window. TVideoOutput either feeds a user filter graph or crops and scales with a scaler,
 * drops or repeats pictures for frame-rate sync, encodes them, and writes packets along with
 * optional pass and statistics logs. Configure must run before SendFrame; Drain flushes graph and
 * encoder once, and Restart takes a new encoder and allows another drain.
 */
#include "video/VideoOutput.h"

#include "component/FFmpegTask.h"
#include "core/FFBaseComponent.h"
#include "core/FFUtils.h"
#include "core/FFmpegLogger.h"
#include "core/ParallelRows.h"
#include "core/StrFormat.h"
#include "video/FilterChain.h"
#include "video/PixelConvert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The microsecond time base of the pts values passed between stages and to the preview.
constexpr AVRational kMicroseconds{1, 1000000};

// Picture properties the encoder and the next stages look at. Frames from
// the pool are reused, so av_frame_copy_props (which appends side data) is
// not used on them.
void CopyPictureProps(AVFrame *dst, const AVFrame *src) {
  dst->pts = src->pts;
  dst->pkt_dts = src->pkt_dts;
  dst->interlaced_frame = src->interlaced_frame;
  dst->top_field_first = src->top_field_first;
  dst->sample_aspect_ratio = src->sample_aspect_ratio;
  dst->quality = src->quality;
  dst->key_frame = src->key_frame;
  dst->pict_type = src->pict_type;
  // The colour fields as the numbers the stream gave (see RawEnumValue).
  CopyRawEnum(dst->color_range, src->color_range);
  CopyRawEnum(dst->colorspace, src->colorspace);
  CopyRawEnum(dst->color_primaries, src->color_primaries);
  CopyRawEnum(dst->color_trc, src->color_trc);
  CopyRawEnum(dst->chroma_location, src->chroma_location);
}

// Little-endian reads of the quality-statistics side data. The top byte is widened to unsigned
// before its shift so that it never shifts into the sign bit of int.
uint32_t ReadLE32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t ReadLE64(const uint8_t *p) {
  return ReadLE32(p) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
}

// A format the library has no name for, such as AV_PIX_FMT_NONE, prints as none.
std::string PixFmtName(int format) {
  const char *name = ff.av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "none";
}

// A scaler that spreads its work over the processor's cores, like the
// library's own scale filter.
TSwsPtr MakeScaler(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                   int flags) {
  // The owner frees the context on every early return. nullptr means allocation or initialization
  // failed, and each caller decides whether that throws or falls back.
  TSwsPtr owner(ff.sws_alloc_context());
  SwsContext *sws = owner.get();
  if (!sws)
    return nullptr;
  ff.av_opt_set_int(sws, "srcw", srcW, 0);
  ff.av_opt_set_int(sws, "srch", srcH, 0);
  ff.av_opt_set_int(sws, "src_format", srcFormat, 0);
  ff.av_opt_set_int(sws, "dstw", dstW, 0);
  ff.av_opt_set_int(sws, "dsth", dstH, 0);
  ff.av_opt_set_int(sws, "dst_format", dstFormat, 0);
  ff.av_opt_set_int(sws, "sws_flags", flags, 0);
  ff.av_opt_set_int(sws, "threads", 0, 0); // one slice per core
  if (ff.sws_init_context(sws, nullptr, nullptr) < 0)
    return nullptr;
  return owner;
}

// Hand-offs of all tasks happen one at a time, without holding the preview
// lock (which the main thread takes to change flags while the hand-off waits
// for it).
std::mutex &HandOffLock() {
  // One process-wide mutex, made on first use and shared by every TPreviewHandOff.
  static std::mutex lock;
  return lock;
}

} // namespace

// ====================================================================== deinterlacing

bool DeinterlacePicture(AVFrame *dst, const AVFrame *src) {
  // Only 8-bit planar YUV and grey pictures are filtered; any other format answers false, and the
  // callers log that and keep the interlaced picture.
  switch (src->format) {
  case AV_PIX_FMT_YUV420P:
  case AV_PIX_FMT_YUVJ420P:
  case AV_PIX_FMT_YUV422P:
  case AV_PIX_FMT_YUVJ422P:
  case AV_PIX_FMT_YUV444P:
  case AV_PIX_FMT_YUV411P:
  case AV_PIX_FMT_GRAY8:
    break;
  default:
    return false;
  }
  // Width and height must be multiples of 4 (1920x1080 passes, 1918 wide does not), and dst must
  // already have src's size and format, with its planes allocated.
  if ((src->width & 3) || (src->height & 3) || dst->width != src->width || dst->height != src->height ||
      dst->format != src->format)
    return false;
  const AVPixFmtDescriptor *desc = ff.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
  // GRAY8 has one plane and the rest three. Chroma sizes round up from the subsampling, so 4:2:0
  // at 1920x1080 gives 960x540 chroma planes.
  const int planes = src->format == AV_PIX_FMT_GRAY8 ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int w = p ? AV_CEIL_RSHIFT(src->width, desc->log2_chroma_w) : src->width;
    const int h = p ? AV_CEIL_RSHIFT(src->height, desc->log2_chroma_h) : src->height;
    const uint8_t *in = src->data[p];
    uint8_t *out = dst->data[p];
    const ptrdiff_t is = src->linesize[p], os = dst->linesize[p];
    for (int y = 0; y < h; ++y) {
      uint8_t *o = out + y * os;
      // Even lines, the first field, are copied unchanged; only odd lines are rebuilt from their
      // neighbours.
      if (!(y & 1)) {
        std::memcpy(o, in + y * is, static_cast<size_t>(w));
        continue;
      }
      // Second-field line: vertical [-1 4 2 4 -1] / 8 over its neighbours.
      // At the edges the missing lines are taken from the same field.
      const uint8_t *m2 = in + (y >= 2 ? y - 2 : y) * is;
      const uint8_t *m1 = in + (y - 1) * is;
      const uint8_t *c0 = in + y * is;
      const uint8_t *p1 = in + (y + 1 < h ? y + 1 : y - 1) * is;
      const uint8_t *p2 = in + (y + 2 < h ? y + 2 : y) * is;
      for (int x = 0; x < w; ++x) {
        // The taps sum to 8, so flat areas keep their value, and the +4 rounds. For example, all
        // neighbours at 100 give (-100+400+200+400-100+4)>>3 = 100. The negative outer taps can
        // overshoot, hence the clamp to 0..255.
        const int v = (-m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x] + 4) >> 3;
        o[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return true;
}

// ====================================================================== pre-processing

TVideoPreprocessor::TVideoPreprocessor(TVideoPreprocessConfig config) : FConfig(std::move(config)) {
  FHookRGB.KeepRows = true; // WriteBack finds the changed rows by comparing
  FHookRGB.Parallel = true; // every picture goes through here: use all cores
}

// With both hooks cleared, RunHooks passes pictures on untouched, apart from deinterlacing, for
// the rest of the run.
void TVideoPreprocessor::DisableHooks() {
  FConfig.CustomHook = nullptr;
  FConfig.VideoHooks = nullptr;
}

// FFrameNumber counts every picture offered, whether or not a hook sees it, and is the number the
// custom hook receives.
const AVFrame *TVideoPreprocessor::Process(const AVFrame *decoded, int64_t pts, TSourcePicture *source) {
  ++FFrameNumber;
  // Without a source stage, deinterlacing is left to RunHooks, which writes it into the hook's
  // working picture.
  if (!source)
    return RunHooks(decoded, pts, FConfig.Deinterlace);
  // Fields are rows of the picture as stored: deinterlace before the turn.
  const AVFrame *picture = decoded;
  if (FConfig.Deinterlace) {
    // When the pool has no frame to give, the picture goes on interlaced and nothing is logged.
    AVFrame *fields = FPool.GetVideo(decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format));
    if (fields) {
      CopyPictureProps(fields, decoded);
      if (DeinterlacePicture(fields, decoded))
        picture = fields;
      else
        FFLogger().Log(FConfig.LogSender, llError, "Deinterlacing failed.");
    }
  }
  // Deinterlacing is already done at this point, so RunHooks is told not to repeat it on the
  // turned picture.
  return RunHooks(source->Process(picture), pts, false);
}

const AVFrame *TVideoPreprocessor::RunHooks(const AVFrame *decoded, int64_t pts, bool deinterlace) {
  // With nothing to do, the input goes on as it is and no pool frame is taken.
  if (!deinterlace && !FConfig.CustomHook && !FConfig.VideoHooks)
    return decoded;

  // The working picture has the input's size and format. It comes from FPool, so its properties
  // are set field by field.
  AVFrame *work = FPool.GetVideo(decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format));
  if (!work) {
    FFLogger().Log(FConfig.LogSender, llError, "hook buf malloc error.");
    return decoded;
  }
  CopyPictureProps(work, decoded);

  const AVFrame *source = decoded;
  if (deinterlace) {
    if (DeinterlacePicture(work, decoded))
      source = work;
    else
      FFLogger().Log(FConfig.LogSender, llError, "Deinterlacing failed.");
  }

  // A custom hook takes precedence over VideoHooks. When it changes nothing, the deinterlaced or
  // the original picture goes on.
  if (FConfig.CustomHook)
    return RunCustomHook(source, work, pts) ? work : source;

  if (FConfig.VideoHooks) {
    // Unless deinterlacing filled work, work holds no pixels yet, so the decoded picture is copied
    // in before the hooks edit it in place. If that copy fails, the picture goes on without the
    // hooks.
    if (source != work && ff.av_frame_copy(work, decoded) < 0)
      return source;
    FConfig.VideoHooks(work, pts);
    return work;
  }
  return source;
}

bool TVideoPreprocessor::RunCustomHook(const AVFrame *source, AVFrame *work, int64_t pts) {
  // A hook changes the same rows picture after picture (effects: all of
  // them, a watermark: its band). Rows inside last time's band are not kept
  // for comparing: WriteBack counts such a row as changed, and when that
  // guess decides an edge of the band, the next picture keeps every row.
  const bool skipInside =
      FBandKnown && FBandLast - FBandFirst > 1 && source->width == FBandWidth && source->height == FBandHeight;
  FHookRGB.UnkeptTop = skipInside ? FBandFirst + 1 : 0;
  FHookRGB.UnkeptBottom = skipInside ? FBandLast : 0;
  // Stays false until WriteBack finds a band again, so a failed or unchanged picture makes the
  // next one keep every row.
  FBandKnown = false;
  // A conversion failure turns the hooks off for good, and this picture goes on without them.
  if (!PictureToBitmap(FHookRGB, source)) {
    FFLogger().Log(FConfig.LogSender, llError, "Cannot initialize the toRGB conversion context");
    DisableHooks();
    return false;
  }
  TBitmap24 *bitmap = FHookRGB.Bitmap.get();
  // The hook may clear update to discard its bitmap, or set stop to end hooking after this
  // picture; an exception counts as no update.
  bool update = true, stop = false;
  try {
    FConfig.CustomHook(bitmap, FFrameNumber, pts, update, stop);
  } catch (const std::exception &e) {
    FFLogger().Log(FConfig.LogSender, llError, std::string("Error occurs OnCustomHook: ") + e.what());
    update = false;
  } catch (...) {
    FFLogger().Log(FConfig.LogSender, llError, "Error occurs OnCustomHook: ");
    update = false;
  }

  bool applied = false;
  if (update) {
    try {
      // Only an EFFmpegError from the write-back is caught here; it disables the hooks and the
      // picture goes on unhooked.
      applied = WriteBack(source, work);
    } catch (const EFFmpegError &) {
      FFLogger().Log(FConfig.LogSender, llError, "Cannot initialize the fromRGB conversion context");
      DisableHooks();
    }
  }
  // stop takes effect only after this picture's changes are written back.
  if (stop)
    DisableHooks();
  return applied;
}

// The bitmap after the hook goes back into the working picture. Rows the hook
// left alone keep the source picture as it was (no colour round trip, no
// conversion cost): only the band from the first to the last changed row is
// converted. A row counts as changed when it differs from its copy taken
// before the hook.
// Returns false when nothing changed (the source goes on).
bool TVideoPreprocessor::WriteBack(const AVFrame *source, AVFrame *work) {
  const TBitmap24 *bitmap = FHookRGB.Bitmap.get();
  const int w = source->width, h = source->height;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  // Kept rows count only when there is a copy of every row of this bitmap; otherwise every row
  // counts as changed and the whole picture is written back.
  const bool kept = FHookRGB.KeptRows.size() == rowBytes * static_cast<size_t>(h);
  auto changed = [&](int y) {
    return !kept || !FHookRGB.RowKept(y) || std::memcmp(bitmap->ScanLine(y), FHookRGB.KeptRow(y), rowBytes) != 0;
  };
  // The band runs from the first changed row to the last, and unchanged rows between them are
  // converted too. For example, changes in rows 40 and 90 of a 100-row picture give the band
  // 40..90.
  int first = 0;
  while (first < h && !changed(first))
    ++first;
  if (first == h)
    return false;
  int last = h - 1;
  while (last > first && !changed(last))
    --last;
  // The band guides the next picture's skip only when both of its edges were actually compared,
  // not guessed from an unkept row.
  FBandKnown = kept && FHookRGB.RowKept(first) && FHookRGB.RowKept(last);
  FBandFirst = first;
  FBandLast = last;
  FBandWidth = w;
  FBandHeight = h;

  const AVPixelFormat format = static_cast<AVPixelFormat>(work->format);
  // For BGR24 no conversion is needed. Band rows come from the bitmap and all other rows from the
  // source, and the copy is skipped when source and target are the same memory.
  if (format == AV_PIX_FMT_BGR24) {
    // Exactly one row of pixels each: the bitmap's rows are padded and the
    // picture's line size may be smaller than the padded row.
    for (int y = 0; y < h; ++y) {
      const uint8_t *from = y >= first && y <= last ? bitmap->ScanLine(y) : source->data[0] + y * source->linesize[0];
      uint8_t *to = work->data[0] + static_cast<ptrdiff_t>(y) * work->linesize[0];
      if (from != to)
        std::memcpy(to, from, rowBytes);
    }
    return true;
  }

  // Bands start and end on whole chroma rows.
  const AVPixFmtDescriptor *desc = ff.av_pix_fmt_desc_get(format);
  // For example, 4:2:0 (log2_chroma_h 1) turns the band 41..90 into rows 40 up to, but not
  // including, 92, clamped to the picture height.
  const int align = 1 << (desc ? desc->log2_chroma_h : 0);
  first &= ~(align - 1);
  int end = (last + align) & ~(align - 1);
  if (end > h)
    end = h;
  if (CanConvertBGR24To(format)) {
    // The direct converter writes only band rows, so for a partial band the rest of work must
    // first hold the source; when work is the source it already does.
    if ((first > 0 || end < h) && source != work && ff.av_frame_copy(work, source) < 0)
      throw EFFmpegError("av_frame_copy");
    // Only YUVJ420P is converted as full range; every other target is limited range.
    const bool full = format == AV_PIX_FMT_YUVJ420P;
    ParallelRows(end - first, 2, kMinRowsPerBand, [&](int top, int bottom) {
      BGR24ToYUV420(bitmap->ScanLine(first + top), bitmap->Stride(), w, first + top, first + bottom, work->data,
                    work->linesize, full);
    });
    return true;
  }
  SwsContext *sws;
  // A band covering the whole picture first tries the multi-core scaler, with the cached
  // single-core scaler as the fallback.
  if (first == 0 && end == h) {
    if (WholeBitmapBack(work))
      return true;
    sws = CachedScaler(FHookRGB.FromRGB, w, h, AV_PIX_FMT_BGR24, w, h, format, SWS_BICUBIC);
  } else {
    // A partial band is scaled as a short picture of w x (end-first) rows written into work from
    // row first, so the rows outside it must already hold the source.
    if (source != work && ff.av_frame_copy(work, source) < 0)
      throw EFFmpegError("av_frame_copy");
    sws = CachedScaler(FBandFromRGB, w, end - first, AV_PIX_FMT_BGR24, w, end - first, format, SWS_BICUBIC);
  }
  if (!sws)
    throw EFFmpegError("fromRGB");
  const uint8_t *src[4] = {bitmap->ScanLine(first), nullptr, nullptr, nullptr};
  const int srcStride[4] = {bitmap->Stride(), 0, 0, 0};
  uint8_t *dst[4] = {};
  // Each plane pointer starts at the band. Chroma planes of a non-RGB format advance by first >>
  // log2_chroma_h rows and the others by first rows, so first 40 in 4:2:0 starts the chroma at row
  // 20.
  for (int p = 0; p < 4 && work->data[p]; ++p) {
    const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int rowOffset = chroma ? first >> desc->log2_chroma_h : first;
    dst[p] = work->data[p] + static_cast<ptrdiff_t>(rowOffset) * work->linesize[p];
  }
  ff.sws_scale(sws, src, srcStride, 0, end - first, dst, work->linesize);
  return true;
}

// The whole bitmap back into the working picture with a scaler that splits
// the rows over the cores (effects change every row, and this conversion is
// the largest part of the hook's cost). The bitmap is lent to the scaler as
// a frame over its own rows, without a copy. False when no such scaler can
// be had; the caller then converts on one core.
bool TVideoPreprocessor::WholeBitmapBack(AVFrame *work) {
  const TBitmap24 *bitmap = FHookRGB.Bitmap.get();
  const int w = bitmap->Width(), h = bitmap->Height();
  const AVPixelFormat format = static_cast<AVPixelFormat>(work->format);
  // The scaler is rebuilt when size or format change, and also on every call while none could be
  // made.
  if (!FWholeFromRGB || w != FWholeWidth || h != FWholeHeight || format != FWholeFormat) {
    FWholeFromRGB = MakeScaler(w, h, AV_PIX_FMT_BGR24, w, h, format, SWS_BICUBIC);
    FWholeWidth = w;
    FWholeHeight = h;
    FWholeFormat = format;
  }
  if (!FWholeFromRGB)
    return false;
  if (!FBitmapFrame)
    FBitmapFrame.reset(ff.av_frame_alloc());
  AVFrame *lent = FBitmapFrame.get();
  if (!lent)
    return false;
  uint8_t *rows = const_cast<uint8_t *>(bitmap->ScanLine(0));
  // The buffer wraps the bitmap's rows, read-only, with a free callback that does nothing, so
  // unreffing the frame leaves the bitmap's memory alone.
  lent->buf[0] = ff.av_buffer_create(
      rows, static_cast<size_t>(bitmap->Stride()) * static_cast<size_t>(h), [](void *, uint8_t *) {}, nullptr,
      AV_BUFFER_FLAG_READONLY);
  if (!lent->buf[0])
    return false;
  lent->data[0] = rows;
  lent->linesize[0] = bitmap->Stride();
  lent->width = w;
  lent->height = h;
  lent->format = AV_PIX_FMT_BGR24;
  const int ret = ff.sws_scale_frame(FWholeFromRGB.get(), work, lent);
  // The lent frame is emptied right after the conversion so it never points at the bitmap between
  // calls; FBitmapFrame is reused.
  ff.av_frame_unref(lent);
  return ret >= 0;
}

// ====================================================================== preview

TPreviewHandOff::TPreviewHandOff(TTarget target, int64_t interval, const void *logSender)
    : FTarget(std::move(target)), FInterval(interval), FLogSender(logSender) {}

void TPreviewHandOff::Offer(const AVFrame *picture, int32_t frameNumber, int64_t pts) {
  // Takes the library's monotonic clock in microseconds; the other overload lets the caller supply
  // now.
  Offer(picture, frameNumber, pts, ff.av_gettime_relative());
}

void TPreviewHandOff::Offer(const AVFrame *picture, int32_t frameNumber, int64_t pts, int64_t now) {
  // FLast moves only when a hand-off actually happens, so skipped pictures do not restart the
  // wait. Without a Flags source nothing is handed off.
  if (now - FLast <= FInterval || !FTarget.Flags)
    return;
  const uint8_t flags = FTarget.Flags();
  // Bitmap delivery takes precedence: the window is used only when the bitmap bit is off or no
  // OnBitmap is set.
  const bool bitmap = (flags & PREVIEW_BITMAP) && FTarget.OnBitmap;
  const bool window = !bitmap && (flags & PREVIEW_WINDOW) && FTarget.ShowWindow;
  if (!bitmap && !window)
    return;
  std::lock_guard handOff(HandOffLock());
  FLast = now;
  const uint8_t bit = bitmap ? PREVIEW_BITMAP : PREVIEW_WINDOW;
  // A conversion failure clears the chosen target's flag, so later pictures are not tried for that
  // target.
  if (!PictureToBitmap(FRGB, picture)) {
    FFLogger().Log(FLogSender, llError, "Cannot initialize the toRGB conversion context");
    if (FTarget.ClearFlag)
      FTarget.ClearFlag(bit);
    return;
  }
  if (bitmap) {
    FTarget.OnBitmap(FRGB.Bitmap.get(), frameNumber, pts);
  } else if (!FTarget.ShowWindow(FRGB.Bitmap.get(), frameNumber, pts) && FTarget.ClearFlag) {
    FTarget.ClearFlag(PREVIEW_WINDOW);
  }
}

// ====================================================================== statistics log

TVideoStatsLog::~TVideoStatsLog() {
  if (FFile)
    std::fclose(FFile);
}

std::string TVideoStatsLog::Format(const TLine &l) {
  std::string text = ::Format("frame= %5d q= %2.1f ", l.FrameNumber, l.Quality / 118.0);
  if (l.HasPsnr)
    text += ::Format("PSNR= %6.2f ", -10.0 * std::log10(static_cast<double>(l.Error0) /
                                                        (l.Width * static_cast<double>(l.Height) * 255.0 * 255.0)));
  text += ::Format("f_size= %6d ", l.FrameSize);
  // The elapsed time is the frame count times the time base, floored at 0.01 s so that early lines
  // do not divide by zero.
  double t = l.FrameNumber * av_q2d(l.TimeBase);
  if (t < 0.01)
    t = 0.01;
  // The per-frame rate counts one frame per time-base tick: 5000 bytes at 1/25 gives 1000 kbits/s.
  const double bitrate = l.FrameSize * 8 / av_q2d(l.TimeBase) / 1000.0;
  const double avgBitrate = static_cast<double>(l.VideoBytes) * 8 / t / 1000.0;
  text += ::Format("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                   static_cast<double>(l.VideoBytes) / 1024.0, t, bitrate, avgBitrate);
  text += ::Format("type= %c\n", l.PictType);
  return text;
}

void TVideoStatsLog::Write(const TLine &line) {
  if (!FFile) {
    // The file is opened, truncating any old one, when the first line is written; failing to open
    // it throws.
    FFile = std::fopen(FFileName.c_str(), "w");
    if (!FFile)
      throw EFFmpegError("fopen fail: " + FFileName);
  }
  std::fputs(Format(line).c_str(), FFile);
}

// ====================================================================== output stream

TVideoOutput::TVideoOutput(TVideoOutputConfig config) : FConfig(std::move(config)), FEnc(FConfig.Enc) {
  // Four reusable holders: the frame sent to the encoder, the graph's input and output frame, the
  // cropped view, and the encoded packet.
  FSend.reset(ff.av_frame_alloc());
  FFiltered.reset(ff.av_frame_alloc());
  FCropped.reset(ff.av_frame_alloc());
  FPacket.reset(ff.av_packet_alloc());
  if (!FSend || !FFiltered || !FCropped || !FPacket)
    throw EFFmpegError("av_mallocz fail");
}

TVideoOutput::~TVideoOutput() = default;

std::string TVideoOutput::TranslateFilterText(const std::string &text) {
  // Filter entries are separated by "," and ";"; an entry "crop=a:b:c:d"
  // with four plain values is the classic x:y:width:height form, which the
  // crop filter of today reads as width:height:x:y.
  std::string out;
  size_t pos = 0;
  // Looping while pos <= size still yields a last, empty entry after a trailing separator, and
  // each separator is copied back as found.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(",;", pos);
    if (end == std::string::npos)
      end = text.size();
    std::string entry = text.substr(pos, end - pos);
    const size_t lead = entry.find_first_not_of(' ');
    // Leading spaces are kept. Only a crop entry with exactly four non-empty parts, none
    // containing '=', is rewritten: crop=10:20:640:360 becomes crop=x=10:y=20:w=640:h=360, while
    // crop=w=640:h=360 stays as it is.
    if (lead != std::string::npos && entry.compare(lead, 5, "crop=") == 0) {
      const std::string args = entry.substr(lead + 5);
      std::vector<std::string> parts;
      size_t p = 0;
      while (true) {
        const size_t c = args.find(':', p);
        parts.push_back(args.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos)
          break;
        p = c + 1;
      }
      const bool positional = parts.size() == 4 && std::none_of(parts.begin(), parts.end(), [](const std::string &s) {
                                return s.empty() || s.find('=') != std::string::npos;
                              });
      if (positional)
        entry = entry.substr(0, lead) + "crop=x=" + parts[0] + ":y=" + parts[1] + ":w=" + parts[2] + ":h=" + parts[3];
    }
    out += entry;
    if (end < text.size())
      out += text[end];
    pos = end + 1;
  }
  return out;
}

void TVideoOutput::Configure() {
  // The crop bands start as configured; CropAndScale rescales them when the input size changes.
  FTop = FConfig.CropTop;
  FBottom = FConfig.CropBottom;
  FLeft = FConfig.CropLeft;
  FRight = FConfig.CropRight;
  FCropNeeded = (FTop + FBottom + FLeft + FRight) != 0;
  // With user filters, cropping and scaling become part of the graph; without them, a direct
  // scaler is prepared.
  if (!FConfig.VideoFilters.empty()) {
    try {
      BuildGraph(FConfig.InputWidth, FConfig.InputHeight, FConfig.InputFormat, FConfig.InputSampleAspect, false);
    } catch (const EFFmpegError &e) {
      const std::string why = e.what();
      // An empty reason gives the generic message; any other reason is appended to the prefix.
      throw EFFmpegError(why.empty() ? "Error opening filters!" : "Error opening filters: " + why);
    }
  } else {
    PrepareScaling();
  }
  FConfigured = true;
}

void TVideoOutput::BuildGraph(int width, int height, AVPixelFormat format, AVRational sar, bool fixEncoderSize) {
  FGraph.reset(ff.avfilter_graph_alloc());
  if (!FGraph)
    throw EFFmpegError("cannot allocate the filter graph");
  AVFilterGraph *graph = FGraph.get();
  // The graph's automatic scalers get the same flags as the explicit scale filters; the string is
  // the library's own copy, which the graph owns.
  graph->scale_sws_opts = ff.av_strdup(Format("flags=0x%X", static_cast<unsigned>(FConfig.ScaleFlags)).c_str());

  auto check = [](int ret, const char *what) {
    if (ret < 0)
      throw EFFmpegError(ErrorText(what, ret));
  };
  const char *failed = "";
  const int made = CreatePictureGraphEnds(graph, width, height, format, sar, FSrc, FSink, failed);
  check(made, failed);
  // The sink accepts only the encoder's pixel format, so the graph converts to it.
  const AVPixelFormat sinkFormats[] = {FEnc->pix_fmt, AV_PIX_FMT_NONE};
  check(ff.av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const uint8_t *>(sinkFormats),
                          static_cast<int>(sizeof(AVPixelFormat)), AV_OPT_SEARCH_CHILDREN),
        "pix_fmts");

  auto add = [&](AVFilterContext *&last, const char *filter, const char *name, const std::string &args) {
    AVFilterContext *ctx = nullptr;
    check(ff.avfilter_graph_create_filter(&ctx, ff.avfilter_get_by_name(filter), name, args.c_str(), nullptr, graph),
          filter);
    check(ff.avfilter_link(last, 0, ctx, 0), "avfilter_link");
    last = ctx;
  };

  if (!fixEncoderSize) {
    // The size the encoder was asked for before the graph decides it.
    FRequestedWidth = FEnc->width;
    FRequestedHeight = FEnc->height;
  }
  AVFilterContext *last = FSrc;
  // Crop and scale come before the user's chain. For example, 1920x1080 with 8 cropped on each
  // side gives 1904x1064, and a scale filter is added only when that differs from the requested
  // size.
  const int cropW = width - FLeft - FRight, cropH = height - FTop - FBottom;
  if (FCropNeeded)
    add(last, "crop", "crop", Format("w=%d:h=%d:x=%d:y=%d", cropW, cropH, FLeft, FTop));
  if (cropW != FRequestedWidth || cropH != FRequestedHeight)
    add(last, "scale", "scale", Format("w=%d:h=%d:flags=%d", FRequestedWidth, FRequestedHeight, FConfig.ScaleFlags));

  // After a change of the input's size the graph is rebuilt; its output must
  // still have the size the encoder was opened with.
  AVFilterContext *tail = FSink;
  // A rebuild ends the user chain with an extra scale to the size the encoder was opened with, so
  // the output size stays the same whatever the chain does.
  if (fixEncoderSize) {
    AVFilterContext *fix = nullptr;
    check(ff.avfilter_graph_create_filter(
              &fix, ff.avfilter_get_by_name("scale"), "fix",
              Format("w=%d:h=%d:flags=%d", FEnc->width, FEnc->height, FConfig.ScaleFlags).c_str(), nullptr, graph),
          "scale");
    check(ff.avfilter_link(fix, 0, FSink, 0), "avfilter_link");
    tail = fix;
  }

  // The user's text, with classic crop entries translated, is linked between the last fixed filter
  // and the tail.
  const std::string text = TranslateFilterText(FConfig.VideoFilters);
  check(ParseFilterChain(graph, text, last, tail), text.c_str());
  check(ff.avfilter_graph_config(graph, nullptr), "avfilter_graph_config");

  FGraphWidth = width;
  FGraphHeight = height;
  FGraphFormat = format;
  // On the first build the encoder takes whatever size the graph produces.
  if (!fixEncoderSize) {
    FEnc->width = ff.av_buffersink_get_w(FSink);
    FEnc->height = ff.av_buffersink_get_h(FSink);
  }
}

void TVideoOutput::PrepareScaling() {
  const int cropW = FConfig.InputWidth - FLeft - FRight;
  const int cropH = FConfig.InputHeight - FTop - FBottom;
  // Scaling is needed unless the cropped input already has the encoder's size and format; cropping
  // alone uses frame cropping without a scaler.
  FResampleNeeded = !(cropW == FEnc->width && cropH == FEnc->height && FConfig.InputFormat == FEnc->pix_fmt);
  // The initial size is kept so that CropAndScale can scale the crop bands in proportion later.
  FInitialWidth = FConfig.InputWidth;
  FInitialHeight = FConfig.InputHeight;
  FResampleWidth = cropW;
  FResampleHeight = cropH;
  FResampleFormat = FConfig.InputFormat;
  if (FResampleNeeded) {
    FSws = MakeScaler(cropW, cropH, FConfig.InputFormat, FEnc->width, FEnc->height, FEnc->pix_fmt, FConfig.ScaleFlags);
    if (!FSws)
      throw EFFmpegError("Cannot get resampling context");
  }
}

void TVideoOutput::SendFrame(const AVFrame *picture, int64_t pts) {
  // After Drain, pictures are ignored until Restart.
  if (FDrained)
    return;
  if (FGraph) {
    ProcessFiltered(picture, pts);
    return;
  }
  // A StartTime of 0 means no cut. With a graph, the cut is made on the graph's output times
  // instead.
  if (FConfig.StartTime && pts < FConfig.StartTime)
    return;
  // When set, SyncSourcePts replaces the picture's own time as the clock for sync.
  const int64_t syncPts = FConfig.SyncSourcePts ? FConfig.SyncSourcePts() : pts;
  Emit(picture, picture, syncPts);
}

void TVideoOutput::ProcessFiltered(const AVFrame *picture, int64_t pts) {
  if (picture) {
    // A change of size or format rebuilds the graph, keeping the encoder's size; a change of
    // sample aspect alone does not.
    if (picture->width != FGraphWidth || picture->height != FGraphHeight || picture->format != FGraphFormat) {
      FFLogger().LogFmt(FConfig.LogSender, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                        FConfig.InputFileIndex, FConfig.InputStreamIndex, picture->width, picture->height,
                        PixFmtName(picture->format).c_str());
      try {
        BuildGraph(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                   picture->sample_aspect_ratio, true);
      } catch (const EFFmpegError &e) {
        throw EFFmpegError(std::string("Error opening filters: ") + e.what());
      }
    }
    AVFrame *in = FFiltered.get();
    ff.av_frame_unref(in);
    // The pts is set on a new reference, leaving the caller's picture untouched.
    if (ff.av_frame_ref(in, picture) < 0)
      throw EFFmpegError("Out of memory");
    in->pts = pts;
    const int ret = ff.av_buffersrc_add_frame_flags(FSrc, in, 0);
    ff.av_frame_unref(in);
    if (ret < 0)
      throw EFFmpegError(ErrorText("av_buffersrc_add_frame", ret));
  } else {
    const int ret = ff.av_buffersrc_add_frame_flags(FSrc, nullptr, 0); // end of input
    if (ret < 0 && ret != AVERROR_EOF)
      throw EFFmpegError(ErrorText("av_buffersrc_add_frame", ret));
  }

  const AVRational sinkBase = ff.av_buffersink_get_time_base(FSink);
  // Every picture the graph has ready is taken: EAGAIN means it needs more input, and EOF means it
  // is drained.
  for (;;) {
    AVFrame *out = FFiltered.get();
    const int ret = ff.av_buffersink_get_frame(FSink, out);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      throw EFFmpegError(ErrorText("av_buffersink_get_frame", ret));
    // Graph times are rescaled to microseconds; a picture without one takes the input's pts.
    const int64_t fpts = out->pts == AV_NOPTS_VALUE ? pts : ff.av_rescale_q(out->pts, sinkBase, kMicroseconds);
    if (!FConfig.StartTime || fpts >= FConfig.StartTime) {
      const int64_t syncPts = FConfig.SyncSourcePts ? FConfig.SyncSourcePts() : fpts;
      try {
        Emit(out, out, syncPts);
      } catch (...) {
        ff.av_frame_unref(out);
        throw;
      }
    }
    ff.av_frame_unref(out);
  }
}

const AVFrame *TVideoOutput::CropAndScale(const AVFrame *picture) {
  // A change of the input's size or format: without scaling the encoder
  // cannot take it; with scaling the bands follow the new size.
  if (picture->width - FLeft - FRight != FResampleWidth || picture->height - FTop - FBottom != FResampleHeight ||
      picture->format != FResampleFormat) {
    const std::string msg =
        Format("Input Stream #%d.%d frame size changed to %dx%d, %s", FConfig.InputFileIndex, FConfig.InputStreamIndex,
               picture->width, picture->height, PixFmtName(picture->format).c_str());
    FFLogger().Log(FConfig.LogSender, llQuiet, msg);
    // Without a scaler the encoder cannot take another size, so the change ends the conversion.
    if (!FResampleNeeded)
      throw EFFmpegError(msg);
    // The crop bands scale with the picture and are rounded down to even numbers. For example,
    // CropTop 20 of an initial 1080 at a new height of 720 gives 720*20/1080 = 13, stored as 12.
    if (FInitialHeight > 0 && FInitialWidth > 0) {
      FTop = (picture->height * FConfig.CropTop / FInitialHeight) & ~1;
      FBottom = (picture->height * FConfig.CropBottom / FInitialHeight) & ~1;
      FLeft = (picture->width * FConfig.CropLeft / FInitialWidth) & ~1;
      FRight = (picture->width * FConfig.CropRight / FInitialWidth) & ~1;
    }
    FResampleWidth = picture->width - FLeft - FRight;
    FResampleHeight = picture->height - FTop - FBottom;
    FResampleFormat = static_cast<AVPixelFormat>(picture->format);
    FSws = MakeScaler(FResampleWidth, FResampleHeight, FResampleFormat, FEnc->width, FEnc->height, FEnc->pix_fmt,
                      FConfig.ScaleFlags);
    if (!FSws)
      throw EFFmpegError("Cannot get resampling context");
  }

  const AVFrame *current = picture;
  if (FCropNeeded) {
    AVFrame *cropped = FCropped.get();
    ff.av_frame_unref(cropped);
    // Cropping works on a new reference and moves data pointers and size without copying pixels;
    // UNALIGNED allows any left offset.
    int ret = ff.av_frame_ref(cropped, picture);
    if (ret >= 0) {
      cropped->crop_top = static_cast<size_t>(FTop);
      cropped->crop_bottom = static_cast<size_t>(FBottom);
      cropped->crop_left = static_cast<size_t>(FLeft);
      cropped->crop_right = static_cast<size_t>(FRight);
      ret = ff.av_frame_apply_cropping(cropped, AV_FRAME_CROP_UNALIGNED);
    }
    if (ret < 0) {
      // Unless ExitOnError is set, a crop failure drops only this picture: Emit gets nullptr and
      // sends nothing.
      if (FConfig.ExitOnError)
        throw EFFmpegError("error cropping picture");
      FFLogger().Log(FConfig.LogSender, llError, "error cropping picture");
      return nullptr;
    }
    current = cropped;
  }
  if (!FResampleNeeded)
    return current;

  // The scaled picture comes from FPool, at the encoder's size and format.
  AVFrame *scaled = FPool.GetVideo(FEnc->width, FEnc->height, FEnc->pix_fmt);
  if (!scaled)
    throw EFFmpegError("Cannot allocate temp picture, check pix fmt");
  // The scaler reads the picture's own size; a cropped picture already has
  // the size the scaler was made for.
  if (current->width != FResampleWidth || current->height != FResampleHeight) {
    AVFrame *sized = FCropped.get();
    if (current != sized) {
      ff.av_frame_unref(sized);
      if (ff.av_frame_ref(sized, current) < 0)
        throw EFFmpegError("Out of memory");
    }
    sized->width = FResampleWidth;
    sized->height = FResampleHeight;
    current = sized;
  }
  if (ff.sws_scale_frame(FSws.get(), scaled, current) < 0)
    throw EFFmpegError("Cannot get resampling context");
  // The properties, sample aspect included, are taken from the uncropped input picture.
  CopyPictureProps(scaled, picture);
  return scaled;
}

void TVideoOutput::Emit(const AVFrame *finalPicture, const AVFrame *source, int64_t syncPts) {
  // syncIpts is the picture's position in encoder ticks counted from StartTime; 2 s after the
  // start at a time base of 1/25 gives 50.
  const double syncIpts = static_cast<double>(syncPts - FConfig.StartTime) / 1000000.0 / av_q2d(FEnc->time_base);
  int64_t n = 1;
  if (FConfig.VideoSync != 0) {
    // vdelta is how many frames the picture lies from the next output slot, FSyncOpts.
    const double vdelta = syncIpts - static_cast<double>(FSyncOpts);
    // Before the first picture, one that lies mostly before the start (a
    // start position between key pictures decodes from the key picture
    // before it) is dropped too: otherwise it would take the first slot and
    // every picture after it would come one frame late against the sound.
    if (vdelta < -1.1 || (FFrameNumber == 0 && syncIpts < -0.5)) {
      n = 0;
    } else if (FConfig.VideoSync == 2 || (FConfig.VideoSync < 0 && FConfig.VariableFrameRateFormat)) {
      if (vdelta <= -0.6)
        n = 0;
      else if (vdelta > 0.6)
        FSyncOpts = std::llrint(syncIpts);
    } else if (vdelta > 1.1) {
      // In the other modes, a picture more than 1.1 frames late is repeated to fill the gap; a
      // vdelta of 3.4 sends it 3 times.
      n = std::llrint(vdelta);
    }
    TRunCounters &c = *FConfig.Counters;
    if (n == 0) {
      ++c.DroppedFrames;
      c.DropOrDup = true;
      if (FConfig.Verbose > 2)
        FFLogger().Log(FConfig.LogSender, llVerbose, "*** drop!");
    } else if (n > 1) {
      // DuplicatedFrames counts only the extra copies, so n of 3 adds 2.
      c.DuplicatedFrames += static_cast<int32_t>(n - 1);
      c.DropOrDup = true;
      if (FConfig.Verbose > 2)
        FFLogger().LogFmt(FConfig.LogSender, llVerbose, "*** %d dup!", static_cast<int>(n - 1));
    }
  } else {
    // With sync off, the slot follows each picture's own time.
    FSyncOpts = std::llrint(syncIpts);
  }
  // FrameLimit caps the total: with 2 frames left and n at 3, only 2 are sent, and at the limit
  // nothing is sent.
  n = std::min<int64_t>(n, static_cast<int64_t>(FConfig.FrameLimit) - FFrameNumber);
  if (n <= 0)
    return;

  // Cropping and scaling run after the sync decision, so dropped pictures cost no conversion;
  // graph output is already final.
  const AVFrame *final = FGraph ? finalPicture : CropAndScale(finalPicture);
  if (!final)
    return;

  const bool interlacedCoding = FEnc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
  // Each copy gets the next slot as its pts, and Stopped ends the loop between copies.
  for (int64_t i = 0; i < n && !Stopped(); ++i) {
    AVFrame *send = FSend.get();
    ff.av_frame_unref(send);
    if (ff.av_frame_ref(send, final) < 0)
      throw EFFmpegError("Video encoding failed");
    // Field flags and quality come from the source picture; pict_type is reset so that the encoder
    // chooses each picture's type.
    send->interlaced_frame = source->interlaced_frame;
    if (interlacedCoding)
      send->top_field_first = FConfig.TopFieldFirst != -1 ? FConfig.TopFieldFirst : source->top_field_first;
    send->quality = FConfig.SameQuality ? source->quality : FEnc->global_quality;
    send->pict_type = AV_PICTURE_TYPE_NONE;
    send->pts = FSyncOpts;
    // The preview gets the number of the frame about to be sent and that frame's time in
    // microseconds.
    if (FConfig.Preview)
      FConfig.Preview->Offer(final, FFrameNumber + 1, ff.av_rescale_q(FSyncOpts, FEnc->time_base, kMicroseconds));
    Encode(send);
    ff.av_frame_unref(send);
    ++FSyncOpts;
    ++FFrameNumber;
  }
}

void TVideoOutput::Encode(AVFrame *frame) {
  const int ret = ff.avcodec_send_frame(FEnc, frame);
  // EOF from an encoder that is already flushed is ignored; ready packets are collected either
  // way.
  if (ret < 0 && ret != AVERROR_EOF)
    throw EFFmpegError("Video encoding failed");
  ReceivePackets();
}

void TVideoOutput::ReceivePackets() {
  AVPacket *pkt = FPacket.get();
  for (;;) {
    const int ret = ff.avcodec_receive_packet(FEnc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return;
    if (ret < 0)
      throw EFFmpegError("Video encoding failed");

    size_t sideSize = 0;
    const uint8_t *side = ff.av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sideSize);
    // The side data holds a 32-bit quality, a picture-type byte and an error-count byte, then
    // 64-bit errors from byte 8. At most 3 errors are read, each only if the data is long enough.
    // A packet without it is typed 'I' when it is a key packet and '?' otherwise.
    if (side && sideSize >= 6) {
      FLastQuality = static_cast<int32_t>(ReadLE32(side));
      FLastPictType = ff.av_get_picture_type_char(static_cast<AVPictureType>(side[4]));
      const int errors = std::min<int>(side[5], 3);
      for (int j = 0; j < errors && sideSize >= static_cast<size_t>(8 + 8 * (j + 1)); ++j)
        FLastError[j] = ReadLE64(side + 8 + 8 * j);
    } else {
      FLastPictType = (pkt->flags & AV_PKT_FLAG_KEY) ? 'I' : '?';
    }
    // The encoder's stats_out text is appended to the pass log after each packet.
    if (FConfig.PassLog && FEnc->stats_out)
      std::fprintf(FConfig.PassLog, "%s", FEnc->stats_out);

    const int frameSize = pkt->size;
    FConfig.Counters->VideoBytes += frameSize;
    if (FConfig.StatsLog && frameSize > 0) {
      TVideoStatsLog::TLine line;
      // The count of frames sent at the moment this packet comes out.
      line.FrameNumber = FFrameNumber;
      line.Quality = FLastQuality < 0 ? 0 : FLastQuality;
      line.HasPsnr = FEnc->flags & AV_CODEC_FLAG_PSNR;
      line.Error0 = FLastError[0];
      line.Width = FEnc->width;
      line.Height = FEnc->height;
      line.FrameSize = frameSize;
      line.VideoBytes = FConfig.Counters->VideoBytes;
      line.TimeBase = FEnc->time_base;
      line.PictType = FLastPictType;
      FConfig.StatsLog->Write(line);
    }
    WritePacket(pkt);
  }
}

void TVideoOutput::WritePacket(AVPacket *pkt) {
  // A packet without a duration gets one frame's length in encoder ticks: 1 at a frame rate of
  // 25/1 with a time base of 1/25. Without a frame rate it gets 1 tick.
  if (pkt->duration <= 0) // one frame, so that the last frame has a length too
    pkt->duration = FEnc->framerate.num > 0 && FEnc->framerate.den > 0
                        ? ff.av_rescale_q(1, av_inv_q(FEnc->framerate), FEnc->time_base)
                        : 1;
  // Times move from the encoder's time base to the stream's before the packet goes to the sink.
  ff.av_packet_rescale_ts(pkt, FEnc->time_base, FConfig.Stream->time_base);
  pkt->stream_index = FConfig.Stream->index;
  SendToSink(FConfig.Sink, pkt);
}

void TVideoOutput::Drain() {
  // Drain does nothing a second time or before Configure. A graph is flushed first so that the
  // pictures it holds get encoded, and then the encoder is flushed with a null frame.
  if (FDrained || !FConfigured)
    return;
  if (FGraph)
    ProcessFiltered(nullptr, 0);
  FDrained = true;
  Encode(nullptr);
}

void TVideoOutput::Restart(AVCodecContext *enc) {
  FEnc = enc;
  FConfig.Enc = enc;
  FDrained = false;
  if (FGraph) {
    try {
      // The graph is rebuilt from its last input with the new encoder's size fixed; without a
      // graph nothing else is rebuilt.
      BuildGraph(FGraphWidth, FGraphHeight, FGraphFormat, FConfig.InputSampleAspect, true);
    } catch (const EFFmpegError &e) {
      throw EFFmpegError(std::string("Error opening filters: ") + e.what());
    }
  }
}

void TVideoOutput::FillReport(TReportStream &s) const {
  s.IsVideo = true;
  s.Encoded = true;
  s.FrameNumber = FFrameNumber;
  s.CodedQuality = FLastQuality;
  s.ComputesPsnr = FEnc->flags & AV_CODEC_FLAG_PSNR;
  s.Width = FEnc->width;
  s.Height = FEnc->height;
  // The last packet's errors are reported next to the encoder's running totals.
  for (int j = 0; j < 3; ++j) {
    s.FrameError[j] = FLastError[j];
    s.TotalError[j] = FEnc->error[j];
  }
}
