#pragma once
// Snapshot pictures: the preview's current picture and the conversion's
// latest frame saved as "Snapshot_full" and "Snapshot_small" in BMP and/or
// JPEG, as the snapshot settings choose, into the snapshot folder.
//
// Every file is written under a temporary name in the target folder and
// renamed over the final name only when it is complete, so an unwritable
// folder or a full disk leaves the previous snapshot (or nothing) under the
// final name, never a cut-off picture. Failures throw ESnapshotError with a
// message that names the file and the reason.
//
// Threads: the functions touch only their arguments and the files they
// write; SaveSnapshots reads and may write the settings file, so it belongs
// to the window thread like every other settings access.

#include "core/Bitmap24.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class TGlobalObject;
class TIniFile;

// Key of the snapshot folder in the settings section.
inline constexpr const char *SNAPSHOT_FOLDER_KEY = "SnapOutPutDir";
// The small snapshot's size: the preview panel's size in design pixels.
inline constexpr int kSnapshotSmallWidth = 370;
inline constexpr int kSnapshotSmallHeight = 240;
inline constexpr int kDefaultJpgQuality = 30;

class ESnapshotError : public std::runtime_error {
public:
  explicit ESnapshotError(const std::string &msg) : std::runtime_error(msg) {}
};

// What to write and where.
struct TSnapshotOptions {
  std::filesystem::path Folder;
  bool FullSize = true;  // "Snapshot_full.*"
  bool SmallSize = true; // "Snapshot_small.*"
  bool Bmp = true;
  bool Jpg = true;
  int JpgQuality = kDefaultJpgQuality; // 1..100
};

// JPEG quality clamped to 1..100 (the encoder refuses anything else).
int ClampJpgQuality(int quality);

// The snapshot settings from section "settings": SnapOutPutDir (default
// TGlobalObject::DefaultFolder()), snapFullSize, snapSmallSize, snapBmp,
// snapJpg (each default 1; a choice is on only when its value is 1) and
// jpgCmp (default 30, clamped to 1..100).
TSnapshotOptions ReadSnapshotOptions(const TIniFile &settings);

// The picture stretched (aspect not kept) to width x height with a linear
// filter that averages the source area when shrinking. An empty source or
// size gives an empty picture.
TBitmap24 StretchBitmap(const TBitmap24 &source, int width, int height);

// A baseline JPEG of the picture (4:2:0 chroma, quality clamped). Throws
// ESnapshotError when the encoder fails.
std::vector<uint8_t> EncodeJpeg(const TBitmap24 &bitmap, int quality);

// Writes bytes to file through a temporary file in the same folder and a
// rename; on failure nothing is left behind and an existing file keeps its
// content. Throws ESnapshotError naming the file and the system's reason.
void WriteFileReplacing(const std::filesystem::path &file, const std::vector<uint8_t> &bytes);

// Writes, in this order and overwriting files of the same names,
// "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and
// "Snapshot_small.jpg" into options.Folder, each when its size and its format
// are chosen. small may be empty: the small files are then made from full
// stretched to kSnapshotSmallWidth x kSnapshotSmallHeight. An empty full
// picture writes nothing. Returns the files written. The folder must exist;
// a failure throws ESnapshotError (files written before it stay).
std::vector<std::filesystem::path> WriteSnapshots(const TSnapshotOptions &options, const TBitmap24 &full,
                                                  const TBitmap24 &small);

struct TSnapshotResult {
  std::filesystem::path Folder; // where the files went (to open it)
  std::vector<std::filesystem::path> Files;
};

// The snapshot command: the options from the settings file, the folder made
// sure of with TGlobalObject::EnsureFolder (which warns and falls back to
// the default folder when it cannot be created; the fall-back is used for
// this snapshot too), then WriteSnapshots.
TSnapshotResult SaveSnapshots(const TGlobalObject &global, const TBitmap24 &full, const TBitmap24 &small);
