#include "FrameRender.h"

#include "BmpFile.h"
#include "Effects.h"
#include "WatermarkRules.h"
#include "core/FFmpegLogger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

int64_t Nanoseconds(const struct timespec &ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Weights of the source samples that make up each of `to` output samples
// along one axis of `from` samples: an enlarging axis interpolates between
// the two nearest samples, a shrinking one averages the samples each output
// sample covers (with partial samples at its edges).
struct TTap {
  int First = 0;
  std::vector<float> Weights;
};
std::vector<TTap> AxisTaps(int from, int to) {
  std::vector<TTap> taps(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int o = 0; o < to; ++o) {
    TTap &t = taps[static_cast<size_t>(o)];
    if (scale <= 1.0) {
      const double c = std::clamp((o + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      t.First = static_cast<int>(c);
      const double f = c - t.First;
      t.Weights = {static_cast<float>(1.0 - f)};
      if (t.First + 1 < from)
        t.Weights.push_back(static_cast<float>(f));
    } else {
      const double a = o * scale, b = (o + 1) * scale;
      t.First = static_cast<int>(a);
      for (int i = t.First; i < from && i < b; ++i)
        t.Weights.push_back(static_cast<float>((std::min<double>(i + 1, b) - std::max<double>(i, a)) / scale));
    }
  }
  return taps;
}

// The picture at width x height (both positive), for watermark pictures
// resized in the watermark dialog. Done once per picture and size.
TBitmap24 Resized(const TBitmap24 &src, int width, int height) {
  const std::vector<TTap> across = AxisTaps(src.Width(), width), down = AxisTaps(src.Height(), height);
  // Rows first into a float buffer of width x source height, then columns.
  std::vector<float> rows(static_cast<size_t>(width) * 3 * static_cast<size_t>(src.Height()));
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t *in = src.ScanLine(y);
    float *out = rows.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const TTap &t = across[static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (size_t k = 0; k < t.Weights.size(); ++k)
          sum += t.Weights[k] * in[(t.First + static_cast<int>(k)) * 3 + c];
        out[x * 3 + c] = sum;
      }
    }
  }
  TBitmap24 result(width, height);
  for (int y = 0; y < height; ++y) {
    const TTap &t = down[static_cast<size_t>(y)];
    uint8_t *out = result.ScanLine(y);
    for (int i = 0; i < width * 3; ++i) {
      float sum = 0;
      for (size_t k = 0; k < t.Weights.size(); ++k)
        sum += t.Weights[k] * rows[static_cast<size_t>(t.First + static_cast<int>(k)) * width * 3 + i];
      out[i] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return result;
}

} // namespace

void DrawPictureWatermark(TBitmap24 &frame, const TBitmap24 &picture, const TWmRec &wm) {
  BlendPicture(frame, picture, wm.PicX, wm.PicY, wm.PicOpacity);
}

const TBitmap24 *TWatermarkPictures::Get(const std::string &file, int width, int height, std::string *error) {
  // The file's identity is taken before reading it: a change after this
  // point shows up as a different identity on the next frame.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    const int err = errno;
    FEntries.erase(file);
    if (error)
      *error = std::strerror(err);
    return nullptr;
  }
  const TStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};

  auto it = FEntries.find(file);
  if (it == FEntries.end() || !it->second.Settled || !(it->second.Stamp == stamp)) {
    TEntry entry;
    entry.Stamp = stamp;
    ++FReads;
    std::string why;
    if (!LoadBmpFile(file, entry.Picture, &why)) {
      FEntries.erase(file);
      if (error)
        *error = why;
      return nullptr;
    }
    // File times can be coarser than the writes that set them: only times
    // already in the past at reading prove later that nothing changed.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    entry.Settled = Nanoseconds(now) - std::max(stamp.ModifiedNs, stamp.ChangedNs) >= FSettleNs;
    it = FEntries.insert_or_assign(file, std::move(entry)).first;
  }

  TEntry &entry = it->second;
  const TBitmap24 &own = entry.Picture;
  if (width <= 0 || height <= 0 || (width == own.Width() && height == own.Height()) ||
      int64_t{width} * height > kMaxBmpPixels)
    return &own;
  auto scaled = entry.Scaled.find({width, height});
  if (scaled == entry.Scaled.end()) {
    scaled = entry.Scaled.emplace(std::make_pair(width, height), Resized(own, width, height)).first;
  }
  return &scaled->second;
}

int64_t WatermarkSecond(int64_t pts, int64_t trimStart) {
  int64_t sum;
  if (__builtin_add_overflow(pts, std::max<int64_t>(trimStart, 0), &sum))
    sum = std::numeric_limits<int64_t>::max();
  return sum / 1'000'000; // truncates toward zero
}

void TFrameRenderer::Warn(const std::string &key, const std::string &msg) {
  if (!FReported.insert(key).second)
    return;
  if (FOnWarning)
    FOnWarning(msg);
  else
    FFLogger().Log(this, llError, msg);
}

void TFrameRenderer::Render(THookInfo &hook, const TlvFilesRecord &rec) {
  if (hook.Bitmap)
    Render(*hook.Bitmap, hook.PTS, rec);
}

void TFrameRenderer::Render(TBitmap24 &frame, int64_t pts, const TlvFilesRecord &rec) {
  std::lock_guard<std::recursive_mutex> lock(frame.CanvasLock());
  if (frame.Empty())
    return;
  if (!BcsIsNeutral(rec.Brightness, rec.Contrast, rec.Saturation))
    ApplyBrightnessContrastSaturation(frame, rec.Brightness, rec.Contrast, rec.Saturation);
  if (rec.Exposure != kExposureNeutral)
    ApplyExposure(frame, rec.Exposure);
  if (pts == AV_NOPTS_TIME || rec.Watermarks.empty())
    return;

  const int64_t t = WatermarkSecond(pts, rec.TrimStart);
  for (const TWmRec &wm : rec.Watermarks) {
    if (!InPeriod(wm, t))
      continue;
    if (wm.Kind == wmkText && !wm.Text.empty()) {
      const TWatermarkTextRenderer *text = WatermarkTextRenderer();
      if (text && text->Ready())
        text->Draw(frame, wm);
      else
        Warn("<no QGuiApplication>", "Text watermarks are not drawn: no QGuiApplication exists.");
    }
    if (wm.Kind == wmkPicture && !wm.PicturePath.empty()) {
      std::string why;
      if (const TBitmap24 *picture = FPictures.Get(wm.PicturePath, wm.PicWidth, wm.PicHeight, &why)) {
        DrawPictureWatermark(frame, *picture, wm);
        FReported.erase(wm.PicturePath); // report it again should it fail later
      } else {
        Warn(wm.PicturePath, "Cannot read the watermark picture \"" + wm.PicturePath + "\": " + why);
      }
    }
  }
}

void RenderHookFrame(THookInfo &hook, const TlvFilesRecord &rec) {
  thread_local TFrameRenderer renderer;
  renderer.Render(hook, rec);
}
