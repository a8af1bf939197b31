/*
 * Reads and writes uncompressed BMP pictures as 24-bit blue-green-red TBitmap24. DecodeBmp checks
 * the file header and the 12-byte or 40-byte-and-longer info header, and reads an optional palette
 * or colour masks. It then turns 1-, 4-, 8-, 24- or 32-bit rows, stored bottom-up or top-down,
 * into the bitmap's top-down rows. LoadBmpFile limits the file size and reads the whole file into
 * memory before decoding it. EncodeBmp24 and SaveBmpFile write a 40-byte-header, bottom-up, 24-bit
 * file.
 */
#include "BmpFile.h"

#include "core/Bitmap24.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12; // OS/2 1.x header: 16-bit sizes
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0, kBiBitFields = 3, kBiAlphaBitFields = 6;
// Largest file LoadBmpFile reads into memory: the biggest picture it accepts
// at 32 bits per pixel plus room for headers.
constexpr uint64_t kMaxFileSize = static_cast<uint64_t>(kMaxBmpPixels) * 4 + (1u << 20);

// All multi-byte fields are little-endian and are read byte by byte, so alignment and host byte
// order do not matter.
uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t *p) {
  return static_cast<int32_t>(U32(p));
}

void PutU16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct TFileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

// Returns false so that callers can write `return Fail(...)`; a null error pointer means the
// reason is dropped.
bool Fail(std::string *error, const char *why) {
  if (error)
    *error = why;
  return false;
}

// One colour channel described by a bit mask of a 32-bit pixel.
struct TChannel {
  // Each channel is reduced to 8 bits. Channels of up to 8 bits use a table stretched to 0..255;
  // wider ones keep their top 8 bits. A zero mask always yields 0.
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;                 // largest value after masking and shifting
  std::array<uint8_t, 256> Scale{}; // for channels of at most 8 bits

  // False for a mask whose bits are not contiguous.
  bool Set(uint32_t mask) {
    Mask = mask;
    if (mask == 0)
      return true;
    Shift = std::countr_zero(mask);
    Max = mask >> Shift;
    // A contiguous mask shifted down is all ones, so Max & (Max + 1) is zero. For example, 0x0F0
    // gives Max 0xF, and 0xF & 0x10 is 0; 0x5 gives 5 & 6 = 4 and is rejected.
    if ((Max & (Max + 1)) != 0)
      return false;
    if (Max <= 255)
      for (uint32_t v = 0; v <= Max; ++v)
        Scale[v] = static_cast<uint8_t>((v * 255 + Max / 2) / Max);
    return true;
  }
  uint8_t Get(uint32_t pixel) const {
    if (Mask == 0)
      return 0;
    const uint32_t v = (pixel & Mask) >> Shift;
    if (Max <= 255)
      return Scale[v];
    // For a 10-bit channel Max is 1023 and bit_width is 10, so the value is shifted right by 2.
    return static_cast<uint8_t>(v >> (std::bit_width(Max) - 8)); // wider than 8 bits: keep the top 8
  }
};

} // namespace

