// The trim dialog's rules without a window: presses and drags on the trim
// bar (838 pixels, 12-pixel markers, so W = 826) as the user makes them,
// the record Ok stores and the "Trimmed Length" text the list row then
// shows, and the seek bar's mappings.

#include "FileList.h"
#include "GlobalUnit.h"
#include "TestSupport.h"
#include "TrimRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One user action on the trim bar.
struct TAct {
  enum TKind { Press, Drag, DragSweep, Default } Kind;
  int X = 0;
  int ToX = 0; // DragSweep: moves from X to ToX in 3-pixel steps
};

struct TCase {
  const char *Name;
  int64_t DurationUs;
  int64_t RecordStart = 0, RecordLength = 0; // the record before the dialog
  std::vector<TAct> Acts;
  // Expected
  int64_t S, E;
  int64_t TrimStart, TrimLength;
  const char *Cell; // "Trimmed Length" after Ok; nullptr: Ok stores nothing
};

const std::vector<TCase> kCases = {
    // In-marker pressed at 34 (left edge 28: 28 / 838 x 300 = 10.02 s), the
    // out-marker taken from the right end and dragged to 199 (left edge
    // 193: 193 / 826 x 300 = 70.1 s).
    {"TenToSeventyOfThreeHundred",
     300'000'000,
     0,
     0,
     {{TAct::Press, 34}, {TAct::Press, 820}, {TAct::DragSweep, 820, 199}},
     10,
     70,
     10'000'000,
     60'000'000,
     "0:01:00"},
    // The whole file stores no trim at all.
    {"UntouchedIsTheWholeFile", 300'000'000, 0, 0, {}, 0, 300, 0, 0, "0:05:00"},
    // Back to the whole file by the markers: the in-marker pressed into the
    // left end, the out-marker dragged out past the right end.
    {"MarkersToBothEndsIsTheWholeFile",
     300'000'000,
     10'000'000,
     60'000'000,
     {{TAct::Press, 3}, {TAct::Press, 190}, {TAct::DragSweep, 190, 1000}},
     0,
     300,
     0,
     0,
     "0:05:00"},
    {"DefaultIsTheWholeFile", 300'000'000, 10'000'000, 60'000'000, {{TAct::Default}}, 0, 300, 0, 0, "0:05:00"},
    // 2.5 s rounds to D = 2 (halves to even). A press moves the start to
    // 1 s (294 / 838 x 2.5 = 0.88); the markers are then less than 2 s
    // apart, so a drag moves nothing.
    {"TwoAndAHalfSecondClip",
     2'500'000,
     0,
     0,
     {{TAct::Press, 300}, {TAct::Drag, 100}},
     1,
     2,
     1'000'000,
     1'000'000,
     "0:00:01"},
    {"TwoAndAHalfSecondClipWhole", 2'500'000, 0, 0, {}, 0, 2, 0, 0, "0:00:02"},
    // Left of half the in-marker's width the start is exactly 0; at 7 the
    // marker's edge is at 1 pixel, which is 4 s of an hour.
    {"PressLeftOfHalfTheMarkerIsZero", 3'600'000'000, 600'000'000, 0, {{TAct::Press, 5}}, 0, 3600, 0, 0, "1:00:00"},
    {"PressAtSevenIsFourSecondsOfAnHour",
     3'600'000'000,
     600'000'000,
     0,
     {{TAct::Press, 7}},
     4,
     3600,
     4'000'000,
     3'596'000'000,
     "0:59:56"},
    // Less than 2 s apart a drag no longer moves the markers; a press does.
    {"CloseMarkersIgnoreDragsButNotPresses",
     300'000'000,
     100'000'000,
     1'000'000,
     {{TAct::Drag, 600}, {TAct::Press, 600}},
     100,
     216,
     100'000'000,
     116'000'000,
     "0:01:56"},
    // A record that ends beyond the file is held to the file's end.
    {"RecordBeyondTheEndIsHeldToIt",
     300'000'000,
     250'000'000,
     100'000'000,
     {},
     250,
     300,
     250'000'000,
     50'000'000,
     "0:00:50"},
    // D = 0 (a 0.3 s clip, a still picture, an unknown length): no range,
    // nothing moves, Ok stores nothing.
    {"ShortClipHasNoRange", 300'000, 0, 0, {{TAct::Press, 400}, {TAct::Drag, 500}}, 0, 0, 0, 0, nullptr},
    {"UnknownLengthHasNoRange", -1, 0, 0, {{TAct::Press, 400}}, 0, 0, 0, 0, nullptr},
};

void PrintTo(const TCase &c, std::ostream *os) {
  *os << c.Name;
}

class TrimRules : public ::testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    fs::create_directories(Dir / "config");
    G = std::make_unique<TGlobalObject>();
    G->Settings().WriteString("settings", "OutPutDir", (Dir / "out").string());
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
};

TEST_P(TrimRules, ActsGiveTheRecordAndTheCell) {
  const TCase &c = GetParam();
  TTrimRules rules;
  ASSERT_EQ(rules.Geometry().Usable(), 826);
  rules.Opened(c.DurationUs);
  rules.LoadRecord(c.RecordStart, c.RecordLength);
  for (const TAct &a : c.Acts) {
    switch (a.Kind) {
    case TAct::Press:
      rules.Press(a.X);
      break;
    case TAct::Drag:
      rules.Drag(a.X);
      break;
    case TAct::DragSweep:
      for (int x = a.X; a.ToX > a.X ? x <= a.ToX : x >= a.ToX; x += a.ToX > a.X ? 3 : -3)
        rules.Drag(x);
      rules.Drag(a.ToX);
      break;
    case TAct::Default:
      rules.Default();
      break;
    }
  }
  EXPECT_EQ(rules.Start(), c.S);
  EXPECT_EQ(rules.End(), c.E);
  const TTrimRecord r = rules.Result();
  EXPECT_EQ(r.TrimStart, c.TrimStart);
  EXPECT_EQ(r.TrimLength, c.TrimLength);
  EXPECT_EQ(r.HasLength, c.Cell != nullptr);

  // The row as Ok leaves it: the list's edit entry with these values.
  TFileListModel list;
  const auto probe = [&](const std::string &, int64_t &us, std::string &) {
    us = c.DurationUs;
    return true;
  };
  ASSERT_EQ(list.AddFiles(*G, {"/v/clip.mp4"}, probe).Added, 1);
  if (r.HasLength) {
    list.SetTrim(0, r.TrimStart, r.TrimLength);
    EXPECT_EQ(list.Row(0).SubItems[SUB_TRIMMED], c.Cell);
    EXPECT_EQ(list.Row(0).Record->TrimStart, c.TrimStart);
    EXPECT_EQ(list.Row(0).Record->TrimLength, c.TrimLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TrimRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase> &info) { return std::string(info.param.Name); });

TEST(TrimRecord, OkMapping) {
  struct {
    int64_t S, E, D;
    bool Has;
    int64_t Start, Length, Kept;
  } cases[] = {
      {10, 70, 300, true, 10'000'000, 60'000'000, 60},
      {0, 300, 300, true, 0, 0, 300},
      {0, 2, 2, true, 0, 0, 2},
      {1, 2, 2, true, 1'000'000, 1'000'000, 1},
      // Invalid selections keep everything from the start time.
      {50, 50, 300, true, 50'000'000, 0, 300},
      {60, 40, 300, true, 60'000'000, 0, 300},
      {10, 400, 300, true, 10'000'000, 0, 300},
      {-5, 70, 300, true, 0, 0, 300},
      // Nothing to keep.
      {0, 0, 0, false, 0, 0, 0},
      {0, 5, -1, false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.S) + "-" + std::to_string(c.E) + " of " + std::to_string(c.D));
    const TTrimRecord r = TrimRecordOf(c.S, c.E, c.D);
    EXPECT_EQ(r.HasLength, c.Has);
    EXPECT_EQ(r.TrimStart, c.Start);
    EXPECT_EQ(r.TrimLength, c.Length);
    EXPECT_EQ(r.Kept, c.Kept);
  }
}

TEST(TrimRules, MarkersFollowTheRecordAndAFailedOpenHoldsNothing) {
  TTrimRules rules;
  EXPECT_FALSE(rules.Valid());
  rules.Opened(300'000'000);
  EXPECT_EQ(rules.InMarker(), 0);
  EXPECT_EQ(rules.OutMarker(), 826);
  rules.LoadRecord(10'000'000, 60'000'000);
  EXPECT_EQ(rules.InMarker(), 28);   // 10 / 300 x 826 = 27.53
  EXPECT_EQ(rules.OutMarker(), 193); // 70 / 300 x 826 = 192.7
  // Moving a marker says where the seek bar goes.
  const TTrimMove in = rules.Press(50);
  EXPECT_TRUE(in.InMoved);
  EXPECT_FALSE(in.OutMoved);
  EXPECT_EQ(in.SeekSeconds, rules.Start());
  EXPECT_EQ(rules.InMarker(), 44);
  const TTrimMove out = rules.Press(180);
  EXPECT_TRUE(out.OutMoved);
  EXPECT_EQ(out.SeekSeconds, rules.End());
  EXPECT_EQ(rules.DragThumbPosition(419), 150);

  // The keyboard's way: a selection held to 0 <= S <= E <= D.
  rules.Select(-3, 400);
  EXPECT_EQ(rules.Start(), 0);
  EXPECT_EQ(rules.End(), 300);
  EXPECT_EQ(rules.OutMarker(), 826);
  rules.Select(250, 100);
  EXPECT_EQ(rules.Start(), 250);
  EXPECT_EQ(rules.End(), 250);
  rules.Select(16, 63);
  EXPECT_EQ(rules.InMarker(), 44);

  // Play after Stop opens the file again: the selection stays.
  const int64_t s = rules.Start(), e = rules.End();
  rules.Opened(300'000'000);
  EXPECT_EQ(rules.Start(), s);
  EXPECT_EQ(rules.End(), e);
  EXPECT_EQ(rules.InMarker(), 44);

  rules.Failed();
  EXPECT_FALSE(rules.Valid());
  EXPECT_FALSE(rules.HasRange());
  EXPECT_FALSE(rules.Press(100).Moved());
  EXPECT_FALSE(rules.Result().HasLength);
}

TEST(SeekBar, Mappings) {
  EXPECT_EQ(RoundSeconds(2'500'000), 2);
  EXPECT_EQ(RoundSeconds(3'500'000), 4);
  EXPECT_EQ(RoundSeconds(125'400'000), 125);
  EXPECT_EQ(SeekBarPosition(150'000'000, 300'000'000, 300), 150);
  EXPECT_EQ(SeekBarPosition(1'000'000, 2'500'000, 2), 1);
  EXPECT_EQ(SeekBarPosition(5, 0, 300), 0);
  EXPECT_EQ(SeekBarPosition(5, -1, 300), 0);
  EXPECT_EQ(SeekBarTarget(150, 300, 300'000'000), 150'000'000);
  EXPECT_EQ(SeekBarTarget(1, 2, 2'500'000), 1'250'000);
  EXPECT_EQ(SeekBarTarget(5, 0, 300'000'000), 0);
  // 838-pixel bar, 10-pixel thumb picture: x / 833 x maximum.
  EXPECT_EQ(SeekBarDragPosition(416, 838, 10, 300), 150);
  EXPECT_EQ(SeekBarDragPosition(0, 838, 10, 300), 0);
  EXPECT_EQ(SeekBarDragPosition(833, 838, 10, 300), 300);
  EXPECT_EQ(SeekBarDragPosition(100, 838, 10, 0), 0);
}

} // namespace
