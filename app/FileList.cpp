/*
 * Builds and edits the file list model: adding probed files with their destination names, removing
 * rows, and per-row edits that write a row's record and its column texts. Changes that add or
 * remove rows run between Begin and End, so OnBeginChange and OnEndChange bracket them, and
 * OnEmptied follows End when the list became empty. In-place edits report through Changed with
 * TRowPart bits instead. Destinations come from MakeOutputPath, which takes the output folder from
 * the settings and asks FreeOutputName for a name that is not taken.
 */
#include "FileList.h"

#include "AppSettings.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "core/OutputFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

std::string MakeOutputPath(const TGlobalObject &global, const std::string &source, const std::string &suffix) {
  std::string dir = TAppSettings(global).OutputDir();
  // When the folder cannot be made, the default folder takes its place for
  // this file as well, so that the conversion has somewhere to write.
  dir = global.EnsureFolder(dir, skey::OutputDir);
  // Adds a separator when there is none so the name joins as a path; an empty folder text becomes
  // "/".
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  // Only '/' splits the path here, and the last dot cuts the extension: "/v/clip.avi" gives
  // "clip", "a.tar.gz" gives "a.tar", and a name without a dot stays whole.
  const size_t slash = source.find_last_of('/');
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos)
    name.erase(dot);
  // Free on disk, and not handed out to a task of this process that has
  // not written it yet (an earlier row of the same run).
  return FreeOutputName(dir + name, suffix);
}

// Hours are not wrapped at 24: 7384 gives 7384/3600 = 2, 7384/60 % 60 = 3, 7384 % 60 = 4, so
// "2:03:04".
std::string SecondsText(int64_t seconds) {
  if (seconds < 0)
    seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

void TFileListModel::Begin() {
  if (OnBeginChange)
    OnBeginChange();
}

void TFileListModel::End() {
  if (OnEndChange)
    OnEndChange();
}

void TFileListModel::Select(int row) {
  // A row outside 0..Count()-1, -1 included, clears both the selection and the focus.
  FSelected = FFocused = (row >= 0 && row < Count()) ? row : -1;
}

namespace {

// The chosen format's file extension (its settings made when missing).
std::string ChosenExtension(const TGlobalObject &global) {
  TAppSettings settings(global);
  const TIniFile formats = global.Formats();
  const int code = settings.FormatCode();
  // Seeds the settings section of the chosen format from the formats file when the settings file
  // lacks it, before its extension is read.
  EnsureFormatSettings(settings.Ini(), formats, code);
  // The extension comes from the formats file's section of that code; "mp4" when FileExt is
  // missing.
  return formats.ReadString(FormatSection(code), "FileExt", "mp4");
}

} // namespace

TFileListModel::TAddResult TFileListModel::AddFiles(const TGlobalObject &global, const std::vector<std::string> &paths,
                                                    const TDurationProbe &probe) {
  TAddResult result;
  TAppSettings settings(global);
  // The extension and the zoom mode are read once for the whole batch, not once per path.
  const std::string ext = ChosenExtension(global);
  const std::string zoom = settings.FormatZoom(settings.FormatCode());

  // Begin and End bracket the call even when no path is added.
  Begin();
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string &path = paths[i];
    std::error_code ec;
    if (fs::is_directory(path, ec))
      continue;
    bool duplicate = false;
    // The existing rows include the rows added earlier in this loop, so a path chosen twice is
    // added once.
    for (const auto &r : FRows)
      if (r.Caption == path) {
        duplicate = true;
        break;
      }
    if (duplicate)
      continue;
    // The name the conversion will write (see OptionBuilder), so the column
    // shows the real destination.
    const std::string dest = MakeOutputPath(global, path, "." + ext);
    int64_t durationUs = -1;
    std::string error;
    // Without a probe function every file is refused, with an empty reason after the path.
    if (!probe || !probe(path, durationUs, error)) {
      // The probe's reason usually names the file already (the engine's
      // error texts begin with it): name it once.
      result.Skipped.push_back(error.rfind(path + ": ", 0) == 0 ? error : path + ": " + error);
      continue;
    }
    // An unknown (-1) or zero duration shows as 0:00:00. 125040000 us gives 125 s, "0:02:05", in
    // both length columns, because nothing is trimmed yet.
    const int64_t seconds = durationUs > 0 ? durationUs / 1000000 : 0;
    TFileListRow row;
    row.Caption = path;
    row.Checked = true;
    row.SubItems[SUB_LENGTH] = SecondsText(seconds);
    row.SubItems[SUB_TRIMMED] = SecondsText(seconds);
    row.SubItems[SUB_DESTINATION] = fs::path(dest).filename().string();
    row.Record = std::make_unique<TlvFilesRecord>();
    // i counts refused and skipped paths too, so batch indexes can have gaps.
    row.Record->BatchIndex = static_cast<int32_t>(i);
    row.Record->SourcePath = path;
    row.Record->DestPath = dest;
    row.Record->Duration = static_cast<int32_t>(seconds);
    row.Record->ZoomMode = zoom;
    FRows.push_back(std::move(row));
    ++result.Added;
  }
  // Selects row 0 of the whole list, which is an older row when the list already had rows.
  if (result.Added > 0)
    Select(0);
  End();
  return result;
}

void TFileListModel::RemoveSelected() {
  if (FSelected < 0 || FSelected >= Count())
    return;
  Begin();
  const int i = FSelected;
  FRows.erase(FRows.begin() + i);
  const int n = Count();
  // After an erase, index i holds the next row. Removing row 1 of 4 leaves 3 rows and selects
  // index 1, the former row 2. Removing the last row selects the new last row.
  if (i + 1 < n)
    Select(i);
  else
    Select(n - 1); // i = n or i + 1 = n: the last row (none when empty)
  End();
  // Raised after End, so the view is reset before the preview is stopped.
  if (FRows.empty() && OnEmptied)
    OnEmptied();
}

