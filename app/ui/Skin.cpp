/*
 * Draws the program's look in code with QPainter. PaintGlyph paints each icon into the largest
 * square centred in its rectangle. It combines helper shapes (film sheet, round badge with a sign,
 * gear, pencil, list, note, folder) whose sizes are all fractions of that square, so one drawing
 * serves every size. Disabled glyphs pass most of their colours through Grey. The window
 * background, panel frame, empty-list picture and splash picture work in fixed logical pixels.
 * AppIcon renders the application glyph at several sizes, Apply puts the font, style sheet and
 * icon on the whole application, and SkinFile finds an optional skin file near the executable.
 */
#include "Skin.h"

#include <QApplication>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace skin {

namespace {

// Enabled colours pass unchanged; a disabled one keeps a quarter of its brightness over a light
// base with slightly more blue. White (grey 255) gives 223, 223, 228 and black gives 160, 160,
// 165, so every disabled colour lands in that narrow light range.
QColor Grey(const QColor &c, bool disabled) {
  if (!disabled)
    return c;
  const int g = qGray(c.rgb());
  return QColor(160 + g / 4, 160 + g / 4, 165 + g / 4);
}

// A film sheet: rounded frame with sprocket holes down both sides.
void PaintFilm(QPainter &p, const QRectF &r, const QColor &body, bool disabled) {
  // Pen and corner sizes are fractions of the width too, e.g. a 28-wide sheet gets a 1-pixel
  // outline and 2.8-pixel rounding.
  const QColor c = Grey(body, disabled);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, c.lighter(125));
  g.setColorAt(1, c);
  p.setPen(QPen(c.darker(140), r.width() / 28.0));
  p.setBrush(g);
  p.drawRoundedRect(r, r.width() * 0.1, r.width() * 0.1);
  // Holes are a tenth of the width: the left column starts half a hole in and the right one ends
  // half a hole from the right edge, so both sit at the same inset.
  const qreal hole = r.width() * 0.1;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 220));
  for (int i = 0; i < 4; ++i) {
    // Rows start at 12, 33, 54 and 75 per cent of the height; for the 0.6 by 0.8 sheet PaintGlyph
    // uses, a hole is 6.75 per cent of the height tall, so the last row ends near 82 per cent.
    const qreal y = r.top() + r.height() * (0.12 + i * 0.21);
    p.drawRect(QRectF(r.left() + hole * 0.5, y, hole, hole * 0.9));
    p.drawRect(QRectF(r.right() - hole * 1.5, y, hole, hole * 0.9));
  }
  // The translucent picture runs from 2.2 holes in to 2.2 holes from the right, leaving 0.7 of a
  // hole clear of each hole column, and covers 12 to 88 per cent of the height.
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawRect(QRectF(r.left() + hole * 2.2, r.top() + r.height() * 0.12, r.width() - hole * 4.4, r.height() * 0.76));
}

// A round badge with a sign (plus, minus, cross or play) in its centre.
enum class TSign { Plus, Minus, Cross, Play };
void PaintBadge(QPainter &p, const QRectF &r, const QColor &colour, TSign sign, bool disabled) {
  const QColor c = Grey(colour, disabled);
  // The gradient centre sits 15 per cent left and 20 per cent up from the middle, so the lighter
  // part of the badge is its upper left.
  QRadialGradient g(r.center() - QPointF(r.width() * 0.15, r.height() * 0.2), r.width() * 0.7);
  g.setColorAt(0, c.lighter(140));
  g.setColorAt(1, c);
  p.setPen(QPen(Qt::white, r.width() / 12.0));
  p.setBrush(g);
  p.drawEllipse(r);
  // Sign arms reach 24 per cent of the width each way from the centre with a pen 14 per cent wide
  // and round caps, e.g. a 20-wide badge gets 4.8-pixel arms drawn 2.8 pixels thick.
  const qreal s = r.width() * 0.24;
  const QPointF m = r.center();
  p.setPen(QPen(Qt::white, r.width() * 0.14, Qt::SolidLine, Qt::RoundCap));
  switch (sign) {
  case TSign::Plus:
    p.drawLine(QPointF(m.x() - s, m.y()), QPointF(m.x() + s, m.y()));
    p.drawLine(QPointF(m.x(), m.y() - s), QPointF(m.x(), m.y() + s));
    break;
  case TSign::Minus:
    p.drawLine(QPointF(m.x() - s, m.y()), QPointF(m.x() + s, m.y()));
    break;
  case TSign::Cross:
    p.drawLine(QPointF(m.x() - s, m.y() - s), QPointF(m.x() + s, m.y() + s));
    p.drawLine(QPointF(m.x() - s, m.y() + s), QPointF(m.x() + s, m.y() - s));
    break;
  case TSign::Play: {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The play sign is filled, not stroked: its back edge is 0.7 t left of centre and its point
    // 1.1 t right, so for a 20-wide badge (t 4.4) it spans about 3.1 left to 4.8 right of the
    // middle.
    const qreal t = r.width() * 0.22;
    QPolygonF tri;
    tri << QPointF(m.x() - t * 0.7, m.y() - t) << QPointF(m.x() + t * 1.1, m.y())
        << QPointF(m.x() - t * 0.7, m.y() + t);
    p.drawPolygon(tri);
    break;
  }
  }
}

