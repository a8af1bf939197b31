// The BMP reader and writer: hand-made files of each supported kind, files
// written by the ffmpeg program decoded by both, and malformed files.

#include "Bitmaps.h"
#include "BmpFile.h"
#include "TestSupport.h"
#include "core/Bitmap24.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>

namespace {

using vt::Pixel;
using vt::Px;

void Put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A BMP with a 40-byte header. extra goes between the header and the pixels
// (palette or masks); rows are given in file order, unpadded.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bpp, const std::vector<uint8_t> &extra,
                             const std::vector<std::vector<uint8_t>> &rows, uint32_t compression = 0,
                             uint32_t colorsUsed = 0) {
  const size_t offset = 54 + extra.size();
  std::vector<uint8_t> v(offset);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 10, static_cast<uint32_t>(offset));
  Put32(v, 14, 40);
  Put32(v, 18, static_cast<uint32_t>(width));
  Put32(v, 22, static_cast<uint32_t>(height));
  Put16(v, 26, 1);
  Put16(v, 28, bpp);
  Put32(v, 30, compression);
  Put32(v, 46, colorsUsed);
  std::copy(extra.begin(), extra.end(), v.begin() + 54);
  for (const auto &row : rows) {
    v.insert(v.end(), row.begin(), row.end());
    v.resize(v.size() + (4 - row.size() % 4) % 4, 0xEE); // padding
  }
  Put32(v, 2, static_cast<uint32_t>(v.size()));
  return v;
}

bool Decode(const std::vector<uint8_t> &file, TBitmap24 &out, std::string *error = nullptr) {
  return DecodeBmp(file.data(), file.size(), out, error);
}

} // namespace

TEST(BmpRead, TwentyFourBitBothRowOrders) {
  const std::vector<std::vector<uint8_t>> rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
  TBitmap24 b;
  ASSERT_TRUE(Decode(MakeBmp(3, 2, 24, {}, rows), b)); // bottom-up: the first file row is the bottom one
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(Pixel(b, 0, 1), (Px{1, 2, 3}));
  EXPECT_EQ(Pixel(b, 2, 0), (Px{17, 18, 19}));
  ASSERT_TRUE(Decode(MakeBmp(3, -2, 24, {}, rows), b)); // top-down
  EXPECT_EQ(Pixel(b, 0, 0), (Px{1, 2, 3}));
  EXPECT_EQ(Pixel(b, 2, 1), (Px{17, 18, 19}));
}

TEST(BmpRead, PaletteDepths) {
  // Palette entries are blue, green, red, reserved. Index 7 lies beyond the
  // three entries the header counts and reads as black.
  const std::vector<uint8_t> palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  TBitmap24 b;
  ASSERT_TRUE(Decode(MakeBmp(4, 1, 8, palette, {{2, 0, 1, 7}}, 0, 3), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{7, 8, 9}));
  EXPECT_EQ(Pixel(b, 1, 0), (Px{1, 2, 3}));
  EXPECT_EQ(Pixel(b, 2, 0), (Px{4, 5, 6}));
  EXPECT_EQ(Pixel(b, 3, 0), (Px{0, 0, 0}));

  // 4 bits: high nibble first.
  ASSERT_TRUE(Decode(MakeBmp(3, 1, 4, palette, {{0x21, 0x00}}, 0, 3), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{7, 8, 9}));
  EXPECT_EQ(Pixel(b, 1, 0), (Px{4, 5, 6}));
  EXPECT_EQ(Pixel(b, 2, 0), (Px{1, 2, 3}));

  // 1 bit: most significant bit first; nine pixels span two bytes.
  const std::vector<uint8_t> mono = {0, 0, 0, 0, 255, 255, 255, 0};
  ASSERT_TRUE(Decode(MakeBmp(9, 1, 1, mono, {{0xA0, 0x80}}), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{255, 255, 255}));
  EXPECT_EQ(Pixel(b, 1, 0), (Px{0, 0, 0}));
  EXPECT_EQ(Pixel(b, 2, 0), (Px{255, 255, 255}));
  EXPECT_EQ(Pixel(b, 7, 0), (Px{0, 0, 0}));
  EXPECT_EQ(Pixel(b, 8, 0), (Px{255, 255, 255}));
}

