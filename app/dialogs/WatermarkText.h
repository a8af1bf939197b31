#pragma once
// Text watermarks are measured and drawn by a text renderer that the program
// installs: the window program and the tests link the Qt one
// (WatermarkTextQt.h); vantic-cli loads it as a module only for runs that
// draw text, so that other runs start without Qt. Without a renderer, text
// measures as empty and is not drawn.
//
// Threads: install before the first conversion starts; the functions of a
// renderer may then be called from any thread (one at a time per frame).

#include "FilesRecord.h"
#include "core/Bitmap24.h"

#include <string>

// Size of text on one line in the watermark font: the natural size of a
// text watermark's box. It covers the line (advance and line height) and
// every pixel the glyphs ink beyond it, so no glyph is cut at the box.
struct TTextExtent {
  int Width = 0;
  int Height = 0;
};

struct TWatermarkTextRenderer {
  // True when text can be drawn now (Qt needs a QGuiApplication).
  bool (*Ready)();
  TTextExtent (*Measure)(const TWmFont &font, const std::string &text);
  // See DrawTextWatermark.
  void (*Draw)(TBitmap24 &frame, const TWmRec &wm);
};

// The renderer stays installed until replaced; nullptr removes it.
void InstallWatermarkTextRenderer(const TWatermarkTextRenderer *renderer);
const TWatermarkTextRenderer *WatermarkTextRenderer();

// Through the installed renderer; {0, 0} without one.
TTextExtent MeasureWatermarkText(const TWmFont &font, const std::string &text);

// The name of vantic-cli's text module and its entry point: a C function
// that makes sure a QGuiApplication exists (on the offscreen platform when
// there is no display) and returns the renderer.
inline constexpr const char *kWatermarkTextModule = "vantic-text.so";
inline constexpr const char *kWatermarkTextEntry = "vantic_watermark_text_start";
using TWatermarkTextStart = const TWatermarkTextRenderer *(*)();
