/*
 * Paints a skin-glyph button in one of five looks and gives each look its own size hint. The
 * constructor uses the command name as the text, the accessible name and the tool tip. enterEvent
 * and leaveEvent only schedule a repaint, so the hover state that paintEvent draws follows the
 * pointer. paintEvent works out hover and down (both only while enabled) and focus, then branches
 * on FLook.
 */
#include "ImageButton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

TImageButton::TImageButton(skin::TGlyph glyph, const QString &name, TLook look, QWidget *parent)
    : QAbstractButton(parent), FGlyph(glyph), FLook(look) {
  setText(name);
  setAccessibleName(name);
  setToolTip(name);
  // Title-bar looks take focus only by Tab, so clicking them leaves keyboard focus where it was;
  // every other look also takes focus on click.
  setFocusPolicy(look == TLook::Title || look == TLook::TitleClose ? Qt::TabFocus : Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

QSize TImageButton::sizeHint() const {
  switch (FLook) {
  case TLook::Tool:
    return {96, 53};
  case TLook::Big:
    return {129, 61};
  case TLook::Small:
    return {16, 18};
  // Title and TitleClose land here, at 24 by 24.
  default:
    return {24, 24};
  }
}

void TImageButton::enterEvent(QEnterEvent *event) {
  update();
  QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent *event) {
  update();
  QAbstractButton::leaveEvent(event);
}

void TImageButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel pen on pixel centres, so antialiased edges stay crisp.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool enabled = isEnabled();
  const bool hover = enabled && underMouse();
  const bool down = enabled && isDown();
  const bool focus = hasFocus();

  switch (FLook) {
  case TLook::Tool: {
    // The Tool background appears only when hovered, pressed or focused; otherwise only the
    // picture and caption are drawn.
    if (hover || down || focus) {
      QLinearGradient g(r.topLeft(), r.bottomLeft());
      g.setColorAt(0, down ? skin::RowSelectedFocused : QColor(0xF4, 0xF8, 0xFF));
      g.setColorAt(1, down ? skin::RowSelectedFocused : skin::RowSelected);
      p.setBrush(g);
      p.setPen(QPen(hover || down ? skin::FrameFocused : skin::Frame, 1));
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
    }
    // The 30 by 30 icon is centred across the button and starts 4 px from the top, dropping 1 px
    // while pressed; the caption sits at top + 35, 15 px high, inside the 53 px hint.
    const QRectF icon(r.center().x() - 15, r.top() + 4 + (down ? 1 : 0), 30, 30);
    skin::PaintGlyph(p, FGlyph, icon, !enabled);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(enabled ? QColor(0x1B, 0x2B, 0x44) : QColor(0x98, 0xA2, 0xB0));
    p.drawText(QRectF(r.left(), r.top() + 35, r.width(), 15), Qt::AlignHCenter | Qt::AlignVCenter, text());
    break;
  }
  case TLook::Title:
  case TLook::TitleClose: {
    if (hover || down || focus) {
      // The red stop fill needs the pointer or a press on TitleClose; focus alone gets the
      // translucent white of the other title buttons.
      const QColor fill = FLook == TLook::TitleClose && (hover || down) ? skin::Stop : QColor(255, 255, 255, 60);
      p.setPen(Qt::NoPen);
      p.setBrush(down ? fill.darker(120) : fill);
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    }
    skin::PaintGlyph(p, FGlyph, r, !enabled);
    break;
  }
  case TLook::Big: {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    const QColor base = enabled ? skin::Go : QColor(0xA8, 0xB4, 0xAC);
    // Big always draws its gradient; when disabled it uses a grey-green base instead of the skin's
    // go colour.
    g.setColorAt(0, (hover ? base.lighter(135) : base.lighter(120)));
    g.setColorAt(1, down ? base.darker(120) : base.darker(105));
    p.setBrush(g);
    p.setPen(QPen(base.darker(140), 1));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
    if (focus) {
      p.setPen(QPen(QColor(255, 255, 255, 200), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 7, 7);
    }
    // A white disc with the play sign, and the caption beside it.
    const qreal d = r.height() * 0.56;
    // The disc is 56% of the height: with the 61 px hint it is about 34 px across, 16 px from the
    // left, and vertically centred.
    const QRectF disc(r.left() + 16, r.center().y() - d / 2 + (down ? 1 : 0), d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, enabled ? 235 : 170));
    p.drawEllipse(disc);
    QPolygonF tri;
    const QPointF m = disc.center();
    const qreal t = d * 0.22;
    tri << QPointF(m.x() - t * 0.7, m.y() - t) << QPointF(m.x() + t * 1.1, m.y())
        << QPointF(m.x() - t * 0.7, m.y() + t);
    p.setBrush(base.darker(110));
    p.drawPolygon(tri);
    QFont f = font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(disc.right() + 8, r.top(), r.right() - disc.right() - 12, r.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
    break;
  }
  case TLook::Small:
    // Small draws no focus mark, only a hover or pressed fill behind the picture.
    if (hover || down) {
      p.setPen(Qt::NoPen);
      p.setBrush(down ? skin::RowSelectedFocused : skin::RowSelected);
      p.drawRect(r);
    }
    skin::PaintGlyph(p, FGlyph, r, !enabled);
    break;
  }
}
