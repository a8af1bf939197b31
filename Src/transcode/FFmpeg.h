#pragma once
// The transcoder: one task of the conversion component, with its inputs,
// outputs, options and the run that converts them.
//
// TCustomFFmpeg implements the transcoder steps of TFFmpegTaskBase. Its
// declaration has two sections: the option state and handlers, and the
// input opening, output creation and run. TFFmpeg adds the per-file slots
// the conversion component keeps for each task.
//
// Threads: options, input opening and output creation run on the main
// thread before the task starts; the run happens on the task's thread.

#include "component/FFmpegTask.h"
#include "component/OptionText.h"
#include "core/FFUtils.h"
#include "core/OutputFiles.h"
#include "video/FrameHook.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TAVProbe;
class TPreviewer;

class TCustomFFmpeg : public TFFmpegTaskBase {
public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // ======================= Options =======================================
  // (FFmpegOptions.cpp: records and steps; FFmpegOptionsHandlers.cpp: the
  // dispatcher; FFmpegOptionsTarget.cpp: target presets, presets, codec
  // lookup; FFmpegOptionsText.cpp: the extended option text.)
  //
  // Every setting arrives as an option, a name and a text value, from the
  // option records and their extended option text or from the target
  // presets. SetOption checks it and stores it in the option state below or
  // hands it to the generic option holders. Next-stream settings are read
  // (and partly reset) by the next input opened or the next output stream
  // created; global settings by the run. Options are set on the main thread
  // before the task starts; the run only reads them.

  void PrepareTask() override;
  void SetVerbose(int level) override;
  void ApplyInputRecord(const TInputOptions &options) override;
  void ApplyOutputRecord(const TOutputOptions &options) override;
  void ApplyAdditionalStreams(const TOutputOptions &options) override;

  // The option dispatcher. Names are matched exactly (letter case counts);
  // a name that no handler knows goes to the generic option path, whose
  // refusal is ignored here. Throws EFFmpegError with the option's message;
  // settings made before the throw stay.
  virtual void SetOption(const std::string &name, const std::string &value);
  // Target preset. type: "vcd", "svcd", "dvd", "dv", "dv50"; norm: "pal",
  // "ntsc", "film", anything else chooses from the frame rate and the
  // opened inputs; fallbackNorm decides when that cannot ("film", "ntsc",
  // anything else PAL). Throws EFFmpegError.
  virtual void SetTarget(const std::string &type, const std::string &norm, const std::string &fallbackNorm);
  // Dispatches the lines of an extended option text: input mode skips the
  // new-stream, preset and filter keys; output mode also skips the codec
  // names and the frame size (they come from the stream defaults).
  void ApplyOptionText(const std::string &text, bool outputMode);
  // Every option back to its default; releases the frame hooks. The generic
  // option holders are left alone (PrepareTask recreates them).
  void ResetOptions();
  // Codec lookup by name for input opening and stream creation. An empty
  // name forces no codec (true, id AV_CODEC_ID_NONE, *codec nullptr).
  // False with LastErrMsg for an unknown name, a codec of another media type
  // or an experimental codec while strict is above FF_COMPLIANCE_EXPERIMENTAL.
  bool FindCodecByName(const std::string &name, AVMediaType type, int strict, bool encoder, AVCodecID &id,
                       const AVCodec **codec = nullptr);

  // ---- Option state ----
  // Text values are empty when unset. Stream-kind arrays are indexed by
  // AVMediaType (video 0, audio 1, data 2, subtitle 3).

  static constexpr int MAX_STREAMS = 20; // per file: stream ids, timestamp scales
  static constexpr int MAX_STREAM_MAPS = 400;
  static constexpr int MAX_META_DATA_MAPS = 20;

  // "map": output streams take input streams in map order; the sync stream
  // is the one whose timestamps the output follows.
  struct TStreamMap {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    int32_t SyncFileIndex = 0;
    int32_t SyncStreamIndex = 0;
  };
  // "map_meta_data": the output file takes the input file's metadata.
  struct TMetaDataMap {
    int32_t OutFile = 0;
    int32_t InFile = 0;
  };

