#include "FrameRender.h"

#include "BmpFile.h"
#include "Effects.h"
#include "FFmpegLogger.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace {

// Font pixel sizes beyond this are drawn at this size: nothing larger fits
// a video frame, and glyph rasterising cost grows with the size.
constexpr int kMaxFontPixels = 4096;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

QColor ToQColor(TColorRef c) { return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c)); }

QSize NaturalSize(const QFont &font, const QString &text, QPaintDevice *device) {
  return QFontMetrics(font, device).size(kTextFlags, text);
}

int64_t Nanoseconds(const struct timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

bool HaveGuiApplication() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

QFont WatermarkQFont(const TWmFont &font) {
  QFont f(QString::fromStdString(font.Face));
  const long long px = std::llround(font.Size * 96.0 / 72.0);
  f.setPixelSize(static_cast<int>(std::clamp<long long>(px, 1, kMaxFontPixels)));
  f.setBold(font.Bold());
  f.setItalic(font.Italic());
  f.setUnderline(font.Underline());
  f.setStrikeOut(font.StrikeOut());
  return f;
}

TTextExtent MeasureWatermarkText(const TWmFont &font, const std::string &text) {
  QImage device(1, 1, QImage::Format_BGR888);
  const QSize s = NaturalSize(WatermarkQFont(font), QString::fromStdString(text), &device);
  return {s.width(), s.height()};
}

void DrawTextWatermark(TBitmap24 &frame, const TWmRec &wm) {
  if (wm.TextWidth <= 0 || wm.TextHeight <= 0 || frame.Empty())
    return;
  // Only the part of the box over the frame can change anything, so the
  // box picture covers just that part (its origin is at the box's corner).
  const int64_t left = std::max<int64_t>(wm.TextX, 0), top = std::max<int64_t>(wm.TextY, 0);
  const int64_t right = std::min<int64_t>(int64_t{wm.TextX} + wm.TextWidth, frame.Width());
  const int64_t bottom = std::min<int64_t>(int64_t{wm.TextY} + wm.TextHeight, frame.Height());
  if (right <= left || bottom <= top)
    return;
  const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);

  QImage box(w, h, QImage::Format_BGR888);
  if (box.isNull())
    return;
  if (wm.BackOpaque) {
    box.fill(ToQColor(wm.BackColor));
  } else {
    for (int y = 0; y < h; ++y)
      std::memcpy(box.scanLine(y), frame.ScanLine(static_cast<int>(top) + y) + left * 3, static_cast<size_t>(w) * 3);
  }
  {
    QPainter p(&box);
    p.translate(static_cast<double>(wm.TextX - left), static_cast<double>(wm.TextY - top));
    const QFont font = WatermarkQFont(wm.Font);
    const QString text = QString::fromStdString(wm.Text);
    const QColor color = ToQColor(wm.Font.Color);
    const QSize natural = NaturalSize(font, text, &box);
    const QRect target(0, 0, wm.TextWidth, wm.TextHeight);
    if (natural == target.size() || natural.isEmpty() ||
        int64_t{natural.width()} * natural.height() > kMaxBmpPixels) {
      p.setFont(font);
      p.setPen(color);
      p.drawText(target, kTextFlags, text);
    } else {
      // A box resized away from the text's own size shows the text
      // stretched to it, as the watermark dialog displays it.
      QImage layer(natural, QImage::Format_ARGB32_Premultiplied);
      layer.fill(Qt::transparent);
      {
        QPainter lp(&layer);
        lp.setFont(font);
        lp.setPen(color);
        lp.drawText(QRect(QPoint(0, 0), natural), kTextFlags, text);
      }
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, layer);
    }
  }
  BlendPicture(PixelsOf(frame), TConstPixels24{box.constBits(), w, h, box.bytesPerLine()}, static_cast<int>(left),
               static_cast<int>(top), wm.TextOpacity);
}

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
  const TStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                     Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};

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
    const QImage src(own.Bits(), own.Width(), own.Height(), own.Stride(), QImage::Format_BGR888);
    const QImage big =
        src.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_BGR888);
    if (big.width() != width || big.height() != height)
      return &own; // out of memory in Qt: draw at the file's size
    TBitmap24 out(width, height);
    for (int y = 0; y < height; ++y)
      std::memcpy(out.ScanLine(y), big.constScanLine(y), static_cast<size_t>(width) * 3);
    scaled = entry.Scaled.emplace(std::make_pair(width, height), out).first;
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
    if (t < wm.Start || t > wm.End)
      continue;
    if (wm.Kind == wmkText && !wm.Text.empty()) {
      if (HaveGuiApplication())
        DrawTextWatermark(frame, wm);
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
