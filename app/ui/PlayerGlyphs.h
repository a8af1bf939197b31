#pragma once
// The pictures of the player buttons (previous, play, pause, stop, next,
// snapshot, sound and muted), drawn as vectors into a square so that they
// stay sharp at every scale. The preview panel and the crop and trim dialogs
// draw their buttons' faces in their own looks and the pictures through
// here, so that a command looks the same wherever it is.
//
// Threads: window thread.

class QColor;
class QPainter;
class QRectF;

enum class TPlayerGlyph { Previous, Play, Pause, Stop, Next, Snapshot, Sound, Muted };

// Fills glyph into the square box in ink. face is the colour the picture
// lies on (the snapshot's lens shows it); the muted cross is red on an
// enabled button and ink on a disabled one. Changes the painter's pen and
// brush.
void PaintPlayerGlyph(QPainter &p, TPlayerGlyph glyph, const QRectF &box, const QColor &ink, const QColor &face,
                      bool enabled);
