#pragma once
// What happens to a decoded video picture on its way into an output file.
//
//   TVideoPreprocessor (one per task): counts the decoded pictures and runs
//     the pre-processing: deinterlacing, the custom frame hook on a 24-bit
//     bitmap (Update / StopHook), the frame hook module chain.
//   TVideoOutput (one per re-encoded video output stream): the filter graph
//     (crop, scale, pad and the user's filter text) or direct cropping and
//     scaling to the encoder's size and pixel format, frame-rate
//     synchronisation with dropped and duplicated frames, encoding with
//     draining at the end, two-pass statistics, the video statistics log and
//     the preview hand-off. Encoded packets leave through a TPacketSink.
//   TPreviewHandOff (one per task): turns an encoder-side picture into a
//     bitmap at most once per preview interval and hands it to the preview
//     bitmap callback or the engine's preview window.
//   TVideoStatsLog (one per task): the per-frame video statistics file.
//
// Threads: all of it runs on the task's worker thread. The preview hand-off
// reads and clears the task's preview flags through callbacks that take the
// process-wide preview lock only around the flag access.

#include "core/Bitmap24.h"
#include "core/FFUtils.h"
#include "transcode/MediaOutputCommon.h"
#include "transcode/ProgressReport.h"
#include "video/SourcePicture.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

// ---------------------------------------------------------------- pre-processing

// The custom frame hook: paints on bitmap (the decoded picture, blue, green,
// red bytes). update and stop come in as true and false; the hook clears
// update to discard its changes and sets stop to be called no more.
using TCustomHookFunc =
    std::function<void(TBitmap24 *bitmap, int32_t frameNumber, int64_t pts, bool &update, bool &stop)>;
// The frame hook module chain: may change picture's pixels in place.
using TVideoHookFunc = std::function<void(AVFrame *picture, int64_t pts)>;

struct TVideoPreprocessConfig {
  bool Deinterlace = false;   // option "deinterlace"
  TCustomHookFunc CustomHook; // empty: no custom hook
  TVideoHookFunc VideoHooks;  // empty: no frame hook modules
  const void *LogSender = nullptr;
};

class TVideoPreprocessor {
public:
  explicit TVideoPreprocessor(TVideoPreprocessConfig config);
  TVideoPreprocessor(const TVideoPreprocessor &) = delete;
  TVideoPreprocessor &operator=(const TVideoPreprocessor &) = delete;

  // Pre-processes one decoded picture whose input stream time is pts
  // (microseconds): deinterlacing, then the source stage of its stream
  // (turned upright, colours brought to BT.709; source may be nullptr),
  // then the hooks. Returns the picture to use further on: decoded itself
  // when nothing changed it, or a frame of the preprocessor's own or of the
  // source stage, valid until the next call (take a reference to keep it
  // longer). Hook and deinterlacing failures are logged and switch the
  // feature off; they never throw. The source stage throws EFFmpegError
  // when it cannot filter.
  const AVFrame *Process(const AVFrame *decoded, int64_t pts, TSourcePicture *source = nullptr);

  // Decoded pictures seen so far (the first is number 1).
  int32_t FrameNumber() const { return FFrameNumber; }
  // False once the hooks were disabled (StopHook or a conversion failure).
  bool HooksActive() const { return static_cast<bool>(FConfig.CustomHook) || static_cast<bool>(FConfig.VideoHooks); }
  // The bitmap the custom hook paints on (nullptr before the first hook call).
  TBitmap24 *HookBitmap() const { return FHookRGB.Bitmap.get(); }

private:
  const AVFrame *RunHooks(const AVFrame *decoded, int64_t pts, bool deinterlace);
  bool RunCustomHook(const AVFrame *source, AVFrame *work, int64_t pts);
  bool WriteBack(const AVFrame *source, AVFrame *work);
  bool WholeBitmapBack(AVFrame *work);
  void DisableHooks();

  TVideoPreprocessConfig FConfig;
  int32_t FFrameNumber = 0;
  TRGBContext FHookRGB;
  TSwsPtr FBandFromRGB;  // bands of changed rows back from the bitmap
  TSwsPtr FWholeFromRGB; // the whole bitmap back, on all cores
  int FWholeWidth = 0, FWholeHeight = 0;
  AVPixelFormat FWholeFormat = AV_PIX_FMT_NONE;
  TFramePtr FBitmapFrame; // the bitmap's rows lent as a frame (not owning them)
  TFramePool FPool;
  // Rows first..last the hook changed last time in a picture of this size,
  // when found exactly (the rows strictly inside are not kept for comparing
  // in the next picture).
  bool FBandKnown = false;
  int FBandFirst = 0, FBandLast = 0, FBandWidth = 0, FBandHeight = 0;
};