void PaintGear(QPainter &p, const QRectF &r, bool disabled) {
  const QColor c = Grey(QColor(0x5B, 0x6E, 0x8C), disabled);
  const QPointF m = r.center();
  const qreal outer = r.width() * 0.48, inner = r.width() * 0.36, hole = r.width() * 0.15;
  QPainterPath path;
  // The outline has 32 points, four per tooth: in each group the second and third lie on the outer
  // radius and the others on the inner one. Each tooth therefore gets a flat top one thirty-second
  // of a turn wide and sloped sides.
  const int teeth = 8;
  for (int i = 0; i < teeth * 4; ++i) {
    const qreal a = (i / (teeth * 4.0)) * 2 * M_PI;
    const qreal rad = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
    const QPointF pt(m.x() + rad * qCos(a), m.y() + rad * qSin(a));
    if (i == 0)
      path.moveTo(pt);
    else
      path.lineTo(pt);
  }
  path.closeSubpath();
  // Under the odd-even rule the small circle inside the closed outline is left unfilled, which
  // makes the centre hole.
  path.addEllipse(m, hole, hole);
  path.setFillRule(Qt::OddEvenFill);
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, c.lighter(150));
  g.setColorAt(1, c);
  p.setPen(QPen(c.darker(130), r.width() / 32.0));
  p.setBrush(g);
  p.drawPath(path);
}

void PaintPencil(QPainter &p, const QRectF &r, bool disabled) {
  p.save();
  // The pencil is drawn along the x axis around the origin after moving the origin to the centre
  // and turning the axes 45 degrees back. Its point, at plus half the length, therefore ends up
  // toward the upper right; restore undoes both steps.
  p.translate(r.center());
  p.rotate(-45);
  const qreal len = r.width() * 0.9, w = r.width() * 0.2;
  // The body covers the first 72 per cent of the length (0.9 of the width). The end block sits
  // left of it, the wood tip fills the rest up to the point, and the lead is the last 0.45 w of
  // that tip.
  const QRectF body(-len / 2, -w / 2, len * 0.72, w);
  p.setPen(QPen(Grey(QColor(0x8A, 0x5A, 0x10), disabled), r.width() / 32.0));
  p.setBrush(Grey(QColor(0xF2, 0xB1, 0x34), disabled));
  p.drawRect(body);
  p.setBrush(Grey(QColor(0xE8, 0x7A, 0x8A), disabled));
  p.drawRect(QRectF(-len / 2 - w * 0.6, -w / 2, w * 0.6, w));
  QPolygonF tip;
  tip << QPointF(body.right(), -w / 2) << QPointF(len / 2, 0) << QPointF(body.right(), w / 2);
  p.setBrush(Grey(QColor(0xF5, 0xDE, 0xB3), disabled));
  p.drawPolygon(tip);
  p.setBrush(Grey(QColor(0x30, 0x30, 0x30), disabled));
  QPolygonF lead;
  lead << QPointF(len / 2 - w * 0.45, -w * 0.17) << QPointF(len / 2, 0) << QPointF(len / 2 - w * 0.45, w * 0.17);
  p.drawPolygon(lead);
  p.restore();
}

