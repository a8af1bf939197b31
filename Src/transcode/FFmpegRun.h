#pragma once
// The transcoder's files and run tables: the opened input files with their
// per-stream decoder settings, the output files with their per-stream
// encoder settings, and the tables one run works on (which input stream
// feeds which output stream, timestamps, counters).
//
// Ownership: the task (TCustomFFmpeg) owns its input and output files from
// OpenInput/OpenOutput until CleanupTask; the run tables exist from the start
// of Transcode to its end (or to CleanupRunLists after an error). Every
// library object is held by an RAII owner below.
//
// Threads: files are created on the main thread before the task starts; the
// run tables are built and used only on the thread that runs the task.

#include "audio/AudioOutput.h"
#include "core/AVOwners.h"
#include "core/OutputFiles.h"
#include "transcode/FFmpeg.h"
#include "transcode/ProgressReport.h"
#include "video/VideoOutput.h"
#include "video/VideoPipeline.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------- files

// One stream of an opened input file.
struct TInputStreamDef {
  // Decoder settings made from the stream's parameters at opening, carrying
  // the recorded decoding options; opened by the run when some output
  // stream re-encodes from this stream.
  TCodecContext Dec;
  // Decoder forced by name for this stream (nullptr: the library's decoder).
  const AVCodec *ForcedDecoder = nullptr;
};

// An opened input file.
// Members go in reverse order: the decoders before the file they refer to.
struct TCustomFFmpeg::TInputFile {
  std::string FileName; // as the caller gave it
  TInputFormatPtr Ctx;
  int64_t TsOffset = 0;       // microseconds added to every timestamp
  double TsScale[20] = {};    // per stream, 0 = none
  int64_t StartTimestamp = 0; // the position seeked to at opening (microseconds)
  std::vector<TInputStreamDef> Streams;
  // Device and inode of the file when it is a local file (output checks).
  bool HaveId = false;
  uint64_t Dev = 0, Ino = 0;
};

// One stream of an output file as created by OpenOutput.
struct TOutputStreamDef {
  // Encoder settings (or, for stream copy, the stream's codec settings
  // before the set-up copies the source's parameters).
  TCodecContext Enc;
  // Encoder chosen by name or guessed from the file name; nullptr: the
  // library's encoder for the codec id (or none, for stream copy).
  const AVCodec *Encoder = nullptr;
  bool StreamCopy = false;
  // Bitstream filter chain text ("name[=args],name..."), empty for none.
  std::string BsfChain;
  // Private options of the encoder (libx264's "preset", ...) for the open.
  TDictPtr EncOptions;
  // Set up by the run: the bitstream filters, the time base packets reach
  // them in, and the end of the last packet written (stream time base).
  TBsfPtr Bsf;
  int64_t EndTime = AV_NOPTS_VALUE;
  int64_t LastMuxDts = AV_NOPTS_VALUE; // stream time base
  // Allocated matrices and overrides referenced by Enc are owned by Enc
  // (freed with the context).
};

// One output file. In join mode several entries of the output list share
// one object.
struct TCustomFFmpeg::TOutputFile {
  TOutputFile() = default;
  ~TOutputFile();
  TOutputFile(const TOutputFile &) = delete;
  TOutputFile &operator=(const TOutputFile &) = delete;

  std::string FileName; // the name the caller gave
  // The file actually written, opened when the run starts (a waiting task
  // holds no file): a hidden temporary beside the final name, moved there
  // when the run ends well; or the final name itself when that is an
  // existing file of another kind (a FIFO, a device). Empty until then.
  std::string WriteName;
  // Where the temporary goes on success (empty: written directly); the name
  // actually written once committed (the next free one when it was taken
  // meanwhile).
  std::string CommitName;
  TOutputNameReservation Reservation; // CommitName, while it may be written
  TOutputTemporary Temporary;         // locked while it may be written
  // The muxer context; its I/O is closed by CloseIO (the destructor calls
  // it), the context itself after the streams.
  TFormatContextPtr Ctx;
  std::vector<TOutputStreamDef> Streams;
  TDictPtr MuxOptions; // handed to avformat_write_header
  bool HeaderWritten = false;
  bool TrailerWritten = false;
  bool Opened = false;    // the file was created and opened for the run
  bool Closed = false;    // the file's I/O was closed
  bool Committed = false; // the temporary file became the output
  // Why the file got no stream (the run refuses it with this), else empty.
  std::string NoStreamReason;

