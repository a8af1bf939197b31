/*
 * Draws each player picture as filled vector shapes. Every coordinate is a fraction of the box's
 * left, top, width and height, so one code path serves any size. Shapes fill with ink through the
 * brush with no pen. Snapshot switches the brush to face for its lens ring and back, while Sound
 * and Muted switch to a stroked pen for the arcs or the cross. The painter's pen and brush are
 * left as the last shape set them.
 */
#include "ui/PlayerGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

void PaintPlayerGlyph(QPainter &p, TPlayerGlyph glyph, const QRectF &box, const QColor &ink, const QColor &face,
                      bool enabled) {
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const qreal x = box.left(), y = box.top(), w = box.width(), h = box.height();
  // The triangle spans the full box height, with its base at x = left and its apex at x = right at
  // mid-height; passing left greater than right points it left, as Previous does.
  auto triangle = [&](qreal left, qreal right) { // pointing right when left < right
    QPolygonF t;
    t << QPointF(left, y) << QPointF(right, y + h / 2) << QPointF(left, y + h);
    p.drawPolygon(t);
  };
  switch (glyph) {
  case TPlayerGlyph::Play:
    triangle(x + w * 0.18, x + w * 0.92);
    break;
  case TPlayerGlyph::Pause:
    p.drawRect(QRectF(x + w * 0.14, y, w * 0.26, h));
    p.drawRect(QRectF(x + w * 0.60, y, w * 0.26, h));
    break;
  case TPlayerGlyph::Stop:
    p.drawRect(QRectF(x + w * 0.08, y + h * 0.08, w * 0.84, h * 0.84));
    break;
  case TPlayerGlyph::Previous:
    p.drawRect(QRectF(x, y, w * 0.14, h));
    // Previous mirrors Next: a bar on the left edge, then two left-pointing triangles with apexes
    // at 0.14w and 0.57w.
    triangle(x + w * 0.57, x + w * 0.14);
    triangle(x + w * 1.0, x + w * 0.57);
    break;
  case TPlayerGlyph::Next:
    triangle(x, x + w * 0.43);
    triangle(x + w * 0.43, x + w * 0.86);
    p.drawRect(QRectF(x + w * 0.86, y, w * 0.14, h));
    break;
  case TPlayerGlyph::Snapshot: {
    QPainterPath body;
    // The body reaches 0.1w past each side of the box; simplified() merges it with the top hump
    // into one outline before filling.
    body.addRoundedRect(QRectF(x - w * 0.1, y + h * 0.2, w * 1.2, h * 0.75), w * 0.12, w * 0.12);
    body.addRect(QRectF(x + w * 0.3, y + h * 0.02, w * 0.4, h * 0.2));
    p.drawPath(body.simplified());
    p.setBrush(face);
    // The lens is a face-coloured ring of radius 0.26w with an ink pupil of radius 0.14w, both
    // centred at 0.58h.
    p.drawEllipse(QPointF(x + w / 2, y + h * 0.58), w * 0.26, w * 0.26);
    p.setBrush(ink);
    p.drawEllipse(QPointF(x + w / 2, y + h * 0.58), w * 0.14, w * 0.14);
    break;
  }
  case TPlayerGlyph::Sound:
  case TPlayerGlyph::Muted: {
    QPolygonF speaker;
    speaker << QPointF(x, y + h * 0.33) << QPointF(x + w * 0.22, y + h * 0.33) << QPointF(x + w * 0.5, y + h * 0.05)
            << QPointF(x + w * 0.5, y + h * 0.95) << QPointF(x + w * 0.22, y + h * 0.67) << QPointF(x, y + h * 0.67);
    p.drawPolygon(speaker);
    p.setBrush(Qt::NoBrush);
    if (glyph == TPlayerGlyph::Muted) { // a cross where the sound would be
      p.setPen(QPen(enabled ? QColor(0xC0, 0x30, 0x30) : ink, w * 0.1, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(x + w * 0.64, y + h * 0.3), QPointF(x + w * 1.0, y + h * 0.7));
      p.drawLine(QPointF(x + w * 0.64, y + h * 0.7), QPointF(x + w * 1.0, y + h * 0.3));
    } else {
      p.setPen(QPen(ink, w * 0.08, Qt::SolidLine, Qt::RoundCap));
      // Qt arc angles are in sixteenths of a degree: each arc starts at -50° and sweeps 100°,
      // facing right around the horizontal; the two nested arcs are the two sound waves.
      p.drawArc(QRectF(x + w * 0.3, y + h * 0.25, w * 0.45, h * 0.5), -50 * 16, 100 * 16);
      p.drawArc(QRectF(x + w * 0.25, y + h * 0.05, w * 0.75, h * 0.9), -50 * 16, 100 * 16);
    }
    break;
  }
  }
}
