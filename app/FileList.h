#pragma once
// The file list: the rows of source files to convert, each with its check
// box, its column texts and its TlvFilesRecord, plus the destination naming
// rule MakeOutputPath.
//
// TFileListModel is a plain model; the main window presents it in a list
// widget and forwards Add, Remove and Clear. Probing a file while adding goes
// through an injectable function (by default the conversion component's
// AddTask/RemoveTask, see ProbeAdapters.h).
//
// Threads: window thread only. The records are read by the conversion's hook
// during a run (through a copy, see FilesRecord.h).

#include "FilesRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TGlobalObject;

// The destination of a converted file: settings/OutPutDir (made sure to
// exist; when it cannot be created, the default folder, see
// TGlobalObject::EnsureFolder) + the source's name without its extension +
// "_(new)" + suffix, or "_(new_1)", "_(new_2)", ... when that name is taken:
// a file exists there, or a task of this process holds it (an earlier row
// of the same run; see core/OutputFiles.h). suffix is "." + extension.
std::string MakeOutputPath(const TGlobalObject &global, const std::string &source, const std::string &suffix);

// Whole seconds as hours without leading zero, two-digit minutes and seconds
// ("0:02:05"); negative values count as 0.
std::string SecondsText(int64_t seconds);

// One list column.
struct TFileListColumn {
  const char *Caption;
  int Width;
};
inline constexpr std::array<TFileListColumn, 5> FILE_LIST_COLUMNS = {{
    {"Source", 140},
    {"Length", 65},
    {"Trimmed Length", 90},
    {"Destination File", 120},
    {"Progress", 60},
}};
// Sub-item positions (column - 1).
inline constexpr int SUB_LENGTH = 0;
inline constexpr int SUB_TRIMMED = 1;
inline constexpr int SUB_DESTINATION = 2;
inline constexpr int SUB_PROGRESS = 3;

// What an edit of a row changed: the check box, a column's text, or record
// fields that no column shows.
enum TRowPart : unsigned {
  rpCheck = 1u << 0,
  rpSource = 1u << 1,
  rpLength = 1u << 2,
  rpTrimmed = 1u << 3,
  rpDestination = 1u << 4,
  rpProgress = 1u << 5,
  rpRecord = 1u << 6,
};
// The TRowPart bit of a column (0..4).
unsigned RowPartOfColumn(int column);

// What the crop dialog sets in a row's record.
struct TCropAndEffects {
  int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;                  // source pixels
  int32_t CropEntryUp = 0, CropEntryLeft = 0, CropEntryDown = 0, CropEntryRight = 0; // preview pixels
  std::string Zoom;                                                                  // empty: unchanged
  int32_t Brightness = 255, Contrast = 0, Saturation = 255, Exposure = 0;
  bool ProcessAddedText = false, ProcessAddedImage = false;

  // The values a record holds now (Zoom included).
  static TCropAndEffects Of(const TlvFilesRecord &record);
};

struct TFileListRow {
  std::string Caption; // full source path
  bool Checked = true;
  std::array<std::string, 4> SubItems; // Length, Trimmed Length, Destination File, Progress
  std::string ProgressTip;             // why a row failed or was skipped (the progress cell's tooltip)
  std::unique_ptr<TlvFilesRecord> Record;
};

// Probes one file for the list: true with its duration in microseconds (-1
// when unknown), or false with the reason (the file is then not added).
using TDurationProbe = std::function<bool(const std::string &path, int64_t &durationUs, std::string &error)>;

class TFileListModel {
public:
  const std::vector<TFileListRow> &Rows() const { return FRows; }
  int Count() const { return static_cast<int>(FRows.size()); }
  TFileListRow &Row(int i) { return FRows.at(static_cast<size_t>(i)); }
  const TFileListRow &Row(int i) const { return FRows.at(static_cast<size_t>(i)); }

  // Selected and focused row, -1 when none.
  int Selected() const { return FSelected; }
  int Focused() const { return FFocused; }
  void Select(int row); // also makes it the focused row
  // True while the list has rows: the columns are shown (report view).
  bool ReportView() const { return !FRows.empty(); }

  struct TAddResult {
    int Added = 0;
    std::vector<std::string> Skipped; // "path: reason" for files the probe refused
  };
  // Adds the chosen files in order: folders and paths already in the list
  // (same text, letter case included) are skipped; every other path is
  // probed, and a file the probe refuses is left out (its reason is in the
  // result). The destination uses the chosen format's extension; the zoom
  // mode comes from that format's settings. Selects the first row when rows
  // were added. The batch position counts every chosen path.
  TAddResult AddFiles(const TGlobalObject &global, const std::vector<std::string> &paths, const TDurationProbe &probe);

  // Removes the selected row; the next row (or the new last row) becomes
  // selected. Nothing happens without a selection.
  void RemoveSelected();
  // Removes all rows.
  void Clear();

  // ---- edits of one row; each raises OnRowChanged with what it changed ----
  void SetChecked(int row, bool checked);
  // Stores a destination in the record and the "Destination File" column.
  void SetDestination(int row, const std::string &path);
  // Every row's destination made again by the naming rule with the chosen
  // format's extension and the output folder as they are now (after a new
  // format or folder), so the column never names a file the run would not
  // write.
  void RefreshDestinations(const TGlobalObject &global);
  // The progress cell's text and its tooltip (empty: the text itself).
  void SetProgressText(int row, const std::string &text, const std::string &tip = {});
  // The part of the file that is converted, in microseconds from its start
  // (negative values count as 0). A length of 0 means the rest of the file
  // from the start. "Trimmed Length" shows the converted seconds as "Length"
  // shows the file's: the length, or the file's duration less the start.
  void SetTrim(int row, int64_t startUs, int64_t lengthUs);
  // Crop margins, the zoom mode (kept when Zoom is empty) and the effects.
  // A zoom given here is the row's own: the conversion keeps it instead of
  // the format's zoom.
  void SetCropAndEffects(int row, const TCropAndEffects &edit);
  void SetWatermarks(int row, std::vector<TWmRec> watermarks);

  // Called before and after every change of the rows (a presenting widget
  // resets its view); OnEmptied when the list became empty (stop the
  // preview).
  std::function<void()> OnBeginChange;
  std::function<void()> OnEndChange;
  std::function<void()> OnEmptied;
  // One row changed in place: parts is a set of TRowPart bits (a presenting
  // widget repaints those cells).
  std::function<void(int row, unsigned parts)> OnRowChanged;

private:
  void Begin();
  void End();
  void Changed(int row, unsigned parts);

  std::vector<TFileListRow> FRows;
  int FSelected = -1;
  int FFocused = -1;
};