  // Closes the file's I/O (flushing it); returns the first write error
  // (negative) or 0. Safe to call twice.
  int CloseIO();
  // Removes the temporary file when it was not committed.
  void Discard();
};

// ---------------------------------------------------------------- run tables

struct TInputFileState {
  bool EofReached = false;
  int IstIndex = 0; // first entry in the input stream table
  int NbStreams = 0;
  bool NoPacket = false; // the last read answered "try again"
};

struct TInputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;
  AVStream *St = nullptr;
  bool Discard = true; // no output stream takes this stream
  bool DecodingNeeded = false;
  int64_t Start = 0;                // wall clock at start ("re")
  int64_t NextPts = AV_NOPTS_VALUE; // microseconds
  int64_t Pts = 0;                  // microseconds
  bool IsStart = true;
  bool ShowedMultiPacketWarning = false;
  bool PastRecordingTime = false;
  bool Flushed = false;          // join mode: decoder drained
  AVCodecContext *Dec = nullptr; // the file's decoder settings (owned by TInputStreamDef)
  const AVCodec *Decoder = nullptr;
  int Quality = 0; // quality of the last decoded picture
  // Video re-encoded from this stream: its pictures turned upright and
  // their colours made fit for the encoder first (nullptr: as decoded).
  std::unique_ptr<TSourcePicture> Source;
};

struct TOutputStreamState {
  int FileIndex = 0;   // entry in the output file list
  int Index = 0;       // stream index within that file
  int SourceIndex = 0; // into the input stream table
  AVStream *St = nullptr;
  TOutputStreamDef *Def = nullptr;
  AVCodecContext *Enc = nullptr; // == Def->Enc.get()
  bool EncodingNeeded = false;
  int FrameNumber = 0; // frames (packets, for copy) written
  TInputStreamState *SyncIst = nullptr;
  int64_t SyncOpts = 0;
  AVCodecID SavedCodecId = AV_CODEC_ID_NONE;
  bool ActiveInReports = true;
  FILE *PassLog = nullptr;     // two-pass statistics (pass 1), owned
  std::vector<char> PassStats; // pass 2 statistics text, referenced by Enc->stats_in
  // The output unit that re-encodes this stream (one of them, or none for
  // stream copy). In join mode the sets after the first use the first
  // set's unit: they write the same stream.
  std::unique_ptr<TVideoPipeline> VideoOwner;
  std::unique_ptr<TAudioOutput> AudioOwner;
  TVideoPipeline *Video = nullptr;
  TAudioOutput *Audio = nullptr;

  TOutputStreamState() = default;
  ~TOutputStreamState();
  TOutputStreamState(const TOutputStreamState &) = delete;
  TOutputStreamState &operator=(const TOutputStreamState &) = delete;

  // Output time of the stream in seconds (0 before the first packet).
  double OutputTime() const;
};

struct TCustomFFmpeg::TRunTables {
  std::vector<TInputFileState> InputFiles;
  std::vector<std::unique_ptr<TInputStreamState>> InputStreams;
  std::vector<std::unique_ptr<TOutputStreamState>> OutputStreams;
  int SetSize = 0;       // streams of output file 0 (one join set)
  int CurrentFile = 0;   // join mode: the input being read
  int NoPacketCount = 0; // reads that answered "try again" since the last packet
  TFramePtr DecodedFrame;
  TPacketPtr Packet;
  TRunCounters Counters;
  // Serialises the muxer between the worker thread and a video output's
  // own thread (see TVideoPipeline): every packet write and whatever reads
  // what writing changes.
  std::mutex MuxLock;
  TReportTimer ReportTimer;
  // Shared by the video outputs of the run.
  std::unique_ptr<TVideoPreprocessor> Preprocessor;
  std::unique_ptr<TPreviewHandOff> Preview;
  std::unique_ptr<TVideoStatsLog> StatsLog;
  std::vector<uint8_t> SubtitleBuffer;
  int64_t TimerStart = 0; // wall clock at the start of the loop, microseconds
};

// ---------------------------------------------------------------- helpers

// The system's text for a library error code ("No space left on device").
std::string LibErrorText(int code);
