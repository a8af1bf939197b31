/*
 * Decides, for one source stream, how its decoded pictures must be turned and recoloured before
 * the rest of a conversion sees them, then applies that decision with a libavfilter graph.
 * SourcePictureSpecOf reads the display-matrix turn and the stream's colour description, and picks
 * a colour fix only when the encoder takes 8 bits or fewer per sample. SourcePictureFilterText
 * turns a spec into zscale, tonemap and format entries followed by the turn's filters.
 * TSourcePicture builds a buffer-source to buffer-sink graph from that text in Configure, then
 * pushes one picture at a time through it in Process, rebuilding whenever the picture's geometry
 * or format changes.
 */
#include "video/SourcePicture.h"

#include "core/FFBaseComponent.h"
#include "core/FFUtils.h"
#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "video/FilterChain.h"

namespace {

// zscale's names for the descriptions it reads; the usual assumption of an
// HDR or BT.2020 picture where the stream does not tell.
const char *ZTransfer(AVColorTransferCharacteristic t) {
  // Every transfer not listed maps to "709", including unspecified and BT.709 itself; SMPTE 170M
  // maps to zscale's "601".
  switch (t) {
  case AVCOL_TRC_SMPTE2084:
    return "smpte2084";
  case AVCOL_TRC_ARIB_STD_B67:
    return "arib-std-b67";
  case AVCOL_TRC_BT2020_12:
    return "2020_12";
  case AVCOL_TRC_BT2020_10:
    return "2020_10";
  case AVCOL_TRC_SMPTE170M:
    return "601";
  default:
    return "709";
  }
}

// Unlisted primaries, unspecified ones included, count as BT.2020, so a tone-mapped stream that
// leaves its primaries unset is read as BT.2020.
const char *ZPrimaries(AVColorPrimaries p) {
  switch (p) {
  case AVCOL_PRI_BT709:
    return "709";
  case AVCOL_PRI_SMPTE432:
    return "smpte432";
  default:
    return "2020";
  }
}

// Unlisted matrices, including unspecified and BT.601 ones, count as BT.2020 non-constant
// luminance.
const char *ZMatrix(AVColorSpace m) {
  switch (m) {
  case AVCOL_SPC_BT709:
    return "709";
  case AVCOL_SPC_BT2020_CL:
    return "2020_cl";
  default:
    return "2020_ncl";
  }
}

// Only an explicit JPEG range gives full; unspecified counts as limited.
const char *ZRange(AVColorRange r) {
  return r == AVCOL_RANGE_JPEG ? "full" : "limited";
}

// True only when every named filter is registered; an empty list answers true.
bool HaveFilters(std::initializer_list<const char *> names) {
  for (const char *name : names)
    if (!ff.avfilter_get_by_name(name))
      return false;
  return true;
}

} // namespace

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// A null stream gives the default spec: no turn, no colour fix, and every colour field
// unspecified.
TSourcePictureSpec SourcePictureSpecOf(const AVStream *stream, AVPixelFormat encoderFormat) {
  TSourcePictureSpec picture;
  if (!stream)
    return picture;
  picture.Turn = UprightTurnOf(stream);
  const AVCodecParameters *par = stream->codecpar;
  // A colour number without a name says nothing the conversion could use.
  picture.Primaries = KnownEnumOr(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  picture.Transfer = KnownEnumOr(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  picture.Space = KnownEnumOr(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  picture.Range = KnownEnumOr(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  const AVPixFmtDescriptor *out = ff.av_pix_fmt_desc_get(encoderFormat);
  // A format the library cannot describe, or one without components, does not count as 8-bit, so
  // no colour fix is chosen for it. For example, yuv420p gets a fix and yuv420p10le does not.
  const bool eightBit = out && out->nb_components > 0 && out->comp[0].depth <= 8;
  if (!eightBit)
    return picture;
  // The HDR test comes first, so a PQ stream with BT.2020 primaries gets ToneMap rather than
  // ToBt709; the tone map's own chain converts the gamut.
  if (IsHdrTransfer(picture.Transfer))
    picture.Colour = TColourFix::ToneMap;
  else if (picture.Primaries == AVCOL_PRI_BT2020)
    picture.Colour = TColourFix::ToBt709;
  // A needed fix whose filters are missing becomes Unavailable, which IsIdentity treats like None,
  // so such pictures pass without recolouring.
  if (picture.Colour == TColourFix::ToneMap && !HaveFilters({"zscale", "tonemap", "format"}))
    picture.Colour = TColourFix::Unavailable;
  if (picture.Colour == TColourFix::ToBt709 && !HaveFilters({"zscale", "format"}))
    picture.Colour = TColourFix::Unavailable;
  return picture;
}

std::string SourcePictureFilterText(const TSourcePictureSpec &spec) {
  std::string chain;
  // Every zscale input is named explicitly from the spec, so unspecified fields take the Z
  // helpers' fallbacks rather than zscale's own defaults.
  const std::string input = Format("tin=%s:pin=%s:min=%s:rin=%s", ZTransfer(spec.Transfer), ZPrimaries(spec.Primaries),
                                   ZMatrix(spec.Space), ZRange(spec.Range));
  if (spec.Colour == TColourFix::ToneMap) {
    // Light made linear, the gamut brought to BT.709 in floating point,
    // the highlights rolled off as players do (Hable's curve, no
    // desaturation), then BT.709 standard range.
    chain = "zscale=" + input +
            ":t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=hable:desat=0,"
            "zscale=t=709:m=709:r=limited,format=yuv420p";
  } else if (spec.Colour == TColourFix::ToBt709) {
    // One zscale changes transfer, primaries, matrix and range together, because BT.2020 standard
    // range needs no tone curve.
    chain = "zscale=" + input + ":t=709:p=709:m=709:r=limited,format=yuv420p";
  }
  // The turn is appended after the colour filters, so those filters see the picture as stored.
  // With no colour fix the chain is the turn alone; with neither it is empty.
  const std::string turn = UprightFilterText(spec.Turn);
  if (!turn.empty())
    chain += (chain.empty() ? "" : ",") + turn;
  return chain;
}

// FOut is the one output frame that Process reuses for every picture.
TSourcePicture::TSourcePicture(TSourcePictureSpec spec, const void *logSender)
    : FSpec(spec), FLogSender(logSender), FOut(ff.av_frame_alloc()) {
  if (!FOut)
    throw EFFmpegError("av_mallocz fail");
}

// Each call replaces the whole graph. Resetting FGraph frees the old graph and its filter contexts
// before CreatePictureGraphEnds assigns new FSrc and FSink.
void TSourcePicture::Configure(int width, int height, AVPixelFormat format, AVRational sampleAspect) {
  const auto check = [](int ret, const std::string &what) {
    if (ret < 0)
      throw EFFmpegError("Cannot prepare the source picture: " + ErrorText(what, ret));
  };
  FGraph.reset(ff.avfilter_graph_alloc());
  if (!FGraph)
    throw EFFmpegError("cannot allocate the filter graph");
  AVFilterGraph *graph = FGraph.get();
  const char *failed = "";
  const int made = CreatePictureGraphEnds(graph, width, height, format, sampleAspect, FSrc, FSink, failed);
  check(made, failed);
  std::string text = SourcePictureFilterText(FSpec);
  // Source and sink still need a filter between them when the spec is the identity, so null passes
  // the pictures through unchanged.
  if (text.empty())
    text = "null";
  check(ParseFilterChain(graph, text, FSrc, FSink), text);
  check(ff.avfilter_graph_config(graph, nullptr), "avfilter_graph_config");
  // These are stored only after the graph is configured; Process compares each picture with them
  // to decide whether to rebuild.
  FInWidth = width;
  FInHeight = height;
  FInFormat = format;
  FInSar = sampleAspect;
  // The output facts are whatever the configured graph settles on. For example, a 1920x1080 input
  // with a 90-degree turn reports 1080x1920, and a colour fix reports yuv420p.
  FOutWidth = ff.av_buffersink_get_w(FSink);
  FOutHeight = ff.av_buffersink_get_h(FSink);
  FOutFormat = static_cast<AVPixelFormat>(ff.av_buffersink_get_format(FSink));
  FOutSar = ff.av_buffersink_get_sample_aspect_ratio(FSink);
}

const AVFrame *TSourcePicture::Process(const AVFrame *picture) {
  // The first picture builds the graph. Later pictures rebuild it only when width, height or
  // format change; a change of sample aspect alone does not.
  if (!FGraph || picture->width != FInWidth || picture->height != FInHeight || picture->format != FInFormat) {
    if (FGraph)
      FFLogger().LogFmt(FLogSender, llVerbose, "Source picture changed to %dx%d: filters rebuilt", picture->width,
                        picture->height);
    // A picture without a sample aspect (numerator 0) keeps the last one used, which is {0,1}
    // before any Configure.
    Configure(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
              picture->sample_aspect_ratio.num ? picture->sample_aspect_ratio : FInSar);
  }
  // Dropping the previous output here is why the picture returned by the last call stops being
  // valid.
  ff.av_frame_unref(FOut.get());
  // KEEP_REF makes the buffer source take its own reference, so the caller's picture stays intact
  // and stays the caller's.
  int ret = ff.av_buffersrc_add_frame_flags(FSrc, const_cast<AVFrame *>(picture), AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret >= 0)
    ret = ff.av_buffersink_get_frame(FSink, FOut.get());
  if (ret < 0)
    throw EFFmpegError("Cannot prepare the source picture: " + ErrorText("filters", ret));
  // The stage is one picture in, one out; the picture's own facts go on.
  AVFrame *out = FOut.get();
  out->pts = picture->pts;
  out->pkt_dts = picture->pkt_dts;
  out->best_effort_timestamp = picture->best_effort_timestamp;
  out->key_frame = picture->key_frame;
  out->pict_type = picture->pict_type;
  out->quality = picture->quality;
  if (FSpec.Turn.SwapsSides())
    out->interlaced_frame = 0; // fields are rows of the stored picture
  return out;
}