  // Files and maps.
  std::vector<TStreamMap> StreamMaps;
  std::vector<TMetaDataMap> MetaDataMaps;
  // Stream identifier per output stream index of the next output file
  // (0 = none); cleared by output creation.
  std::array<int32_t, MAX_STREAMS> StreamIdMap{};
  // Timestamp scale per input file and stream ("itsscale"; 0 = none). Row n
  // is filled while input n is the next one to open. Held only once set: a
  // task waiting in a long list keeps no table.
  class TTsScaleTable {
  public:
    static constexpr size_t FILES = 20;
    size_t size() const { return FILES; }
    double Value(size_t file, size_t stream) const {
      return FRows && file < FILES && stream < MAX_STREAMS ? (*FRows)[file][stream] : 0.0;
    }
    void Set(size_t file, size_t stream, double scale) {
      if (!FRows)
        FRows = std::make_unique<std::array<std::array<double, MAX_STREAMS>, FILES>>();
      (*FRows)[file][stream] = scale;
    }
    void Clear() { FRows.reset(); }

  private:
    std::unique_ptr<std::array<std::array<double, MAX_STREAMS>, FILES>> FRows;
  };
  TTsScaleTable InputTsScale;
  std::string ForcedFormatName;

  // Next-stream settings: video.
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  float FrameAspectRatio = 0.0f; // display aspect; 0 = unset
  AVPixelFormat FramePixFmt = AV_PIX_FMT_NONE;
  int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  std::array<int32_t, 4> MaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}; // by AVMediaType
  AVRational FrameRate{0, 0};
  float VideoQScale = 0.0f;
  // Quantiser matrices, each coefficient 1 to 255.
  std::optional<std::array<uint16_t, 64>> IntraMatrix;
  std::optional<std::array<uint16_t, 64>> InterMatrix;
  std::string VideoRcOverride;
  bool VideoDisable = false;
  int32_t VideoDiscard = 0;
  std::string VideoCodecName;
  uint32_t VideoCodecTag = 0;
  std::string VideoLanguage;
  bool SameQuality = false;
  bool Deinterlace = false;
  int32_t TopFieldFirst = -1;
  int32_t MeThreshold = 0;
  int32_t IntraDcPrecision = 8;
  bool LoopInput = false;
  int32_t LoopOutput = -1;
  bool QpHistogram = false;
  std::string VideoFilters; // filter graph text ("vf")
  bool IntraOnly = false;
  int32_t VideoChannel = 0;
  std::string VideoStandard;
  // Bitstream filter chains per stream kind, in the libraries' list syntax:
  // "name[=args]" entries joined by ",". Taken (and emptied) by the next
  // stream of that kind.
  std::string VideoBitstreamFilters;
  std::string AudioBitstreamFilters;
  std::string SubtitleBitstreamFilters;

  // Next-stream settings: audio and subtitles.
  int32_t AudioSampleRate = 44100;
  uint64_t AudioChannelLayout = 0; // channel mask, 0 = unset
  AVSampleFormat AudioSampleFmt = AV_SAMPLE_FMT_NONE;
  float AudioQScale = -99999.0f; // -99999 = unset
  bool AudioDisable = false;
  int32_t AudioChannels = 2;
  std::string AudioCodecName;
  uint32_t AudioCodecTag = 0;
  std::string AudioLanguage;
  bool SubtitleDisable = false;
  std::string SubtitleCodecName;
  std::string SubtitleLanguage;
  uint32_t SubtitleCodecTag = 0;

  // Global settings.
  float MuxPreload = 0.5f;           // seconds
  float MuxMaxDelay = 0.7f;          // seconds
  int64_t RecordingTime = INT64_MAX; // microseconds, INT64_MAX = unlimited
  int64_t StartTime = 0;             // microseconds
  int64_t RecordingTimestamp = 0;    // seconds since 1970 UTC, 0 = unset
  int64_t InputTsOffsetOption = 0;   // microseconds
  // Metadata entries in the order given; output creation moves them into
  // the next output file (a key's first entry wins).
  std::vector<std::pair<std::string, std::string>> Metadata;
  bool HexDump = false;
  bool PacketDump = false;
  bool ComputePsnr = false;
  int32_t PassNumber = 0;
  std::string PassLogFilePrefix;
  int32_t AudioStreamCopy = 0;
  int32_t VideoStreamCopy = 0;
  int32_t SubtitleStreamCopy = 0;
  int32_t VideoSyncMethod = -1;
  int32_t AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  bool CopyTimestamps = false;
  bool Shortest = false;
  int32_t VideoGlobalHeader = 0;
  int32_t ProgramId = 0;
  int32_t CopyInitialNonKeyframes = 0;
  bool RateEmulation = false;
  int32_t AudioVolume = 256;
  bool ExitOnError = false;
  bool UsingFrameHooks = false;
  int32_t Verbose = 1;
  int32_t ThreadCount = 0;   // codec threads; 0: one per core (the libraries' choice)
  int64_t LimitFileSize = 0; // bytes, 0 = none
  bool ForceFps = false;
  bool PgmYuvCompat = false;
  float DtsDeltaThreshold = 10.0f;
  int32_t ScaleFlags = SWS_BICUBIC;
  std::string VStatsFileName;
  bool InputSync = false;
  int64_t TotalDuration = -1; // microseconds, -1 = unknown
  // Options the dispatcher hands to the libraries (FFUtils.h).
  TOptionHolders OptionHolders;
  // Frame hook modules ("vhook"), run on every decoded picture while
  // UsingFrameHooks is set; released by CleanupTask and ResetOptions.
  TFrameHookList FrameHooks;

  // Parts of the dispatcher. "vcodec", "acodec", "scodec" (also from preset
  // files): "copy" marks stream copy, anything else names the codec.
  void SetCodecName(AVMediaType type, const std::string &value);
  // "vpre", "apre", "spre", "fpre": a built-in preset or a preset file.
  void ApplyPreset(const std::string &option, const std::string &value);
  // The generic option path; false when no holder takes the option.
  bool SetGenericOption(const std::string &name, const std::string &value);

