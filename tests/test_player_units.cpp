// The player's parts on their own: the event ring between the play and
// event threads, the packet queue with its flush marker, bitmap subtitle
// colours and blending, the turn of a display matrix, and the sound display.
//
// Test labels: threads

#include "TestSupport.h"
#include "core/FFmpegLoader.h"
#include "player/PacketQueue.h"
#include "player/PlayerTypes.h"
#include "player/SoundDisplay.h"
#include "player/SubtitleBlend.h"
#include "video/Upright.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using Ring = TPlayEventRing;

// ---------------------------------------------------------------- event ring

TEST(PlayerEventRing, CollapsesRepeatsAndLosesOnlyTheOldest) {
  // Value holds a TPlayState for ekState entries and a pts for the other kinds; the loop below
  // casts it to whichever one the kind needs.
  struct Put {
    Ring::TKind Kind;
    int Value; // state or pts
  };
  // Each case lists what is put and what must be taken, oldest first. In the last case twelve puts
  // leave the newest nine, so the three oldest entries are dropped. A repeat of the newest entry's
  // kind replaces it in place, but only that newest entry collapses.
  const struct {
    const char *Name;
    std::vector<Put> Puts;
    std::vector<Put> Taken;
  } cases[] = {
      {"a burst of positions is the latest",
       {{Ring::ekPosition, 1}, {Ring::ekPosition, 2}, {Ring::ekPosition, 3}},
       {{Ring::ekPosition, 3}}},
      {"states collapse too", {{Ring::ekState, psPlay}, {Ring::ekState, psPause}}, {{Ring::ekState, psPause}}},
      {"only the newest entry collapses",
       {{Ring::ekPosition, 1}, {Ring::ekState, psPause}, {Ring::ekPosition, 2}},
       {{Ring::ekPosition, 1}, {Ring::ekState, psPause}, {Ring::ekPosition, 2}}},
      {"twelve alternating entries keep the newest nine",
       {{Ring::ekPosition, 1},
        {Ring::ekState, 2},
        {Ring::ekPosition, 3},
        {Ring::ekState, 4},
        {Ring::ekPosition, 5},
        {Ring::ekState, 5},
        {Ring::ekPosition, 7},
        {Ring::ekState, 1},
        {Ring::ekPosition, 9},
        {Ring::ekState, 3},
        {Ring::ekPosition, 11},
        {Ring::ekEndOfEvents, 0}},
       {{Ring::ekState, 4},
        {Ring::ekPosition, 5},
        {Ring::ekState, 5},
        {Ring::ekPosition, 7},
        {Ring::ekState, 1},
        {Ring::ekPosition, 9},
        {Ring::ekState, 3},
        {Ring::ekPosition, 11},
        {Ring::ekEndOfEvents, 0}}},
  };
  // Each case builds a fresh ring, so nothing left from one case reaches the next.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Ring ring;
    // Non-state kinds pass state 0. Value goes in as the pts for every kind, and ekState entries
    // are checked only on State.
    for (const Put &put : c.Puts)
      ring.Put(put.Kind, static_cast<TPlayState>(put.Kind == Ring::ekState ? put.Value : 0), put.Value);
    // Any put leaves the signal set, so the event thread can wait on it.
    EXPECT_TRUE(ring.Signal().IsSet());
    for (const Put &want : c.Taken) {
      const Ring::TEntry got = ring.Take();
      // ASSERT stops at a wrong kind before reading a field that kind does not carry.
      ASSERT_EQ(got.Kind, want.Kind);
      if (want.Kind == Ring::ekState)
        EXPECT_EQ(got.State, want.Value);
      else
        EXPECT_EQ(got.Pts, want.Value);
    }
    // A drained ring yields ekNone and clears the signal, so a waiting thread sleeps until the
    // next put.
    EXPECT_EQ(ring.Take().Kind, Ring::ekNone);
    EXPECT_FALSE(ring.Signal().IsSet());
  }
}

// ---------------------------------------------------------------- packet queue

class PacketQueueTest : public ::testing::Test {
protected:
  // Packet calls through ff, so the libraries are loaded once for the whole suite.
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  // av_new_packet gives the packet a payload of size bytes and sets its size field to match.
  static TPacketPtr Packet(int size) {
    TPacketPtr packet(ff.av_packet_alloc());
    ff.av_new_packet(packet.get(), size);
    return packet;
  }
};