TEST(BmpRead, ThirtyTwoBit) {
  TBitmap24 b;
  // Plain: blue, green, red, alpha; the alpha is dropped.
  ASSERT_TRUE(Decode(MakeBmp(2, -1, 32, {}, {{10, 20, 30, 40, 50, 60, 70, 80}}), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{10, 20, 30}));
  EXPECT_EQ(Pixel(b, 1, 0), (Px{50, 60, 70}));
  // Bit fields after the header: red in the lowest byte, blue in the third.
  std::vector<uint8_t> masks(12);
  Put32(masks, 0, 0x000000FF); // red
  Put32(masks, 4, 0x0000FF00); // green
  Put32(masks, 8, 0x00FF0000); // blue
  ASSERT_TRUE(Decode(MakeBmp(1, 1, 32, masks, {{10, 20, 30, 255}}, 3), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{30, 20, 10}));
  // Narrow fields are scaled to full range: 5-6-5 in the low 16 bits.
  Put32(masks, 0, 0xF800);
  Put32(masks, 4, 0x07E0);
  Put32(masks, 8, 0x001F);
  ASSERT_TRUE(Decode(MakeBmp(1, 1, 32, masks, {{0x1F, 0xF8, 0, 0}}, 3), b)); // red 31, green 0, blue 31
  EXPECT_EQ(Pixel(b, 0, 0), (Px{255, 0, 255}));
  // Masks with holes are refused.
  Put32(masks, 0, 0x00FF00FF);
  EXPECT_FALSE(Decode(MakeBmp(1, 1, 32, masks, {{1, 2, 3, 4}}, 3), b));
}

TEST(BmpRead, CoreHeader) {
  // 12-byte header with 16-bit sizes.
  std::vector<uint8_t> v(26 + 4);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 10, 26);
  Put32(v, 14, 12);
  Put16(v, 18, 1);
  Put16(v, 20, 1);
  Put16(v, 22, 1);
  Put16(v, 24, 24);
  v[26] = 9;
  v[27] = 8;
  v[28] = 7;
  TBitmap24 b;
  ASSERT_TRUE(Decode(v, b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{9, 8, 7}));
}

TEST(BmpWrite, RoundTripAndHeader) {
  TBitmap24 src(5, 3); // 15 bytes a row: one byte of padding
  std::mt19937 rng(5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x)
      src.ScanLine(y)[x] = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> file = EncodeBmp24(src);
  ASSERT_EQ(file.size(), 54u + 16 * 3);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[10], 54);
  EXPECT_EQ(file[22], 3); // positive height: bottom-up
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(std::memcmp(file.data() + 54, src.ScanLine(2), 15), 0);
  TBitmap24 back;
  ASSERT_TRUE(Decode(file, back));
  ASSERT_EQ(back.Width(), 5);
  ASSERT_EQ(back.Height(), 3);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(back.ScanLine(y), src.ScanLine(y), 15), 0) << y;

  vt::TempDir dir;
  ASSERT_TRUE(SaveBmpFile(dir / "a.bmp", src));
  ASSERT_TRUE(LoadBmpFile(dir / "a.bmp", back));
  EXPECT_EQ(std::memcmp(back.ScanLine(1), src.ScanLine(1), 15), 0);
  std::string why;
  EXPECT_FALSE(LoadBmpFile(dir / "missing.bmp", back, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(SaveBmpFile(dir / "no" / "such" / "folder.bmp", src, &why));
}

// Files written by the ffmpeg program, decoded by us and by ffmpeg.
TEST(BmpRead, AgreesWithFfmpeg) {
  if (!vt::HaveProgram("ffmpeg"))
    GTEST_SKIP() << "ffmpeg program missing";
  vt::TempDir dir;
  for (const char *fmt : {"bgr24", "bgra", "pal8", "monob", "rgb4_byte"}) {
    const std::string bmp = (dir / (std::string(fmt) + ".bmp")).string();
    const std::string raw = (dir / (std::string(fmt) + ".raw")).string();
    ASSERT_EQ(vt::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x32", "-vf", "scale=33:17",
                       "-frames:v", "1", "-pix_fmt", fmt, bmp}),
              0)
        << fmt;
    ASSERT_EQ(vt::Run({"ffmpeg", "-v", "error", "-y", "-i", bmp, "-f", "rawvideo", "-pix_fmt", "bgr24", raw}), 0)
        << fmt;
    TBitmap24 b;
    std::string why;
    ASSERT_TRUE(LoadBmpFile(bmp, b, &why)) << fmt << ": " << why;
    ASSERT_EQ(b.Width(), 33);
    ASSERT_EQ(b.Height(), 17);
    const std::string expected = vt::ReadFileBytes(raw);
    ASSERT_EQ(expected.size(), 33u * 17 * 3);
    for (int y = 0; y < 17; ++y)
      ASSERT_EQ(std::memcmp(b.ScanLine(y), expected.data() + y * 99, 99), 0) << fmt << " row " << y;
  }
}