void PaintList(QPainter &p, const QRectF &r, bool disabled) {
  p.setPen(QPen(Grey(QColor(0x6D, 0x82, 0xA3), disabled), r.width() / 28.0));
  p.setBrush(Grey(Qt::white, disabled));
  p.drawRoundedRect(r, r.width() * 0.08, r.width() * 0.08);
  p.setPen(QPen(Grey(QColor(0x76, 0x98, 0xCA), disabled), r.height() * 0.09, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 4; ++i) {
    const qreal y = r.top() + r.height() * (0.22 + i * 0.19);
    p.drawLine(QPointF(r.left() + r.width() * 0.2, y), QPointF(r.right() - r.width() * 0.2, y));
  }
}

void PaintNote(QPainter &p, const QRectF &r, const QColor &c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Every coordinate comes from the width alone, so the note keeps its shape only in a square such
  // as the one PaintGlyph passes.
  const qreal w = r.width();
  p.drawEllipse(QRectF(r.left() + w * 0.1, r.top() + w * 0.62, w * 0.34, w * 0.28));
  p.drawEllipse(QRectF(r.left() + w * 0.56, r.top() + w * 0.52, w * 0.34, w * 0.28));
  p.setPen(QPen(c, w * 0.1));
  p.drawLine(QPointF(r.left() + w * 0.4, r.top() + w * 0.76), QPointF(r.left() + w * 0.4, r.top() + w * 0.14));
  p.drawLine(QPointF(r.left() + w * 0.86, r.top() + w * 0.66), QPointF(r.left() + w * 0.86, r.top() + w * 0.06));
  p.drawLine(QPointF(r.left() + w * 0.4, r.top() + w * 0.14), QPointF(r.left() + w * 0.86, r.top() + w * 0.06));
}

void PaintFolder(QPainter &p, const QRectF &r, const QColor &c) {
  const qreal w = r.width(), h = r.height();
  QPainterPath path;
  // The outline starts at the top of the tab and steps down from 25 to 35 per cent of the height
  // between 38 and 46 per cent of the width. It then runs round the body, which stops 12 per cent
  // above the bottom.
  path.moveTo(r.left() + w * 0.05, r.top() + h * 0.25);
  path.lineTo(r.left() + w * 0.38, r.top() + h * 0.25);
  path.lineTo(r.left() + w * 0.46, r.top() + h * 0.35);
  path.lineTo(r.right() - w * 0.05, r.top() + h * 0.35);
  path.lineTo(r.right() - w * 0.05, r.bottom() - h * 0.12);
  path.lineTo(r.left() + w * 0.05, r.bottom() - h * 0.12);
  path.closeSubpath();
  p.setPen(QPen(c.darker(150), w / 16.0));
  p.setBrush(c);
  p.drawPath(path);
}

void PaintAppIcon(QPainter &p, const QRectF &r) {
  const qreal w = r.width();
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(0x3B, 0x74, 0xC0));
  g.setColorAt(1, QColor(0x1C, 0x3A, 0x63));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(r.adjusted(w * 0.03, w * 0.03, -w * 0.03, -w * 0.03), w * 0.2, w * 0.2);
  // A dark film frame with a sky picture, and the play badge leaving it.
  const QRectF film(r.left() + w * 0.16, r.top() + w * 0.18, w * 0.46, w * 0.62);
  p.setPen(QPen(QColor(0x0E, 0x1A, 0x2C), w / 64.0));
  p.setBrush(QColor(0x26, 0x33, 0x45));
  p.drawRoundedRect(film, w * 0.04, w * 0.04);
  // Five rows of holes here, from 7 to 83 per cent of the film's height in 19 per cent steps, each
  // hole 11 per cent of the film width.
  const qreal hole = film.width() * 0.11;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF4, 0xF7, 0xFC));
  for (int i = 0; i < 5; ++i) {
    const qreal y = film.top() + film.height() * (0.07 + i * 0.19);
    p.drawRoundedRect(QRectF(film.left() + hole * 0.45, y, hole, hole * 0.85), hole * 0.2, hole * 0.2);
    p.drawRoundedRect(QRectF(film.right() - hole * 1.45, y, hole, hole * 0.85), hole * 0.2, hole * 0.2);
  }
  const QRectF picture(film.left() + hole * 2, film.top() + film.height() * 0.08, film.width() - hole * 4,
                       film.height() * 0.84);
  QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
  sky.setColorAt(0, QColor(0x8F, 0xC3, 0xF7));
  // Stops at 0.62 and 0.63 give a sharp horizon at 62 per cent of the picture height instead of a
  // blend between the two pairs of colours.
  sky.setColorAt(0.62, QColor(0xD8, 0xEA, 0xFB));
  sky.setColorAt(0.63, QColor(0x5F, 0xA8, 0x5A));
  sky.setColorAt(1, QColor(0x3E, 0x82, 0x3C));
  p.setBrush(sky);
  p.drawRect(picture);
  // The badge covers 46 to 88 per cent across, so it overlaps the film, which ends at 62 per cent;
  // being drawn last it lies on top.
  const QRectF badge(r.left() + w * 0.46, r.top() + w * 0.4, w * 0.42, w * 0.42);
  PaintBadge(p, badge, Go, TSign::Play, false);
}

} // namespace