void TFileListModel::Clear() {
  // An empty list raises no handlers at all.
  if (FRows.empty())
    return;
  Begin();
  FRows.clear();
  FSelected = FFocused = -1;
  End();
  if (OnEmptied)
    OnEmptied();
}

unsigned RowPartOfColumn(int column) {
  static constexpr unsigned parts[] = {rpSource, rpLength, rpTrimmed, rpDestination, rpProgress};
  // The 5 is the column count of FILE_LIST_COLUMNS. Column 3 gives rpDestination; any other number
  // gives 0, so nothing is repainted.
  return column >= 0 && column < 5 ? parts[column] : 0;
}

TCropAndEffects TCropAndEffects::Of(const TlvFilesRecord &r) {
  // Copies only the crop, zoom and effect fields; trim, watermarks and ZoomChosen are left out.
  TCropAndEffects e;
  e.CropTop = r.CropTop;
  e.CropLeft = r.CropLeft;
  e.CropBottom = r.CropBottom;
  e.CropRight = r.CropRight;
  e.CropEntryUp = r.CropEntryUp;
  e.CropEntryLeft = r.CropEntryLeft;
  e.CropEntryDown = r.CropEntryDown;
  e.CropEntryRight = r.CropEntryRight;
  e.Zoom = r.ZoomMode;
  e.Brightness = r.Brightness;
  e.Contrast = r.Contrast;
  e.Saturation = r.Saturation;
  e.Exposure = r.Exposure;
  e.ProcessAddedText = r.ProcessAddedText;
  e.ProcessAddedImage = r.ProcessAddedImage;
  return e;
}

void TFileListModel::Changed(int row, unsigned parts) {
  if (OnRowChanged)
    OnRowChanged(row, parts);
}

void TFileListModel::SetChecked(int row, bool checked) {
  // Row uses at(), so a row index out of range throws std::out_of_range here and in every other
  // edit.
  Row(row).Checked = checked;
  Changed(row, rpCheck);
}

void TFileListModel::SetDestination(int row, const std::string &path) {
  auto &r = Row(row);
  if (r.Record)
    r.Record->DestPath = path;
  // The column shows only the file name and is updated even when the row has no record.
  r.SubItems[SUB_DESTINATION] = fs::path(path).filename().string();
  Changed(row, rpDestination | rpRecord);
}

void TFileListModel::RefreshDestinations(const TGlobalObject &global) {
  const std::string ext = ChosenExtension(global);
  for (int i = 0; i < Count(); ++i) {
    const std::string dest = MakeOutputPath(global, Row(i).Caption, "." + ext);
    // Only rows whose destination differs are rewritten, so rows that are already correct raise no
    // OnRowChanged.
    if (!Row(i).Record || Row(i).Record->DestPath != dest)
      SetDestination(i, dest);
  }
}

void TFileListModel::SetProgressText(int row, const std::string &text, const std::string &tip) {
  Row(row).SubItems[SUB_PROGRESS] = text;
  Row(row).ProgressTip = tip;
  Changed(row, rpProgress);
}

void TFileListModel::SetTrim(int row, int64_t startUs, int64_t lengthUs) {
  auto &r = Row(row);
  startUs = std::max<int64_t>(startUs, 0);
  lengthUs = std::max<int64_t>(lengthUs, 0);
  unsigned parts = rpRecord;
  if (r.Record) {
    r.Record->TrimStart = startUs;
    r.Record->TrimLength = lengthUs;
    // The column reads like "Length": the seconds that are converted, which
    // without a length is the rest of the file from the start.
    const int64_t kept = lengthUs > 0 ? lengthUs / 1000000 : r.Record->Duration - startUs / 1000000;
    r.SubItems[SUB_TRIMMED] = SecondsText(kept);
    parts |= rpTrimmed;
  }
  // Without a record only rpRecord is reported and the column keeps its text.
  Changed(row, parts);
}

void TFileListModel::SetCropAndEffects(int row, const TCropAndEffects &e) {
  auto &r = Row(row);
  if (r.Record) {
    TlvFilesRecord &rec = *r.Record;
    rec.CropTop = e.CropTop;
    rec.CropLeft = e.CropLeft;
    rec.CropBottom = e.CropBottom;
    rec.CropRight = e.CropRight;
    rec.CropEntryUp = e.CropEntryUp;
    rec.CropEntryLeft = e.CropEntryLeft;
    rec.CropEntryDown = e.CropEntryDown;
    rec.CropEntryRight = e.CropEntryRight;
    // An empty Zoom keeps both ZoomMode and ZoomChosen; the watermarks and the trim are not
    // touched.
    if (!e.Zoom.empty()) {
      rec.ZoomMode = e.Zoom;
      rec.ZoomChosen = true;
    }
    rec.Brightness = e.Brightness;
    rec.Contrast = e.Contrast;
    rec.Saturation = e.Saturation;
    rec.Exposure = e.Exposure;
    rec.ProcessAddedText = e.ProcessAddedText;
    rec.ProcessAddedImage = e.ProcessAddedImage;
  }
  Changed(row, rpRecord);
}

void TFileListModel::SetWatermarks(int row, std::vector<TWmRec> watermarks) {
  auto &r = Row(row);
  // Without a record the watermarks are dropped, but rpRecord is still reported.
  if (r.Record)
    r.Record->Watermarks = std::move(watermarks);
  Changed(row, rpRecord);
}