// On failure, bitmap is left untouched and the reason goes to *error. The output is replaced only
// after every row has decoded.
bool DecodeBmp(const uint8_t *data, size_t size, TBitmap24 &bitmap, std::string *error) {
  if (!data || size < kFileHeaderSize + 4)
    return Fail(error, "file too short");
  if (data[0] != 'B' || data[1] != 'M')
    return Fail(error, "not a BMP file");
  const uint64_t pixelOffset = U32(data + 10);
  const uint64_t headerSize = U32(data + kFileHeaderSize);
  // Only the 12-byte core header and headers of at least 40 bytes are accepted; longer ones are
  // read by their first 40 bytes.
  if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize)
    return Fail(error, "unknown header");
  if (kFileHeaderSize + headerSize > size)
    return Fail(error, "truncated header");
  const uint8_t *h = data + kFileHeaderSize;

  int64_t width, height;
  unsigned bpp;
  uint32_t compression = kBiRgb, colorsUsed = 0;
  size_t paletteEntrySize = 4;
  uint64_t afterHeader = kFileHeaderSize + headerSize;
  // These defaults apply to 32-bit files without bit fields: blue in the low byte, then green,
  // then red.
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF}; // red, green, blue
  // Core headers hold unsigned 16-bit sizes, so they can only be bottom-up, and they always use
  // 3-byte palette entries with no compression.
  if (headerSize == kCoreHeaderSize) {
    width = U16(h + 4);
    height = U16(h + 6);
    bpp = U16(h + 10);
    paletteEntrySize = 3;
  } else {
    width = S32(h + 4);
    height = S32(h + 8);
    bpp = U16(h + 14);
    compression = U32(h + 16);
    colorsUsed = U32(h + 32);
    if (compression == kBiBitFields || compression == kBiAlphaBitFields) {
      // The masks follow a 40-byte header, or are part of a longer one.
      const uint64_t maskPos = kFileHeaderSize + kInfoHeaderSize;
      // After a 40-byte header, the 12 or 16 mask bytes come before the palette and pixels. Longer
      // headers hold them at the same position inside the header, so afterHeader stays put.
      if (headerSize == kInfoHeaderSize)
        afterHeader += compression == kBiAlphaBitFields ? 16 : 12;
      if (maskPos + 12 > size)
        return Fail(error, "truncated header");
      for (int i = 0; i < 3; ++i)
        masks[i] = U32(data + maskPos + 4 * i);
    }
  }

  const bool topDown = height < 0;
  if (topDown)
    height = -height; // a 64-bit value, so INT32_MIN is harmless
  if (width <= 0 || height <= 0)
    return Fail(error, "bad picture size");
  // Width and height are at most kMaxBmpSide each, so their 64-bit product cannot overflow before
  // it is compared.
  if (width > kMaxBmpSide || height > kMaxBmpSide || width * height > kMaxBmpPixels)
    return Fail(error, "picture too large");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return Fail(error, "unsupported bit depth");
  if (compression == kBiBitFields || compression == kBiAlphaBitFields) {
    if (bpp != 32)
      return Fail(error, "unsupported compression");
  } else if (compression != kBiRgb) {
    return Fail(error, "unsupported compression");
  }

  // Requiring the offset to be at least afterHeader keeps the palette gap below from going
  // negative. Requiring it to be at most size keeps size - pixelOffset from wrapping later.
  if (pixelOffset < afterHeader || pixelOffset > size)
    return Fail(error, "bad pixel data offset");

  // Palette: between the headers and the pixels. Entries the header counts
  // but the file has no room for stay black, as do indices past the count.
  std::array<uint8_t, 256 * 3> palette{}; // blue, green, red
  if (bpp <= 8) {
    const uint64_t maxColors = uint64_t{1} << bpp;
    uint64_t count = (colorsUsed == 0 || colorsUsed > maxColors) ? maxColors : colorsUsed;
    // For example, an 8-bit file with colorsUsed 0 and a 400-byte gap of 4-byte entries gets 100
    // entries; entries 100–255 stay black.
    count = std::min<uint64_t>(count, (pixelOffset - afterHeader) / paletteEntrySize);
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(&palette[3 * i], data + afterHeader + i * paletteEntrySize, 3);
  }

  TChannel channels[3]; // blue, green, red
  // masks[] is in red, green, blue order while the channels are blue, green, red, hence the
  // reversed indices.
  if (bpp == 32 && (!channels[0].Set(masks[2]) || !channels[1].Set(masks[1]) || !channels[2].Set(masks[0])))
    return Fail(error, "bad colour masks");

  // Pixel rows: each padded to 4 bytes; the last row may lack its padding.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  // For example, width 3 at 24 bits gives a stride of (72 + 31) / 32 × 4 = 12 bytes, of which
  // rowBytes = 9 are pixels. Only the last row is checked for its pixel bytes alone.
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bpp + 7) / 8;
  if (stride * static_cast<uint64_t>(height - 1) + rowBytes > size - pixelOffset)
    return Fail(error, "truncated pixel data");

  TBitmap24 out(static_cast<int>(width), static_cast<int>(height));
  for (int64_t y = 0; y < height; ++y) {
    // Bottom-up files store the picture's last row first, so output row y reads file row height −
    // 1 − y.
    const uint8_t *src = data + pixelOffset + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
    uint8_t *dst = out.ScanLine(static_cast<int>(y));
    switch (bpp) {
    case 24:
      std::memcpy(dst, src, static_cast<size_t>(width) * 3);
      break;
    case 32:
      for (int64_t x = 0; x < width; ++x, dst += 3) {
        const uint32_t px = U32(src + 4 * x);
        dst[0] = channels[0].Get(px);
        dst[1] = channels[1].Get(px);
        dst[2] = channels[2].Get(px);
      }
      break;
    default: { // 1, 4 or 8 bits per palette index, most significant bits first
      const unsigned perByte = 8 / bpp, mask = (1u << bpp) - 1;
      for (int64_t x = 0; x < width; ++x, dst += 3) {
        // Earlier pixels sit in the higher bits. At 4 bits, x = 3 reads byte 1 with shift 8 − 4 ×
        // 2 = 0, the low nibble; at 1 bit, x = 0 uses shift 7. An index past the palette's count
        // reads a zeroed, black entry.
        const unsigned shift = 8 - bpp * (1 + static_cast<unsigned>(x % perByte));
        const unsigned index = (src[x / perByte] >> shift) & mask;
        std::memcpy(dst, &palette[3 * index], 3);
      }
      break;
    }
    }
  }
  bitmap = out;
  return true;
}