protected:
  // Dispatches one stream entry for an additional stream: the first queued
  // line with that key, else the record's default for it.
  void TakeStreamEntry(const std::string &key);

  // The steps of ApplyOutputRecord (FFmpegOptions.cpp), in its order.
  void CollectStreamDefaults(const TOutputOptions &o);
  // The default for a stream entry ("vcodec", ...), nullptr when none.
  const std::string *StreamDefault(const std::string &key) const;
  void ApplyStreamDefaults(std::initializer_list<const char *> keys);
  void ApplyMuxingFields(const TOutputOptions &o);
  void ApplyAudioFields(const TOutputOptions &o);
  void ApplyVideoFields(const TOutputOptions &o);
  void ApplyTimingFields(const TOutputOptions &o);
  void ApplyMetadataFields(const TStreamInfo &m);

  // Stream defaults (keys "def_acodec", ...) and the queue of stream
  // entries of the output record being applied; kept from ApplyOutputRecord
  // to ApplyAdditionalStreams.
  std::vector<std::pair<std::string, std::string>> FStreamDefaults;
  std::vector<TOptionLine> FStreamQueue;
  // Packets the demuxer may read to tell the codec of a stream its header
  // leaves open (PCM in WAV may carry a compressed stream); 0: the
  // library's own limit. A task opening a source it has probed before
  // lowers it and checks the codecs against what it learned then.
  int32_t CodecProbePackets = 0;

public:
  // ======================= Input, output and the run =====================
  // (FFmpegInput.cpp, FFmpegOutput.cpp, FFmpegSetup.cpp, FFmpegLoop.cpp,
  // FFmpegTranscode.cpp; the file and run records are in FFmpegRun.h.)

  bool OpenInputFile(const std::string &fileName) override { return OpenInput(fileName); }
  int OpenOutputFile(const std::string &fileName, bool join) override { return OpenOutput(fileName, join); }
  int InputFileCount() const override;
  int OutputFileCount() const override;
  void Transcode() override;
  void CleanupRunLists() override;
  void CleanupTask() override;
  void FreePreviewer() override;

  // Adds one input file: consumes the next-stream settings (forced format
  // and decoders, start position, program), opens the file, reads its stream
  // information, seeks to the start position, registers its streams and
  // copies its picture and sound parameters back into the settings. False
  // with LastErrMsg on failure; "Unknown input format", allocation failures
  // and "invalid codec_type" throw EFFmpegError. Main thread, before Start.
  bool OpenInput(const std::string &fileName);
  // Adds one output file with its streams and creates the file (under a
  // temporary name beside it until the run ends well). Returns the output
  // count, or -1 with LastErrMsg. Main thread, before Start.
  int OpenOutput(const std::string &fileName, bool join);
  // One stream on an output context from the next-stream settings (also the
  // options "newvideo", "newaudio", "newsubtitle"). Throw EFFmpegError.
  void NewVideoStream(AVFormatContext *oc);
  void NewAudioStream(AVFormatContext *oc);
  void NewSubtitleStream(AVFormatContext *oc);
  // The last output file's context, nullptr when there is none.
  AVFormatContext *LastOutputContext() const;
  // An opened input's context (for the probe), nullptr when out of range.
  AVFormatContext *InputContext(int index) const;
  // True once a join output was made (all inputs go into one output).
  bool JoinMode() const { return FJoinMode; }
  // A video filter chain was set when the last output opened.
  bool UsingFilters() const { return FUsingFilters; }
  // Counted on the task's thread by the decoding step.
  int32_t DecodeErrorCount() const override { return FDecodeErrors.load(std::memory_order_relaxed); }

  struct TInputFile;
  struct TOutputFile;
  struct TRunTables;

  // ---- For the output units (worker thread, during a run) ----

  TRunTables *RunTables() const { return FRun.get(); }
  TOutputFile *OutputFile(int index) const;
  // Writes one packet of an output stream: through the stream's bitstream
  // filters, then to the muxer. The packet's timestamps are in
  // pkt->time_base (any time base); the packet's data is taken (the packet
  // is left empty). Throws EFFmpegError on a write error.
  void WritePacket(struct TOutputStreamState &ost, AVPacket *pkt);