TEST_F(PacketQueueTest, FlushMarkerComesFirstAndBytesCountEachEntry) {
  TPacketQueue queue;
  // Start queues a flush marker ahead of everything. That is why Count is 3 after one real packet
  // and one empty packet.
  queue.Start();
  ASSERT_TRUE(queue.Put(Packet(100)));
  ASSERT_TRUE(queue.PutEmpty(3));
  EXPECT_EQ(queue.Count(), 3);
  // Every entry, the flush marker included, costs kNodeOverhead. Only the real packet adds payload
  // bytes: 3 * overhead + 100.
  EXPECT_EQ(queue.Bytes(), 3 * TPacketQueue::kNodeOverhead + 100);
  TQueuedPacket entry;
  // With false, Get does not wait. It returns 1 for an entry, 0 on an empty queue, and -1 once the
  // queue is aborted.
  ASSERT_EQ(queue.Get(entry, false), 1);
  EXPECT_TRUE(entry.Flush);
  EXPECT_EQ(entry.Packet, nullptr);
  ASSERT_EQ(queue.Get(entry, false), 1);
  EXPECT_FALSE(entry.Flush);
  EXPECT_EQ(entry.Packet->size, 100);
  ASSERT_EQ(queue.Get(entry, false), 1);
  // PutEmpty(3) queues a packet with no data whose stream_index is 3.
  EXPECT_EQ(entry.Packet->data, nullptr);
  EXPECT_EQ(entry.Packet->stream_index, 3);
  EXPECT_EQ(queue.Get(entry, false), 0);
  // Taking every entry brings the byte count back to zero, so Get must subtract each entry's
  // share.
  EXPECT_EQ(queue.Bytes(), 0);
  // Flush empties; an aborted queue takes nothing more.
  queue.Put(Packet(10));
  queue.Flush();
  EXPECT_EQ(queue.Count(), 0);
  queue.Abort();
  // After Abort, Put refuses packets and returns false.
  EXPECT_FALSE(queue.Put(Packet(10)));
  EXPECT_EQ(queue.Get(entry, false), -1);
}

TEST_F(PacketQueueTest, AbortWakesAWaitingReader) {
  TPacketQueue queue;
  queue.Start();
  TQueuedPacket entry;
  // The flush marker is taken first so the reader's Get finds an empty queue and blocks.
  ASSERT_EQ(queue.Get(entry, true), 1); // the flush marker
  int result = 0;
  std::thread reader([&] { result = queue.Get(entry, true); });
  // The sleep only makes it likely that the reader is already waiting when Abort runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queue.Abort();
  // Joining before reading result keeps the two threads from racing on it.
  reader.join();
  EXPECT_EQ(result, -1);
}

// ---------------------------------------------------------------- subtitles

// Studio-range BT.601 of full-range RGB, in floating point.
void ReferenceYUV(int r, int g, int b, double &y, double &u, double &v) {
  // White (255, 255, 255) gives 16 + 255 * 219 / 255 = 235, and black gives 16. Grey inputs cancel
  // in u and v, leaving 128.
  y = 16 + (0.299 * r + 0.587 * g + 0.114 * b) * 219.0 / 255.0;
  u = 128 + (-0.168736 * r - 0.331264 * g + 0.5 * b) * 224.0 / 255.0;
  v = 128 + (0.5 * r - 0.418688 * g - 0.081312 * b) * 224.0 / 255.0;
}

TEST(SubtitleBlend, PaletteBecomesStudioRangeYUVWithItsAlpha) {
  // The colours are ARGB: alpha in the top byte, then red, green and blue, as the shifts below
  // read them.
  const uint32_t colours[] = {0xFFFFFFFFu, 0x80000000u, 0xFFFF0000u, 0x4000FF00u, 0xFF0000FFu, 0x00808080u};
  uint32_t palette[6];
  std::copy(std::begin(colours), std::end(colours), palette);
  // The conversion works in place on the six entries.
  PaletteToYUVA(palette, 6);
  EXPECT_EQ(palette[0], PackYUVA(235, 128, 128, 255));
  // 0x80000000 is black at alpha 128, so Y is 16 and the alpha survives.
  EXPECT_EQ(palette[1], PackYUVA(16, 128, 128, 128));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    double y, u, v;
    ReferenceYUV(colours[i] >> 16 & 0xff, colours[i] >> 8 & 0xff, colours[i] & 0xff, y, u, v);
    // A tolerance of 1 allows for integer rounding against the floating-point reference.
    EXPECT_NEAR(palette[i] >> 16 & 0xff, y, 1.0);
    EXPECT_NEAR(palette[i] >> 8 & 0xff, u, 1.0);
    EXPECT_NEAR(palette[i] & 0xff, v, 1.0);
    EXPECT_EQ(palette[i] >> 24, colours[i] >> 24);
  }
}