bool LoadBmpFile(const std::filesystem::path &file, TBitmap24 &bitmap, std::string *error) {
  TFilePtr f(std::fopen(file.c_str(), "rb"));
  if (!f)
    return Fail(error, std::strerror(errno));
  if (std::fseek(f.get(), 0, SEEK_END) != 0)
    return Fail(error, "cannot seek");
  const long end = std::ftell(f.get());
  if (end < 0)
    return Fail(error, "cannot seek");
  // The size is checked before anything is allocated. An empty file still reaches DecodeBmp, which
  // rejects it as too short.
  if (static_cast<uint64_t>(end) > kMaxFileSize)
    return Fail(error, "picture too large");
  std::rewind(f.get());
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return Fail(error, "read error");
  return DecodeBmp(bytes.data(), bytes.size(), bitmap, error);
}

std::vector<uint8_t> EncodeBmp24(const TBitmap24 &bitmap) {
  const uint32_t w = static_cast<uint32_t>(bitmap.Width()), h = static_cast<uint32_t>(bitmap.Height());
  const uint32_t stride = static_cast<uint32_t>(TBitmap24::StrideFor(bitmap.Width()));
  const uint32_t imageSize = stride * h;
  const uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
  // The buffer starts zeroed, so the row padding and the unset header fields are 0.
  std::vector<uint8_t> out(offset + static_cast<size_t>(imageSize), 0);
  uint8_t *p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  PutU32(p + 2, offset + imageSize);
  PutU32(p + 10, offset);
  uint8_t *ih = p + kFileHeaderSize;
  PutU32(ih, kInfoHeaderSize);
  PutU32(ih + 4, w);
  PutU32(ih + 8, h);
  PutU16(ih + 12, 1);  // planes
  PutU16(ih + 14, 24); // bits per pixel
  PutU32(ih + 16, kBiRgb);
  PutU32(ih + 20, imageSize);
  PutU32(ih + 24, 2835); // 72 dots per inch
  PutU32(ih + 28, 2835);
  // The height is written as positive, so rows are stored bottom-up, with the bitmap's row y going
  // to file row h − 1 − y.
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(p + offset + static_cast<size_t>(h - 1 - y) * stride, bitmap.ScanLine(static_cast<int>(y)),
                static_cast<size_t>(w) * 3);
  return out;
}

bool SaveBmpFile(const std::filesystem::path &file, const TBitmap24 &bitmap, std::string *error) {
  const std::vector<uint8_t> bytes = EncodeBmp24(bitmap);
  TFilePtr f(std::fopen(file.c_str(), "wb"));
  if (!f)
    return Fail(error, std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return Fail(error, "write error");
  // The file is released from its deleter so that a failing fclose, which can report a late write
  // error, is returned as a failure instead of being ignored.
  if (std::fclose(f.release()) != 0)
    return Fail(error, "write error");
  return true;
}
