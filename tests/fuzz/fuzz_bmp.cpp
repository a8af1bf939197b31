// Fuzzes the BMP reader. A picture it accepts must be within its limits and
// survive the writer and the reader again unchanged; a refusal must say why
// and leave the bitmap as it was.
#include "BmpFile.h"

#include "core/Bitmap24.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TBitmap24 bitmap(3, 2);
  std::memset(bitmap.Bits(), 0x5A, bitmap.ByteCount());
  std::string error;
  if (!DecodeBmp(data, size, bitmap, &error)) {
    Check(!error.empty());
    Check(bitmap.Width() == 3 && bitmap.Height() == 2);
    for (size_t i = 0; i < bitmap.ByteCount(); ++i)
      Check(bitmap.Bits()[i] == 0x5A);
    return 0;
  }
  Check(bitmap.Width() > 0 && bitmap.Height() > 0);
  Check(bitmap.Width() <= kMaxBmpSide && bitmap.Height() <= kMaxBmpSide);
  Check(int64_t{bitmap.Width()} * bitmap.Height() <= kMaxBmpPixels);

  const std::vector<uint8_t> encoded = EncodeBmp24(bitmap);
  TBitmap24 again;
  Check(DecodeBmp(encoded.data(), encoded.size(), again, &error));
  Check(again.Width() == bitmap.Width() && again.Height() == bitmap.Height());
  const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
  for (int y = 0; y < bitmap.Height(); ++y)
    Check(std::memcmp(again.ScanLine(y), bitmap.ScanLine(y), rowBytes) == 0);
  return 0;
}
