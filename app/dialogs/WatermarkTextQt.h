#pragma once
// The Qt text renderer for watermarks (see WatermarkText.h): QPainter on
// QImages, which Qt allows off the GUI thread once a QGuiApplication exists.
// Linked by the window program and the tests, and built as vantic-cli's text
// module.

#include "WatermarkText.h"

class QFont;
class QImage;

// The font a text watermark is measured and drawn with: the face, the size
// in points at 96 dots per inch (pixel size = points * 96 / 72, rounded),
// and the style set. The watermark dialog must measure with this font too.
QFont WatermarkQFont(const TWmFont &font);

// Draws a text watermark into frame: a picture of the text box (text width x
// text height) that is either filled with the background colour or a copy of
// the frame under the box, with WatermarkTextPicture laid over it (stretched
// to the box when the box is not the text's natural size, as the watermark
// dialog shows a resized box), blended onto the frame at (text x, text y)
// with the text opacity. Needs a QGuiApplication. The caller holds the
// frame's lock.
void DrawTextWatermark(TBitmap24 &frame, const TWmRec &wm);

// The text of a watermark at its natural size (MeasureWatermarkText; the
// box DrawTextWatermark draws at that size): the text in the watermark font
// and colour, its line at the top-left corner unless glyphs reach further
// left or up, on the background colour when backOpaque, else on
// transparency. The watermark dialog shows it as the text's layer, so that
// the layer covers the pixels the conversion draws. Needs a
// QGuiApplication; a null picture for an empty text.
QImage WatermarkTextPicture(const TWmFont &font, const std::string &text, bool backOpaque, TColorRef backColor);

// Measure, Draw and Ready (a QGuiApplication exists) of this renderer.
const TWatermarkTextRenderer &QtWatermarkTextRenderer();

// vantic-cli's module entry (kWatermarkTextEntry): makes a QGuiApplication
// when there is none and returns the renderer.
extern "C" const TWatermarkTextRenderer *vantic_watermark_text_start();
