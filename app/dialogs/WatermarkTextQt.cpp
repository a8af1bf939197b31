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

// A text's box: the line the text takes (its advance and line height)
// widened to every pixel its glyphs ink, since glyphs such as an italic
// "j" or a serif "V" reach left of the line's start, and some below it or
// above it. Origin is where the line's top-left corner lies in the box.
struct TTextBox {
  QSize Size;
  QPoint Origin;
};

TTextBox TextBox(const QFont &font, const QString &text, QPaintDevice *device) {
  const QFontMetrics metrics(font, device);
  const QRect line(QPoint(0, 0), metrics.size(kTextFlags, text));
  if (line.isEmpty())
    return {};
  // The ink around the baseline's start, moved to the line's top.
  const QRect ink = metrics.boundingRect(text).translated(0, metrics.ascent());
  const QRect box = ink.isEmpty() ? line : line.united(ink);
  return {box.size(), -box.topLeft()};
}

// Draws text with its line's top-left corner at origin; glyphs are not cut
// at the line's edges.
void DrawLine(QPainter &p, const QFont &font, TColorRef colour, const QString &text, const QPoint &origin,
              const QSize &lineSize) {
  p.setFont(font);
  p.setPen(ToQColor(colour));
  p.drawText(QRect(origin, lineSize), kTextFlags | Qt::TextDontClip, text);
}

QSize LineSize(const QFont &font, const QString &text, QPaintDevice *device) {
  return QFontMetrics(font, device).size(kTextFlags, text);
}

// The picture of a text at its box's size: the text in its colour on the
// background colour, or on transparency. Null when empty or too large.
QImage TextBoxPicture(const TWmFont &wmFont, const QString &text, bool backOpaque, TColorRef backColor) {
  QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  const QFont font = WatermarkQFont(wmFont);
  const TTextBox box = TextBox(font, text, &device);
  if (text.isEmpty() || box.Size.isEmpty() || int64_t{box.Size.width()} * box.Size.height() > kMaxBmpPixels)
    return {};
  QImage picture(box.Size, QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull())
    return {};
  picture.fill(backOpaque ? ToQColor(backColor) : QColor(Qt::transparent));
  QPainter p(&picture);
  DrawLine(p, font, wmFont.Color, text, box.Origin, LineSize(font, text, &device));
  return picture;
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
  QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  const TTextBox box = TextBox(WatermarkQFont(font), QString::fromStdString(text), &device);
  return {box.Size.width(), box.Size.height()};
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
    // The picture the watermark dialog shows as the text's layer, laid
    // onto the box as the dialog lays it over the picture: the pixels
    // match, glyph edges included.
    QPainter p(&box);
    p.translate(static_cast<double>(wm.TextX - left), static_cast<double>(wm.TextY - top));
    const QRect target(0, 0, wm.TextWidth, wm.TextHeight);
    const QString text = QString::fromStdString(wm.Text);
    const QImage picture = TextBoxPicture(wm.Font, text, wm.BackOpaque, wm.BackColor);
    if (picture.isNull()) {
      // Too large for a picture: the text straight into the box.
      const QFont font = WatermarkQFont(wm.Font);
      const TTextBox natural = TextBox(font, text, &box);
      DrawLine(p, font, wm.Font.Color, text, natural.Origin, LineSize(font, text, &box));
    } else if (picture.size() == target.size()) {
      p.drawImage(QPoint(0, 0), picture);
    } else {
      // A box resized away from the text's own size shows the text
      // stretched to it, as the watermark dialog displays it.
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, picture);
    }
  }
  BlendPicture(PixelsOf(frame), TConstPixels24{box.constBits(), w, h, box.bytesPerLine()}, static_cast<int>(left),
               static_cast<int>(top), wm.TextOpacity);
}

QImage WatermarkTextPicture(const TWmFont &font, const std::string &text, bool backOpaque, TColorRef backColor) {
  return TextBoxPicture(font, QString::fromStdString(text), backOpaque, backColor);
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