struct Picture420 {
  int Width, Height;
  std::vector<uint8_t> Y, U, V;
  // Planes start black: Y at 16 and chroma at 128. Chroma is half the width and half the height,
  // as in 4:2:0.
  Picture420(int width, int height)
      : Width(width), Height(height), Y(static_cast<size_t>(width * height), 16),
        U(static_cast<size_t>((width / 2) * (height / 2)), 128), V(U) {}
  void Blend(const TSubRect &rect) {
    uint8_t *planes[3] = {Y.data(), U.data(), V.data()};
    const int linesizes[3] = {Width, Width / 2, Width / 2};
    // Chroma linesizes are half the luma width, matching the planes built above.
    BlendSubRect(planes, linesizes, Width, Height, rect);
  }
};

TEST(SubtitleBlend, RectanglesBlendLumaPerPixelAndChromaPerBlock) {
  // Index 0 clear, 1 opaque red, 2 half-transparent white.
  const uint32_t palette[3] = {PackYUVA(0, 0, 0, 0), PackYUVA(81, 90, 240, 255), PackYUVA(235, 128, 128, 128)};
  // A 3 x 3 red square at (1, 1).
  {
    Picture420 picture(8, 8);
    const uint8_t indexes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The braces give the red square at (1, 1), 3 x 3 in size, with an index stride of 3 and a
    // palette of three entries.
    picture.Blend({1, 1, 3, 3, indexes, 3, palette, 3});
    EXPECT_EQ(picture.Y[0], 16);
    EXPECT_EQ(picture.Y[1 * 8 + 1], 81);
    EXPECT_EQ(picture.Y[3 * 8 + 3], 81);
    // Pixel (4, 4) is just past the square's last column and row, so it keeps the background.
    EXPECT_EQ(picture.Y[4 * 8 + 4], 16);
    // Block (0, 0) has one red pixel of four; block (1, 1) is all red.
    EXPECT_EQ(picture.U[0], (255 * 90 + 3 * 255 * 128 + 510) / 1020);
    // Block (0, 0) averages its four pixels weighted by alpha. Only pixel (1, 1) is red, so U[0]
    // is (22950 + 97920 + 510) / 1020 = 119. Block (1, 1) covers pixels 2 to 3, all inside the
    // square, so it takes the full 90.
    EXPECT_EQ(picture.U[1 * 4 + 1], 90);
    EXPECT_EQ(picture.V[1 * 4 + 1], 240);
    // Block (2, 2) covers pixels 4 to 5, outside the square, and stays at 128.
    EXPECT_EQ(picture.U[2 * 4 + 2], 128);
  }
  // Half alpha, an index beyond the palette, and a rectangle hanging over
  // the top left corner (clipped).
  {
    Picture420 picture(4, 4);
    const uint8_t indexes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 7};
    // Only the rectangle's bottom-right 2 x 2 falls inside the picture. Its last index, 7, lands
    // on pixel (1, 1).
    picture.Blend({-2, -2, 4, 4, indexes, 4, palette, 3});
    // Alpha 128 mixes white over black: (30080 + 2032 + 127) / 255 = 126.
    EXPECT_EQ(picture.Y[0], (128 * 235 + 127 * 16 + 127) / 255);
    // Index 7 lies past the palette's three entries and is treated as clear.
    EXPECT_EQ(picture.Y[1 * 4 + 1], 16); // index 7: clear
    EXPECT_EQ(picture.Y[2], 16);         // outside the rectangle
    // White and black share chroma 128, so the block's chroma is unchanged by the blend.
    EXPECT_EQ(picture.U[0], 128);
  }
}

// ---------------------------------------------------------------- display matrix

// The matrix of a mirror (first) and a clockwise rotation, as the
// libraries store it: row vectors, y pointing down, 16.16 fixed point.
std::vector<int32_t> Matrix(int rotation, bool hflip, double scale = 1.0, double extraDegrees = 0) {
  // extraDegrees tilts the angle slightly off the exact right angle.
  const double angle = (rotation + extraDegrees) * M_PI / 180.0;
  double a = std::cos(angle), b = std::sin(angle), c = -std::sin(angle), d = std::cos(angle);
  // Negating the first row mirrors before the rotation.
  if (hflip)
    a = -a, b = -b;
  // Entries are stored as 16.16 fixed point, scaled first.
  auto fix = [&](double x) { return static_cast<int32_t>(std::lround(x * scale * 65536.0)); };
  // The last entry, 1 << 30, is one in the 2.30 format used for the third column.
  return {fix(a), fix(b), 0, fix(c), fix(d), 0, 0, 0, 1 << 30};
}

class UprightTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
};

