#include "WatermarkTextQt.h"

#include "BmpFile.h"
#include "Effects.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Font pixel sizes beyond this are drawn at this size: nothing larger fits
// a video frame, and glyph rasterising cost grows with the size.
constexpr int kMaxFontPixels = 4096;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

QColor ToQColor(TColorRef c) {
  return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

QSize NaturalSize(const QFont &font, const QString &text, QPaintDevice *device) {
  return QFontMetrics(font, device).size(kTextFlags, text);
}

bool HaveGuiApplication() {
  return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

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

TTextExtent MeasureWatermarkTextQt(const TWmFont &font, const std::string &text) {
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
    if (natural == target.size() || natural.isEmpty() || int64_t{natural.width()} * natural.height() > kMaxBmpPixels) {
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

QImage WatermarkTextPicture(const TWmFont &font, const std::string &text, bool backOpaque, TColorRef backColor) {
  const TTextExtent size = MeasureWatermarkTextQt(font, text);
  if (text.empty() || size.Width <= 0 || size.Height <= 0 || int64_t{size.Width} * size.Height > kMaxBmpPixels)
    return {};
  QImage picture(size.Width, size.Height, QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull())
    return {};
  picture.fill(backOpaque ? ToQColor(backColor) : QColor(Qt::transparent));
  QPainter p(&picture);
  p.setFont(WatermarkQFont(font));
  p.setPen(ToQColor(font.Color));
  p.drawText(QRect(0, 0, size.Width, size.Height), kTextFlags, QString::fromStdString(text));
  return picture;
}

const TWatermarkTextRenderer &QtWatermarkTextRenderer() {
  static const TWatermarkTextRenderer renderer{HaveGuiApplication, MeasureWatermarkTextQt, DrawTextWatermark};
  return renderer;
}

// vantic-cli's text module: a GUI application for the process's remaining
// life, on the offscreen platform when there is no display.
extern "C" __attribute__((visibility("default"))) const TWatermarkTextRenderer *vantic_watermark_text_start() {
  if (!HaveGuiApplication()) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "vantic-cli";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives until the process ends
    // Qt switched LC_NUMERIC to the user's locale; the libraries need "C".
    std::setlocale(LC_NUMERIC, "C");
  }
  return &QtWatermarkTextRenderer();
}
