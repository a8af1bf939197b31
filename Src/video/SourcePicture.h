#pragma once
// The first stage a decoded source picture goes through in a conversion,
// before the frame hooks (effects, watermarks), crop, zoom and scaling see
// it: the picture is turned upright the way players show it (the stream's
// display matrix, video/Upright.h), and a picture the output cannot carry
// as it is coloured is brought to standard BT.709: a high dynamic range
// picture (PQ or HLG transfer) is tone-mapped, a BT.2020 one converted,
// whenever the encoder takes 8-bit pictures. Without this an 8-bit output
// of an HDR source looks grey and washed out.
//
// Threads: a TSourcePicture is used on one thread (the task's worker); the
// free functions are pure.

#include "core/AVOwners.h"
#include "video/Upright.h"

#include <string>

struct AVStream;

// The colour change a source picture needs.
enum class TColourFix {
  None,
  ToneMap,    // PQ or HLG to BT.709 standard range
  ToBt709,    // BT.2020 primaries (standard range) to BT.709
  Unavailable // one is needed, but the libraries lack the filters for it
};

struct TSourcePictureSpec {
  TUprightTurn Turn;
  TColourFix Colour = TColourFix::None;
  // The source's colour description as the stream tells it (zscale's
  // input; pictures often leave it unset).
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Space = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;

  // Nothing to do: pictures go on as decoded.
  bool IsIdentity() const {
    return Turn.IsIdentity() && (Colour == TColourFix::None || Colour == TColourFix::Unavailable);
  }
  // The output is BT.709 standard range after this stage.
  bool GivesBt709() const { return Colour == TColourFix::ToneMap || Colour == TColourFix::ToBt709; }
};

// True for the transfers of high dynamic range pictures (PQ, HLG).
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

// What pictures of the stream need on their way to an encoder that takes
// encoderFormat: the turn of its display matrix, and a colour fix when the
// encoder has 8 bits per sample or fewer and the stream is HDR or BT.2020.
TSourcePictureSpec SourcePictureSpecOf(const AVStream *stream, AVPixelFormat encoderFormat);

// The filter chain of the spec (colour first, then the turn); empty for the
// identity.
std::string SourcePictureFilterText(const TSourcePictureSpec &spec);

class TSourcePicture {
public:
  explicit TSourcePicture(TSourcePictureSpec spec, const void *logSender = nullptr);
  TSourcePicture(const TSourcePicture &) = delete;
  TSourcePicture &operator=(const TSourcePicture &) = delete;

  // Builds the filters for pictures of this geometry and tells what comes
  // out. Throws EFFmpegError when the filters cannot be set up.
  void Configure(int width, int height, AVPixelFormat format, AVRational sampleAspect);
  int OutputWidth() const { return FOutWidth; }
  int OutputHeight() const { return FOutHeight; }
  AVPixelFormat OutputFormat() const { return FOutFormat; }
  AVRational OutputSampleAspect() const { return FOutSar; }

  // One picture through the stage: the prepared picture, owned here and
  // valid until the next call (take a reference to keep it). Pictures of
  // another geometry rebuild the filters. Throws EFFmpegError when a
  // picture cannot be filtered.
  const AVFrame *Process(const AVFrame *picture);

  const TSourcePictureSpec &Spec() const { return FSpec; }

private:
  TSourcePictureSpec FSpec;
  const void *FLogSender;
  TFilterGraphPtr FGraph;
  AVFilterContext *FSrc = nullptr;
  AVFilterContext *FSink = nullptr;
  int FInWidth = 0, FInHeight = 0;
  AVPixelFormat FInFormat = AV_PIX_FMT_NONE;
  AVRational FInSar{0, 1};
  int FOutWidth = 0, FOutHeight = 0;
  AVPixelFormat FOutFormat = AV_PIX_FMT_NONE;
  AVRational FOutSar{0, 1};
  TFramePtr FOut;
};
