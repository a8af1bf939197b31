#pragma once
// Drawing one file's edits into its video frames during a conversion: the
// picture effects of the row record, then its text and picture watermarks
// whose period holds at the frame's time.
//
// Threads: everything here may run on a conversion's worker thread. Text is
// drawn by the installed text renderer (WatermarkText.h); without one that is
// ready, text watermarks are skipped and reported. A TFrameRenderer is used
// by one thread at a time.

#include "FilesRecord.h"
#include "WatermarkText.h"
#include "component/FFmpegTypes.h"
#include "core/Bitmap24.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

// Blends picture onto frame at (picture x, picture y) with the picture
// opacity. The caller scales the picture (see TWatermarkPictures).
void DrawPictureWatermark(TBitmap24 &frame, const TBitmap24 &picture, const TWmRec &wm);

// Watermark pictures loaded from BMP files and kept between frames. A
// cached picture is used only while its file is provably the one that was
// read (same device, inode, size, change and modification times, and those
// times older than the reading, so that a rewrite within one clock tick
// cannot hide); otherwise the file is read again. So the result is always
// that of reading the file for this frame.
class TWatermarkPictures {
public:
  // The picture of file at the given size: its own size when width or
  // height is not positive, else scaled to width x height (the size the
  // watermark was given in the dialog). Returns nullptr when the file
  // cannot be read, with the reason in *error.
  const TBitmap24 *Get(const std::string &file, int width, int height, std::string *error);
  void Clear() { FEntries.clear(); }
  size_t Count() const { return FEntries.size(); }
  // Number of times a file was read (for tests of the cache).
  uint64_t Reads() const { return FReads; }
  // How old a file's times must be when it is read for the picture to be
  // trusted while they stay the same (3 s; tests shorten it).
  void SetSettleMargin(int64_t nanoseconds) { FSettleNs = nanoseconds; }

private:
  struct TStamp {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const TStamp &) const = default;
  };
  struct TEntry {
    TStamp Stamp;
    bool Settled = false; // the times were in the past when the file was read
    TBitmap24 Picture;    // as read
    std::map<std::pair<int, int>, TBitmap24> Scaled;
  };
  std::map<std::string, TEntry> FEntries;
  uint64_t FReads = 0;
  int64_t FSettleNs = 3'000'000'000;
};

// Whole seconds of a frame for the watermark periods: the hook's time is
// counted from the converted part's start, so the trim start is added back
// to count from the start of the file; truncated toward zero.
int64_t WatermarkSecond(int64_t pts, int64_t trimStart);

// The per-frame rendering of one row record. Keep one renderer per
// conversion run (it caches watermark pictures); call Render from the
// conversion's OnCustomHook handler on the worker thread.
class TFrameRenderer {
public:
  using TWarningEvent = std::function<void(const std::string &msg)>;

  // Draws rec's effects and watermarks into hook.Bitmap, in place, holding
  // the bitmap's lock: brightness/contrast/saturation unless all three are
  // neutral, exposure unless 0, then each watermark in array order whose
  // period holds at the frame's second (WatermarkSecond of hook.PTS; no
  // watermark when the frame has no time). Update and StopHook are left as
  // they came. A watermark that cannot be drawn (a picture file that cannot
  // be read, text without a QGuiApplication) is skipped, the rest of the
  // frame is still drawn, and the failure is reported once per cause
  // through OnWarning (or, when none is set, the engine log at error level).
  void Render(THookInfo &hook, const TlvFilesRecord &rec);
  void Render(TBitmap24 &frame, int64_t pts, const TlvFilesRecord &rec);

  void SetOnWarning(TWarningEvent handler) { FOnWarning = std::move(handler); }
  TWatermarkPictures &Pictures() { return FPictures; }

private:
  void Warn(const std::string &key, const std::string &msg);

  TWatermarkPictures FPictures;
  TWarningEvent FOnWarning;
  std::set<std::string> FReported;
};

// Render with a renderer kept per calling thread (its picture cache lives
// as long as the thread): the simplest OnCustomHook handler body.
void RenderHookFrame(THookInfo &hook, const TlvFilesRecord &rec);