private:
  // Input opening steps (FFmpegInput.cpp), in the order OpenInput takes
  // them.
  struct TForcedDecoders {
    const AVCodec *Video = nullptr;
    const AVCodec *Audio = nullptr;
    const AVCodec *Subtitle = nullptr;
  };
  // The forced input format (consumed); throws for an unknown name.
  const AVInputFormat *TakeForcedInputFormat();
  // The demuxer's opening parameters (raw and capture settings, a forced
  // demuxer's private options); puts the recorded generic options on ic.
  TDictPtr InputOpeningOptions(AVFormatContext *ic, const AVInputFormat *format) const;
  // False with LastErrMsg when a named decoder does not exist.
  bool FindForcedDecoders(TForcedDecoders &decoders);
  void PrepareInputContext(AVFormatContext *ic, const TForcedDecoders &decoders) const;
  // Notes the file's device and inode; the error text when an output is the
  // same file, else empty.
  std::string RecordFileIdentity(TInputFile &input) const;
  // Keeps only the streams of the chosen program (option "programid");
  // false when the file has no such program.
  bool SelectProgram(AVFormatContext *ic);
  // Seeks to the start position (option "ss", consumed); the position.
  int64_t SeekToStartPosition(const TInputFile &input);
  // Decoder settings per stream; picture and sound parameters go back into
  // the option state.
  void RegisterInputStreams(TInputFile &input, const TForcedDecoders &decoders);
  void TakePictureSettings(const AVStream *st, const AVCodecContext *dec, int index);
  void JoinInput(std::unique_ptr<TInputFile> input, const std::string &libName);

  // Output creation steps (FFmpegOutput.cpp), in the order OpenOutput takes
  // them. Those returning text give an error message, empty on success.
  struct TOutputStreamKinds {
    bool Video = false;
    bool Audio = false;
    bool Subtitle = false;
  };
  const AVOutputFormat *ChooseOutputFormat(const std::string &fileName, const std::string &libName, std::string &error);
  // The kinds of streams the file gets: those the format or the settings
  // ask for and the inputs have; false for an input stream of no known kind.
  bool ChooseOutputStreamKinds(bool join, const AVOutputFormat *format, TOutputStreamKinds &kinds) const;
  std::string CreateOutputStreams(AVFormatContext *oc, const TOutputStreamKinds &kinds);
  // Why the inputs give a format no stream, in words a user understands.
  std::string MissingStreamsText(const AVOutputFormat *format) const;
  void SetOutputMetadata(AVFormatContext *oc);
  // Checks and reserves the output's name; the file is made by
  // OpenOutputFiles when the run starts.
  std::string PrepareOutputFile(TOutputFile &out, const std::string &libName);
  // Creates (a hidden temporary for) every output file and opens it for
  // writing; throws EFFmpegError with the reason.
  void OpenOutputFiles();
  void SetMuxingOptions(TOutputFile &out);
  void JoinOutput(std::shared_ptr<TOutputFile> out, bool join);
  // The step every new stream starts with: the stream, its encoder and the
  // codec context made for it from the next-stream settings of its type.
  struct TNextStream;
  struct TNewStream;
  TNextStream NextStreamSettings(AVMediaType type);
  TNewStream CreateStream(const TOutputFile &out, AVMediaType type);

  // Set-up (FFmpegSetup.cpp): SetupRun builds the run tables and calls the
  // steps below in their order; any failure closes what was opened.
  void SetupRun();
  // The input and output stream tables, and the checks of the stream maps.
  void BuildInputStreamTable();
  void BuildOutputStreamTable();
  // Which input stream feeds (and syncs) each output stream: the stream
  // maps, or the richest input stream of the type.
  void MapOutputStreams();
  int ChooseSourceStream(const struct TOutputStreamState &ost, AVMediaType type) const;
  // Copy or encode, per output stream: a copy takes the source's parameters
  // (CopyStreamParameters), an encoder gets its pass log and its output unit.
  void SetOutputStreamParameters();
  void CopyStreamParameters(struct TOutputStreamState &ost, const struct TInputStreamState &ist);
  void OpenPassLog(struct TOutputStreamState &ost, int index);
  void OpenEncoders();
  void OpenDecoders();
  void ResetInputTimestamps();
  void CopyMetadataMaps();
  void CopyChapters();
  // Bitstream filters, then every file's header.
  void WriteHeaders();
  void InitBitstreamFilters(struct TOutputStreamState &ost);
  void WriteSdpIfRtp();
  void DumpStreamMapping();
  void CloseRunCodecs();
  // Output streams whose settings are decided: in join mode the first set
  // (the others write the same streams), else all.
  size_t DecidingStreamCount() const;
  // Dumps the mapping, logs msg at error level and throws it.
  [[noreturn]] void SetupFailure(const std::string &msg);
  // The loop (FFmpegLoop.cpp).
  void RunLoop();
  bool ChooseInputFile(int &fileIndex);
  // False for a decode error (the packet is dropped).
  bool ProcessInputPacket(int fileIndex, AVPacket *pkt);
  bool OutputPacket(struct TInputStreamState &ist, const AVPacket *pkt);
  void CopyPacket(struct TOutputStreamState &ost, struct TInputStreamState &ist, const AVPacket *pkt);
  bool Decode(struct TInputStreamState &ist, const AVPacket *pkt);
  void EmulateRate(const struct TInputStreamState &ist);
  int IstIndexOf(const struct TInputStreamState &ist) const;
  // True when the last input ended (the loop ends).
  bool EndOfJoinFile(int fileIndex);
  void MuxPacket(struct TOutputStreamState &ost, AVPacket *pkt);
  void DrainBitstreamFilter(struct TOutputStreamState &ost);
  void Report(int fileIndex, bool isLast);
  void EndRun();
  void WriteTrailers();
  void CloseOutputs();
  void CommitOutputs();
  // Where decoded material goes (FFmpegEncode.cpp): the video and audio
  // output units and the subtitle output.
  void PrepareEncoding(struct TOutputStreamState &ost, struct TInputStreamState &ist);
  // The source stage of a re-encoded video stream (turned upright, colours
  // for the encoder) and the output's colour description; config's input
  // becomes what the stage gives.
  void PrepareSourcePicture(struct TOutputStreamState &ost, struct TInputStreamState &ist,
                            struct TVideoOutputConfig &config);
  void MakeSourcePicture(struct TInputStreamState &ist, AVPixelFormat encoderFormat);
  void EncoderOpened(struct TOutputStreamState &ost, struct TInputStreamState &ist);
  void HandOutFrame(struct TInputStreamState &ist, AVFrame *frame);
  void HandOutSubtitle(struct TInputStreamState &ist, AVSubtitle &sub, int64_t pktPts);
  void DrainEncoder(struct TOutputStreamState &ost);
  void FillEncoderReport(const struct TOutputStreamState &ost, struct TReportStream &stream) const;
  // Where an output unit's packets go: WritePacket of that stream.
  std::function<void(AVPacket *)> SinkOf(struct TOutputStreamState &ost);
  void CheckNotSameAsInputs(const std::string &outputName);

  std::vector<std::unique_ptr<TInputFile>> FInputFiles;
  // One entry per output file; in join mode one entry per input, all
  // sharing the same file.
  std::vector<std::shared_ptr<TOutputFile>> FOutputFiles;
  std::unique_ptr<TRunTables> FRun;
  // The engine's preview window for bit 0 of the preview flags: made on the
  // first picture, freed when the bit is cleared or the run ends. The worker
  // holds a reference while it shows a picture, so the window outlives a
  // FreePreviewer that arrives meanwhile from the main thread.
  bool ShowInPreviewer(const TBitmap24 *bitmap, int32_t frameNumber, int64_t pts);
  std::mutex FPreviewerMutex;
  std::shared_ptr<TPreviewer> FPreviewer;
  // The output being made by OpenOutput (its streams are created before it
  // joins the list).
  TOutputFile *FPendingOutput = nullptr;
  TOutputFile &OutputOf(AVFormatContext *oc) const;
  bool FJoinMode = false;
  bool FUsingFilters = false;
  std::atomic<int32_t> FDecodeErrors{0};
};