// Deinterlaces src into dst (same size and format) with a vertical 5-tap
// filter on the second field. Planar 8-bit YUV and gray formats whose width
// and height are multiples of 4; false for anything else.
bool DeinterlacePicture(AVFrame *dst, const AVFrame *src);

// ---------------------------------------------------------------- preview

class TPreviewHandOff {
public:
  struct TTarget {
    // The task's preview flags (bit 0 window, bit 1 bitmap), read under the
    // preview lock; ClearFlag clears one bit (clearing bit 0 frees the window).
    std::function<uint8_t()> Flags;
    std::function<void(uint8_t bit)> ClearFlag;
    // Bit 1: the preview bitmap callback (may be empty).
    std::function<void(TBitmap24 *bitmap, int32_t frameNumber, int64_t pts)> OnBitmap;
    // Bit 0: shows the picture in the engine's preview window; false when
    // the user closed the window. Empty: bit 0 does nothing.
    std::function<bool(TBitmap24 *bitmap, int32_t frameNumber, int64_t pts)> ShowWindow;
  };

  explicit TPreviewHandOff(TTarget target, int64_t interval = 100000, const void *logSender = nullptr);

  // Offers the encoder's picture; converts and hands it on only when a flag
  // asks for it and more than the interval passed since the last hand-off.
  // Cheap when nothing is due (a clock read).
  void Offer(const AVFrame *picture, int32_t frameNumber, int64_t pts);
  // The same with an explicit clock (tests).
  void Offer(const AVFrame *picture, int32_t frameNumber, int64_t pts, int64_t now);

  TBitmap24 *Bitmap() const { return FRGB.Bitmap.get(); }

private:
  TTarget FTarget;
  int64_t FInterval;
  int64_t FLast = std::numeric_limits<int64_t>::min() / 2;
  const void *FLogSender;
  TRGBContext FRGB;
};

// ---------------------------------------------------------------- statistics log

// The video statistics file (option "vstats_file"), opened with mode "w" on
// the first line; one per task, shared by its video outputs.
class TVideoStatsLog {
public:
  explicit TVideoStatsLog(std::string fileName) : FFileName(std::move(fileName)) {}
  ~TVideoStatsLog();
  TVideoStatsLog(const TVideoStatsLog &) = delete;
  TVideoStatsLog &operator=(const TVideoStatsLog &) = delete;

  struct TLine {
    int32_t FrameNumber = 0;
    int32_t Quality = 0; // lambda units
    bool HasPsnr = false;
    uint64_t Error0 = 0; // squared error of plane 0
    int Width = 0, Height = 0;
    int FrameSize = 0;      // bytes of this frame's packet
    int64_t VideoBytes = 0; // bytes of all video packets so far
    AVRational TimeBase{1, 25};
    char PictType = '?';
  };
  // Throws EFFmpegError "fopen fail: " + name when the file cannot be made.
  void Write(const TLine &line);
  static std::string Format(const TLine &line);
  const std::string &FileName() const { return FFileName; }

private:
  std::string FFileName;
  FILE *FFile = nullptr;
};

// ---------------------------------------------------------------- output stream

struct TVideoOutputConfig {
  // The encoder's settings; Configure may change its width and height (from
  // the filter graph), the caller opens it after Configure. Not owned.
  AVCodecContext *Enc = nullptr;
  // The output stream: packets get its index and its time base (read when
  // each packet is written, so the header may be written after Configure).
  AVStream *Stream = nullptr;
  // The source as known at set-up (the decoder's settings); pictures of
  // another size or format are handled when they arrive.
  int InputWidth = 0;
  int InputHeight = 0;
  AVPixelFormat InputFormat = AV_PIX_FMT_NONE;
  AVRational InputSampleAspect{0, 1};
  int InputFileIndex = 0; // for messages
  int InputStreamIndex = 0;
  // Crop bands (options "croptop" ...), the video filter text ("vf") and the
  // scaler flags (option "sws_flags").
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  std::string VideoFilters;
  int ScaleFlags = SWS_BICUBIC;
  // Frame-rate synchronisation: option "vsync" (-1 automatic, 0 off, 1
  // constant, 2 variable) and whether the output format declares variable
  // frame rate (AVFMT_VARIABLE_FPS).
  int VideoSync = -1;
  bool VariableFrameRateFormat = false;
  int64_t StartTime = 0;                                    // option "ss", microseconds
  int32_t FrameLimit = std::numeric_limits<int32_t>::max(); // "vframes"
  bool SameQuality = false;                                 // "sameq"
  int TopFieldFirst = -1;                                   // "top"
  int Verbose = 1;
  bool ExitOnError = false; // "xerror"
  // The sync source's current time (microseconds) when it is another input
  // stream than the source; empty: the picture's own time.
  std::function<int64_t()> SyncSourcePts;
  // Pass-1 statistics file of this stream (not owned), or nullptr.
  FILE *PassLog = nullptr;
  TVideoStatsLog *StatsLog = nullptr;  // or nullptr
  TPreviewHandOff *Preview = nullptr;  // or nullptr
  TRunCounters *Counters = nullptr;    // required
  TPacketSink Sink;                    // required
  std::function<bool()> StopRequested; // or empty
  const void *LogSender = nullptr;
};