void PaintGlyph(QPainter &p, TGlyph glyph, const QRectF &rect, bool disabled) {
  // The state is restored at the end, so the caller's pen, brush, opacity and antialiasing setting
  // survive any glyph.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = rect.width(), h = rect.height();
  // Square area centred in rect.
  const qreal side = std::min(w, h);
  const QRectF sq(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  // For a 40 by 24 rect the side is 24 and the square spans x 8 to 32. The film is then 14.4 by
  // 19.2 from (10.9, 1.9), and the badge is 12 square from (19.5, 11), overlapping the film's
  // lower right.
  const QRectF film(sq.left() + side * 0.12, sq.top() + side * 0.08, side * 0.6, side * 0.8);
  const QRectF badge(sq.left() + side * 0.48, sq.top() + side * 0.46, side * 0.5, side * 0.5);
  switch (glyph) {
  case TGlyph::Add:
    PaintFilm(p, film, QColor(0x4A, 0x7D, 0xC4), disabled);
    PaintBadge(p, badge, Go, TSign::Plus, disabled);
    break;
  case TGlyph::Remove:
    PaintFilm(p, film, QColor(0x4A, 0x7D, 0xC4), disabled);
    PaintBadge(p, badge, Stop, TSign::Minus, disabled);
    break;
  case TGlyph::Clear:
    PaintList(p, film, disabled);
    PaintBadge(p, badge, Stop, TSign::Cross, disabled);
    break;
  case TGlyph::Settings:
    PaintGear(p, sq.adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06), disabled);
    break;
  case TGlyph::Edit:
    PaintFilm(p, film, QColor(0x4A, 0x7D, 0xC4), disabled);
    PaintPencil(p, badge.adjusted(-side * 0.06, -side * 0.06, side * 0.02, side * 0.02), disabled);
    break;
  case TGlyph::Start:
    PaintBadge(p, sq.adjusted(side * 0.08, side * 0.08, -side * 0.08, -side * 0.08), Go, TSign::Play, disabled);
    break;
  case TGlyph::Minimise:
    p.setPen(QPen(Grey(Qt::white, disabled), side * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(sq.left() + side * 0.3, sq.top() + side * 0.68),
               QPointF(sq.right() - side * 0.3, sq.top() + side * 0.68));
    break;
  case TGlyph::Close:
    p.setPen(QPen(Grey(Qt::white, disabled), side * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(sq.left() + side * 0.32, sq.top() + side * 0.32),
               QPointF(sq.right() - side * 0.32, sq.bottom() - side * 0.32));
    p.drawLine(QPointF(sq.left() + side * 0.32, sq.bottom() - side * 0.32),
               QPointF(sq.right() - side * 0.32, sq.top() + side * 0.32));
    break;
  case TGlyph::PickerArrow: {
    // The picker opens upwards: the arrow points up.
    p.setPen(Qt::NoPen);
    // This arrow is sized from the whole rect rather than the square: 60 per cent of its width
    // wide and 32 per cent of its height tall, so it stretches with the rect.
    p.setBrush(Grey(Accent, disabled));
    QPolygonF tri;
    tri << QPointF(rect.center().x() - w * 0.3, rect.center().y() + h * 0.15)
        << QPointF(rect.center().x() + w * 0.3, rect.center().y() + h * 0.15)
        << QPointF(rect.center().x(), rect.center().y() - h * 0.17);
    p.drawPolygon(tri);
    break;
  }
  case TGlyph::Collapsed:
  case TGlyph::Expanded: {
    // The box is 70 per cent of the side. Its stroke is a tenth of the side but never under 1
    // pixel, so a 9-pixel side still draws 1-pixel lines. Both states draw the minus; Collapsed
    // adds the upright to make a plus.
    const QRectF box = sq.adjusted(side * 0.15, side * 0.15, -side * 0.15, -side * 0.15);
    p.setPen(QPen(QColor(0x7A, 0x8C, 0xA8), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QPen(Accent, std::max<qreal>(1.0, side / 10.0)));
    const QPointF m = box.center();
    const qreal s = box.width() * 0.28;
    p.drawLine(QPointF(m.x() - s, m.y()), QPointF(m.x() + s, m.y()));
    if (glyph == TGlyph::Collapsed)
      p.drawLine(QPointF(m.x(), m.y() - s), QPointF(m.x(), m.y() + s));
    break;
  }
  case TGlyph::CategoryFlash:
    // Category films are the square narrowed by 12 per cent on each side at full height; the two
    // kinds differ only in body colour.
    PaintFilm(p, sq.adjusted(side * 0.12, 0, -side * 0.12, 0), QColor(0xE0, 0x6C, 0x2A), disabled);
    break;
  case TGlyph::CategoryVideo:
    PaintFilm(p, sq.adjusted(side * 0.12, 0, -side * 0.12, 0), QColor(0x4A, 0x7D, 0xC4), disabled);
    break;
  case TGlyph::CategoryAudio:
    PaintNote(p, sq, Grey(Go, disabled));
    break;
  case TGlyph::Folder:
    PaintFolder(p, sq, QColor(0xF0, 0xC4, 0x50));
    break;
  case TGlyph::Drive: {
    const QRectF body(sq.left() + side * 0.08, sq.top() + side * 0.3, side * 0.84, side * 0.42);
    p.setPen(QPen(QColor(0x55, 0x60, 0x70), side / 16.0));
    p.setBrush(QColor(0xC8, 0xD0, 0xDC));
    p.drawRoundedRect(body, side * 0.08, side * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(Go);
    p.drawEllipse(QRectF(body.right() - side * 0.22, body.center().y() - side * 0.06, side * 0.12, side * 0.12));
    break;
  }
  case TGlyph::Home: {
    QPolygonF house;
    // Seven corners: the roof peak 10 per cent down, eaves reaching to 6 per cent from the sides
    // at half height, and walls inset 20 per cent running down to 10 per cent above the bottom.
    house << QPointF(sq.left() + side * 0.5, sq.top() + side * 0.1)
          << QPointF(sq.right() - side * 0.06, sq.top() + side * 0.5)
          << QPointF(sq.right() - side * 0.2, sq.top() + side * 0.5)
          << QPointF(sq.right() - side * 0.2, sq.bottom() - side * 0.1)
          << QPointF(sq.left() + side * 0.2, sq.bottom() - side * 0.1)
          << QPointF(sq.left() + side * 0.2, sq.top() + side * 0.5)
          << QPointF(sq.left() + side * 0.06, sq.top() + side * 0.5);
    p.setPen(QPen(Accent, side / 14.0));
    p.setBrush(QColor(0xDD, 0xE7, 0xF5));
    p.drawPolygon(house);
    break;
  }
  case TGlyph::AppIcon:
    PaintAppIcon(p, sq);
    break;
  }
  p.restore();
}

void PaintMainBackground(QPainter &p, const QRectF &r) {
  p.save();
  // Body.
  p.fillRect(r, Body);
  // Title band (0..31), menu band (31..62), tool bar band (62..124).
  QLinearGradient title(0, r.top(), 0, r.top() + 31);
  title.setColorAt(0, TitleTop);
  title.setColorAt(1, TitleBottom);
  // The bands use fixed pixel offsets from r's top, whatever r's height.
  p.fillRect(QRectF(r.left(), r.top(), r.width(), 31), title);
  p.fillRect(QRectF(r.left(), r.top() + 31, r.width(), 31), Band);
  QLinearGradient tools(0, r.top() + 62, 0, r.top() + 124);
  tools.setColorAt(0, QColor(0xFA, 0xFB, 0xFE));
  tools.setColorAt(1, QColor(0xE4, 0xEA, 0xF4));
  p.fillRect(QRectF(r.left(), r.top() + 62, r.width(), 62), tools);
  p.setPen(QPen(BandLine, 1));
  // Half-pixel positions put each 1-pixel separator on a single pixel row instead of across two.
  p.drawLine(QPointF(r.left(), r.top() + 62.5), QPointF(r.right(), r.top() + 62.5));
  p.drawLine(QPointF(r.left(), r.top() + 123.5), QPointF(r.right(), r.top() + 123.5));
  // Bottom band (468..) behind the format and folder lines.
  QLinearGradient bottom(0, r.top() + 468, 0, r.bottom());
  bottom.setColorAt(0, QColor(0xE8, 0xEE, 0xF7));
  bottom.setColorAt(1, QColor(0xD2, 0xDC, 0xEB));
  // This band's height is r's height minus 468, so it shows only when r is taller than 468.
  p.fillRect(QRectF(r.left(), r.top() + 468, r.width(), r.height() - 468), bottom);
  p.drawLine(QPointF(r.left(), r.top() + 467.5), QPointF(r.right(), r.top() + 467.5));
  // Outer border.
  p.setPen(QPen(Accent, 1));
  p.setBrush(Qt::NoBrush);
  // The rect is inset by half a pixel so the 1-pixel border lies on r's outermost pixels rather
  // than straddling its edge.
  p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  p.restore();
}

void PaintPanelFrame(QPainter &p, const QRectF &r) {
  p.save();
  p.setPen(QPen(QColor(0xA9, 0xBB, 0xD6), 1));
  p.setBrush(Qt::NoBrush);
  // The frame is drawn 3.5 pixels outside r, so it rings the panel with a small gap; the painter
  // must be able to reach that far outside r.
  p.drawRoundedRect(r.adjusted(-3.5, -3.5, 3.5, 3.5), 4, 4);
  p.restore();
}

void PaintEmptyListPicture(QPainter &p, const QRectF &r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, QColor(0xEE, 0xF2, 0xFA));
  p.fillRect(r, g);
  // The icon is 32 per cent of the shorter side, centred across and 20 per cent down from the top.
  // At 0.35 opacity the add glyph shows faintly above the text.
  const qreal side = std::min(r.width(), r.height()) * 0.32;
  const QRectF icon(r.center().x() - side / 2, r.top() + r.height() * 0.2, side, side);
  p.setOpacity(0.35);
  PaintGlyph(p, TGlyph::Add, icon);
  p.setOpacity(1);
  QFont f = p.font();
  f.setPixelSize(13);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0x5A, 0x6E, 0x8E));
  const QRectF text(r.left() + 10, icon.bottom() + 12, r.width() - 20, 22);
  p.drawText(text, Qt::AlignCenter, QStringLiteral("No files yet"));
  f.setBold(false);
  f.setPixelSize(11);
  p.setFont(f);
  p.drawText(text.translated(0, 22).adjusted(0, 0, 0, 18), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("Press Add, or drop video and audio files or folders here."));
  p.restore();
}

QPixmap BuiltInSplashPicture(qreal dpr) {
  const QSize size(480, 270);
  // The pixmap holds size times dpr device pixels and is marked with that ratio, so drawing uses
  // 480 by 270 logical coordinates; dpr 2 gives a 960 by 540 image. The gradient then covers every
  // pixel, so no fill is needed first.
  QPixmap pm(size * dpr);
  pm.setDevicePixelRatio(dpr);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor(0x2C, 0x58, 0x91));
  g.setColorAt(1, QColor(0x12, 0x26, 0x44));
  p.fillRect(r, g);
  // Faint film strip across the picture.
  p.setOpacity(0.12);
  // Six faint video glyphs, 60 wide, are placed 40 apart from x 250 and alternate between y 150
  // and 160, so they overlap. The last, at 450, runs past the 480 edge and is clipped.
  for (int i = 0; i < 6; ++i)
    PaintGlyph(p, TGlyph::CategoryVideo, QRectF(250 + i * 40, 150 + (i % 2) * 10, 60, 60));
  p.setOpacity(1);
  PaintGlyph(p, TGlyph::AppIcon, QRectF(36, 64, 112, 112));
  QFont f = p.font();
  f.setPixelSize(28);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(168, 70, 300, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vantic"));
  f.setPixelSize(20);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRectF(168, 108, 300, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Video Converter"));
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(QColor(0xC8, 0xD8, 0xEE));
  p.drawText(QRectF(168, 142, 300, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("Convert, trim, crop and watermark\nyour video and audio files."));
  p.setPen(QColor(0xFF, 0xFF, 0xFF, 60));
  p.drawLine(QPointF(24, 228.5), QPointF(456, 228.5));
  p.setPen(QColor(0xC8, 0xD8, 0xEE));
  p.drawText(QRectF(24, 234, 432, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Starting…"));
  return pm;
}

QIcon AppIcon() {
  QIcon icon;
  // Each size is painted directly rather than scaled from one picture. Each pixmap starts
  // transparent because a new QPixmap's contents are undefined, and end() finishes painting before
  // the pixmap is added.
  for (int s : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    PaintGlyph(p, TGlyph::AppIcon, QRectF(0, 0, s, s));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QString SkinFile(const QString &name) {
  const QString folder = QCoreApplication::applicationDirPath();
  // The first candidate that is a regular file wins: first beside the executable, then a share
  // folder one level above it. The absolute path is returned, or an empty string when neither
  // exists.
  for (const QString &candidate :
       {folder + QStringLiteral("/skin/") + name, folder + QStringLiteral("/../share/vantic/skin/") + name}) {
    const QFileInfo info(candidate);
    if (info.isFile())
      return info.absoluteFilePath();
  }
  return {};
}

// Buttons whose flat property is true match the [flat="true"] rules: they lose the gradient and
// border until hovered, pressed or focused.
QString StyleSheet() {
  // One sheet for every window: light blue-grey surfaces, the list colours
  // for selections, and flat buttons with a soft gradient.
  return QStringLiteral(R"(
QDialog { background: #E8EEF7; }
QPushButton {
  color: #1B2B44; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #DCE5F2);
  border: 1px solid #8FA6C8; border-radius: 3px; padding: 2px 6px;
}
QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #C9DAF2); border-color: #7AA0DA; }
QPushButton:pressed { background: #B9CCEC; }
QPushButton:focus { border-color: #244B7B; }
QPushButton:disabled { color: #98A2B0; border-color: #C2CCDA; background: #EEF1F5; }
QPushButton[flat="true"] { background: transparent; border: 1px solid transparent; padding: 2px 1px; }
QPushButton[flat="true"]:hover { background: #DCE7F7; border-color: #98B5E2; }
QPushButton[flat="true"]:pressed, QPushButton[flat="true"]:focus { background: #C9DAF2; border-color: #7AA0DA; }
QLineEdit { background: #F6F7F8; border: 1px solid #98B5E2; border-radius: 2px; padding: 0px 3px; color: #1B2B44; }
QLineEdit:focus { border-color: #244B7B; }
QMenu { background: #FFFFFF; border: 1px solid #7AA0DA; padding: 2px; }
QMenu::item { padding: 3px 22px 3px 18px; color: #1B2B44; }
QMenu::item:selected { background: #B9CCEC; border: 1px solid #7AA0DA; }
QMenu::item:disabled { color: #A0A8B4; }
QMenu::separator { height: 1px; background: #C8D4E6; margin: 3px 6px; }
QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #E2E8F2);
  border: 0; border-right: 1px solid #C3CFE2; border-bottom: 1px solid #98B5E2; padding: 1px 2px; color: #1B2B44; font-size: 10px; }
QTreeView, QListView { background: #FFFFFF; border: 1px solid #98B5E2; }
QTreeView::item:selected, QListView::item:selected { background: #B9CCEC; color: #10182A; }
QTreeView::item:hover, QListView::item:hover { background: #E5ECF8; }
QScrollBar:vertical { background: #EEF2F9; width: 14px; margin: 0; }
QScrollBar:horizontal { background: #EEF2F9; height: 14px; margin: 0; }
QScrollBar::handle { background: #B9CCEC; border: 1px solid #7AA0DA; border-radius: 3px; min-height: 20px; min-width: 20px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QToolTip { background: #FFFFE8; color: #1B2B44; border: 1px solid #8FA6C8; }
)");
}

void Apply(QApplication &app) {
  // The 11-pixel font is set by pixel size, so text keeps that pixel height whatever the screen's
  // point scaling. The window icon becomes the default for windows that set none.
  QFont f = app.font();
  f.setPixelSize(11);
  app.setFont(f);
  app.setStyleSheet(StyleSheet());
  app.setWindowIcon(AppIcon());
}

} // namespace skin