class TFFmpeg : public TCustomFFmpeg {
public:
  static constexpr int MAX_FILES = 20;

  TFFmpeg();
  ~TFFmpeg() override;

  // Closes the input probes before the inputs they show are freed.
  void CleanupTask() override;

  // Per input file: its probe (attached to the opened input) and a copy of
  // its option record; per output file: a copy of its option record. Slots
  // are made on first use.
  std::array<std::unique_ptr<TAVProbe>, MAX_FILES> InputProbes;
  std::array<std::unique_ptr<TInputOptions>, MAX_FILES> InputRecords;
  std::array<std::unique_ptr<TOutputOptions>, MAX_FILES> OutputRecords;

  // The probe of an input: the one attached to the opened input, or, while
  // the task waits without its files, one that opens the file by itself on
  // first use (kept until the task starts or is freed). nullptr otherwise.
  TAVProbe *InputProbe(int index);

  // What a read of a source found, for opening it again quickly: the state
  // of the file and the type and codec of each of its streams.
  using TStreamCodecs = std::vector<std::pair<int, int>>;
  struct TSourceStamp {
    bool Known = false;
    uint64_t Dev = 0, Ino = 0;
    int64_t Size = 0;
    int64_t MTimeNs = 0;
    bool operator==(const TSourceStamp &) const = default;
  };
  struct TSourceFacts {
    TSourceStamp Stamp;
    TStreamCodecs Codecs;
  };
  // Reads a local source with the probe (whose stream-information read
  // takes no codec lock: several threads may learn side by side); false
  // when it is not a local file or does not open.
  static bool LearnSource(const std::string &fileName, const std::string &formatName, TSourceFacts &facts);
  // Opens an input as OpenInputFile does, but the demuxer tells the codecs
  // of the streams its header leaves open from the first packet instead of
  // reading up to 32 packets under the codec lock. True only when the file
  // and its codecs are as learned; false leaves the task unfit for use (the
  // caller drops it and opens the source the usual way).
  bool OpenInputFileAsLearned(const std::string &fileName, const TSourceFacts &facts);

