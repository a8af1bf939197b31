/*
 * Keeps the installed renderer in an atomic pointer, so installing and reading need no lock;
 * MeasureWatermarkText reads it once, so it never sees it change mid-call.
 */
#include "WatermarkText.h"

#include <atomic>

namespace {
std::atomic<const TWatermarkTextRenderer *> gRenderer{nullptr};
} // namespace

void InstallWatermarkTextRenderer(const TWatermarkTextRenderer *renderer) {
  gRenderer = renderer;
}

const TWatermarkTextRenderer *WatermarkTextRenderer() {
  return gRenderer;
}

TTextExtent MeasureWatermarkText(const TWmFont &font, const std::string &text) {
  const TWatermarkTextRenderer *renderer = gRenderer;
  return renderer ? renderer->Measure(font, text) : TTextExtent{};
}