TEST_F(UprightTest, MatrixGivesTheTurnItsSizeAndItsFilters) {
  const struct {
    int Rotation;
    bool HFlip;
    const char *Filters;
  } cases[] = {
      {0, false, ""},
      {90, false, "transpose=clock"},
      {180, false, "hflip,vflip"},
      {270, false, "transpose=cclock"},
      {0, true, "hflip"},
      {90, true, "transpose=clock_flip"},
      {180, true, "vflip"},
      {270, true, "transpose=cclock_flip"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rotation << (c.HFlip ? " mirrored" : ""));
    const TUprightTurn want{c.Rotation, c.HFlip};
    EXPECT_EQ(UprightTurnOfMatrix(Matrix(c.Rotation, c.HFlip).data()), want);
    // Scaled, or a little off a right angle, it is still the same turn.
    EXPECT_EQ(UprightTurnOfMatrix(Matrix(c.Rotation, c.HFlip, 2.0, 1.5).data()), want);
    EXPECT_EQ(UprightFilterText(want), c.Filters);
    int width = 0, height = 0;
    UprightSize(want, 640, 360, width, height);
    // Quarter turns swap 640 x 360 to 360 x 640; half turns keep it.
    EXPECT_EQ(width, c.Rotation % 180 ? 360 : 640);
    EXPECT_EQ(height, c.Rotation % 180 ? 640 : 360);
  }
  // A phone's portrait clip: the libraries' own clockwise quarter turn.
  const int32_t phone[9] = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
  // This matrix equals Matrix(90, false): a = 0, b = 65536, c = -65536, d = 0.
  EXPECT_EQ(UprightTurnOfMatrix(phone), (TUprightTurn{90, false}));
  const int32_t degenerate[9] = {};
  // An all-zero matrix has no usable turn and falls back to identity.
  EXPECT_TRUE(UprightTurnOfMatrix(degenerate).IsIdentity());
  // A null input also gives identity.
  EXPECT_TRUE(UprightTurnOf(nullptr).IsIdentity());
}

// ---------------------------------------------------------------- sound display

class SoundDisplayTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  static uint8_t Level(const TSinkPicture &picture, int x, int y) {
    // Level reads the third byte of each four-byte pixel, at row y * Stride.
    return picture.Pixels[static_cast<size_t>(y) * picture.Stride + x * 4 + 2];
  }
};

TEST_F(SoundDisplayTest, WaveformFollowsTheSamples) {
  // Mono: silence, then a full-scale step up.
  const int width = 40, height = 20;
  // There is one sample per column: the left half is silent and the right half is at full scale.
  std::vector<int16_t> samples(width, 0);
  for (int i = width / 2; i < width; ++i)
    samples[static_cast<size_t>(i)] = 32767;
  TSoundDisplay display;
  TSinkPicture picture;
  // The first argument picks the waveform here and the spectrum in the next test.
  display.Draw(1, samples.data(), width, 1, width, height, picture);
  ASSERT_EQ(picture.Width, width);
  ASSERT_EQ(picture.Height, height);
  // Silence is the middle line only; the step reaches the top.
  EXPECT_EQ(Level(picture, 5, height / 2), 255);
  EXPECT_EQ(Level(picture, 5, 2), 0);
  // Full scale reaches row 1 near the top, and nothing reaches row height - 2.
  EXPECT_EQ(Level(picture, 30, 1), 255);
  EXPECT_EQ(Level(picture, 30, height - 2), 0);
}

TEST_F(SoundDisplayTest, SpectrumLightsTheRowOfTheTone) {
  const int width = 10, height = 64;
  const int length = TSoundDisplay::WantedFrames(2, width, height);
  // For a spectrum 64 rows high, 128 frames are wanted, which gives 64 bins.
  ASSERT_EQ(length, 128);
  // A tone exactly on bin 16 of 64.
  std::vector<int16_t> samples(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i)
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 16 * i / length));
  TSoundDisplay display;
  TSinkPicture picture;
  display.Draw(2, samples.data(), length, 1, width, height, picture);
  int brightest = -1, level = -1;
  for (int y = 0; y < height; ++y)
    if (Level(picture, 0, y) > level)
      level = Level(picture, 0, y), brightest = y;
  // Low frequencies are drawn at the bottom, so bin 16 is row 63 - 16 = 47.
  EXPECT_EQ(brightest, height - 1 - 16);
  // The next picture draws the next column.
  display.Draw(2, samples.data(), length, 1, width, height, picture);
  // Each Draw advances one column. The same samples must give the same level in column 1.
  EXPECT_EQ(Level(picture, 1, brightest), level);
}

} // namespace