  // Recording the names opened, for setting the task up again.
  bool OpenInputFile(const std::string &fileName) override;
  int OpenOutputFile(const std::string &fileName, bool join) override;
  int InputFileCount() const override;
  int OutputFileCount() const override;

  // Waiting without files (FFmpegWaiting.cpp): released, the task keeps its
  // records, the names given, the state of each source file (to notice one
  // that changed or went before the task starts) and the reservation of its
  // output names: a few kilobytes instead of a demuxer and open files.
  bool ReleaseFiles() override;
  bool FilesReleased() const override { return FReleased; }
  bool ReopenFiles() override;
  // A released task sets itself up again before it converts.
  void Transcode() override;

private:
  // Size, time and identity of a source file now.
  static TSourceStamp StampOf(const std::string &fileName);
  // The text of a source that is not as it was, empty when it is.
  static std::string SourceChange(const std::string &fileName, const TSourceStamp &then);

  std::vector<std::string> FInputNames;
  std::vector<std::pair<std::string, bool>> FOutputNames; // name, join
  std::vector<TSourceStamp> FSourceStamps;
  // Per input, the type and codec of each stream as the first open found
  // them.
  std::vector<TStreamCodecs> FSourceCodecs;
  static TStreamCodecs StreamCodecsOf(const AVFormatContext *ic);
  // Sets the task up again from its records and names; quick: the codecs
  // are told from the first packet and must be those found before.
  enum class TReopen { Done, Failed, CodecsDiffer };
  TReopen ReopenWith(bool quick);
  std::vector<TOutputNameReservation> FHeldNames;
  int32_t FReleasedVerbose = 1;
  bool FReleased = false;
};