class TVideoOutput {
public:
  explicit TVideoOutput(TVideoOutputConfig config);
  ~TVideoOutput();
  TVideoOutput(const TVideoOutput &) = delete;
  TVideoOutput &operator=(const TVideoOutput &) = delete;

  // Set-up, before the encoder opens: builds the filter graph when a filter
  // text is given (and takes the encoder's size from its output), otherwise
  // prepares cropping and scaling. Throws EFFmpegError with "Error opening
  // filters: ..." / "Error opening filters!" or "Cannot get resampling
  // context".
  void Configure();

  // One pre-processed picture of the source stream at input stream time pts
  // (microseconds). Filters, synchronises, scales, encodes and writes
  // whatever packets the encoder gives back. Pictures before the start time
  // are dropped. Throws EFFmpegError on encoding, cropping or writing
  // failures. The picture is only read.
  void SendFrame(const AVFrame *picture, int64_t pts);

  // End of input: flushes the filter graph and the encoder and writes the
  // remaining packets. Further calls do nothing until Restart.
  void Drain();

  // Join mode, after Drain: continues with enc (the encoder opened again, or
  // the same one when it was only flushed) and a fresh filter graph; the
  // frame count and the synchronisation position run on.
  void Restart(AVCodecContext *enc);

  // ---- state for the progress report and the transcoder ----
  int32_t FrameNumber() const { return FFrameNumber; } // frames handed to the encoder
  int64_t SyncOpts() const { return FSyncOpts; }
  int32_t LastQuality() const { return FLastQuality; } // lambda units, -1 before the first packet
  bool UsesFilterGraph() const { return static_cast<bool>(FGraph); }
  bool ResampleNeeded() const { return FResampleNeeded; }
  // Fills the report numbers of this stream (all but OutputTime).
  void FillReport(TReportStream &stream) const;

  // The filter text after translating the classic crop syntax
  // ("crop=x:y:w:h") to named options.
  static std::string TranslateFilterText(const std::string &text);

private:
  void BuildGraph(int width, int height, AVPixelFormat format, AVRational sar, bool fixEncoderSize);
  void PrepareScaling();
  void ProcessFiltered(const AVFrame *picture, int64_t pts);
  const AVFrame *CropAndScale(const AVFrame *picture);
  void Emit(const AVFrame *finalPicture, const AVFrame *source, int64_t syncPts);
  void Encode(AVFrame *frame);
  void ReceivePackets();
  void WritePacket(AVPacket *packet);
  bool Stopped() const { return FConfig.StopRequested && FConfig.StopRequested(); }

  TVideoOutputConfig FConfig;
  AVCodecContext *FEnc;

  // Filter graph
  TFilterGraphPtr FGraph;
  AVFilterContext *FSrc = nullptr;
  AVFilterContext *FSink = nullptr;
  int FGraphWidth = 0, FGraphHeight = 0;
  int FRequestedWidth = 0, FRequestedHeight = 0; // frame size asked for, before the user's filters
  AVPixelFormat FGraphFormat = AV_PIX_FMT_NONE;
  TFramePtr FFiltered;

  // Cropping and scaling without a graph
  bool FCropNeeded = false;
  bool FResampleNeeded = false;
  int FTop = 0, FBottom = 0, FLeft = 0, FRight = 0;
  int FInitialWidth = 0, FInitialHeight = 0;
  int FResampleWidth = 0, FResampleHeight = 0;
  AVPixelFormat FResampleFormat = AV_PIX_FMT_NONE;
  TSwsPtr FSws;
  TFramePtr FCropped;
  TFramePool FPool;

  // Encoding
  TFramePtr FSend;
  TPacketPtr FPacket;
  int64_t FSyncOpts = 0;
  int32_t FFrameNumber = 0;
  int32_t FLastQuality = -1;
  char FLastPictType = '?';
  uint64_t FLastError[3] = {0, 0, 0};
  bool FDrained = false;
  bool FConfigured = false;
};