TEST(BmpRead, MalformedFilesAreRefused) {
  // 3 x 2, 24-bit: 9 bytes a row plus 3 of padding; 54 + 24 = 78 bytes.
  const std::vector<uint8_t> good = MakeBmp(3, 2, 24, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> mutate;
    bool ok;
  } cases[] = {
      {"unchanged", [](auto &) {}, true},
      {"last row without its padding", [](auto &v) { v.erase(v.end() - 3, v.end()); }, true},
      {"truncated pixel data", [](auto &v) { v.erase(v.end() - 4, v.end()); }, false},
      {"truncated header", [](auto &v) { v.erase(v.begin() + 30, v.end()); }, false},
      {"empty", [](auto &v) { v.clear(); }, false},
      {"wrong magic", [](auto &v) { v[0] = 'X'; }, false},
      {"height beyond the data", [](auto &v) { Put32(v, 22, 1000); }, false},
      {"height beyond the limit", [](auto &v) { Put32(v, 22, 100000); }, false},
      {"height INT32_MIN", [](auto &v) { Put32(v, 22, 0x80000000u); }, false},
      {"zero width", [](auto &v) { Put32(v, 18, 0); }, false},
      {"negative width", [](auto &v) { Put32(v, 18, static_cast<uint32_t>(-3)); }, false},
      {"area beyond the limit",
       [](auto &v) {
         Put32(v, 18, 32767);
         Put32(v, 22, 32767);
       },
       false},
      {"offset past the end", [](auto &v) { Put32(v, 10, static_cast<uint32_t>(v.size() + 10)); }, false},
      {"offset inside the header", [](auto &v) { Put32(v, 10, 20); }, false},
      {"offset 0xFFFFFFFF", [](auto &v) { Put32(v, 10, 0xFFFFFFFFu); }, false},
      {"header size past the end", [](auto &v) { Put32(v, 14, 0xFFFFFFF0u); }, false},
      {"unknown header size", [](auto &v) { Put32(v, 14, 20); }, false},
      {"16 bits", [](auto &v) { Put16(v, 28, 16); }, false},
      {"0 bits", [](auto &v) { Put16(v, 28, 0); }, false},
      {"run-length compressed", [](auto &v) { Put32(v, 30, 1); }, false},
      {"bit fields on 24 bits", [](auto &v) { Put32(v, 30, 3); }, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> v = good;
    c.mutate(v);
    TBitmap24 b(1, 1);
    b.ScanLine(0)[0] = 42;
    std::string why;
    EXPECT_EQ(Decode(v, b, &why), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.name;
      EXPECT_EQ(b.Width(), 1) << c.name << ": the bitmap must stay as it was";
      EXPECT_EQ(b.ScanLine(0)[0], 42) << c.name;
    }
  }

  // A palette count far beyond 256 is capped; a palette the file has no
  // room for reads as black rather than from the pixel data.
  TBitmap24 b;
  ASSERT_TRUE(Decode(MakeBmp(1, 1, 8, {9, 9, 9, 0}, {{0}}, 0, 0xFFFFFFFFu), b));
  EXPECT_EQ(Pixel(b, 0, 0), (Px{9, 9, 9}));
  ASSERT_TRUE(Decode(MakeBmp(1, 1, 8, {9, 9, 9, 0}, {{5}}), b)); // 256 counted, one present
  EXPECT_EQ(Pixel(b, 0, 0), (Px{0, 0, 0}));
}

// Random damage to the headers of valid files never reads outside the data
// (the sanitizer build turns any such read into a failure).
TEST(BmpRead, SurvivesRandomHeaderDamage) {
  const std::vector<uint8_t> palette(256 * 4, 7);
  std::vector<uint8_t> masks(12);
  Put32(masks, 0, 0xFF0000);
  Put32(masks, 4, 0xFF00);
  Put32(masks, 8, 0xFF);
  const std::vector<std::vector<uint8_t>> files = {
      MakeBmp(5, 3, 24, {}, {std::vector<uint8_t>(15, 1), std::vector<uint8_t>(15, 2), std::vector<uint8_t>(15, 3)}),
      MakeBmp(5, -2, 8, palette, {std::vector<uint8_t>(5, 1), std::vector<uint8_t>(5, 2)}),
      MakeBmp(3, 2, 32, masks, {std::vector<uint8_t>(12, 1), std::vector<uint8_t>(12, 2)}, 3),
  };
  std::mt19937 rng(99);
  for (int round = 0; round < 6000; ++round) {
    std::vector<uint8_t> v = files[round % files.size()];
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < hits; ++k)
      v[rng() % 70] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0)
      v.resize(rng() % v.size());
    TBitmap24 b;
    if (DecodeBmp(v.data(), v.size(), b)) {
      ASSERT_GT(b.Width(), 0);
      ASSERT_LE(int64_t{b.Width()} * b.Height(), kMaxBmpPixels);
    }
  }
}
