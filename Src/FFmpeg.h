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

#include "FFmpegTask.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

class TAVProbe;

class TCustomFFmpeg : public TFFmpegTaskBase {
public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // ======================= Options =======================================

  void PrepareTask() override;
  void SetVerbose(int level) override;
  void ApplyInputRecord(const TInputOptions &options) override;
  void ApplyOutputRecord(const TOutputOptions &options) override;
  void ApplyAdditionalStreams(const TOutputOptions &options) override;

  // ======================= Input, output and the run =====================

  bool OpenInputFile(const std::string &fileName) override;
  int OpenOutputFile(const std::string &fileName, bool join) override;
  int InputFileCount() const override;
  int OutputFileCount() const override;
  void Transcode() override;
  void CleanupRunLists() override;
  void CleanupTask() override;
  void FreePreviewer() override;
};

class TFFmpeg : public TCustomFFmpeg {
public:
  static constexpr int MAX_FILES = 20;

  TFFmpeg();
  ~TFFmpeg() override;

  // Per input file: its probe (attached to the opened input) and a copy of
  // its option record; per output file: a copy of its option record.
  std::array<std::unique_ptr<TAVProbe>, MAX_FILES> InputProbes;
  std::array<std::optional<TInputOptions>, MAX_FILES> InputRecords;
  std::array<std::optional<TOutputOptions>, MAX_FILES> OutputRecords;
};
