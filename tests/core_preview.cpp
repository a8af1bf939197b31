// The preview's rules: time texts, the position bar's mapping both ways,
// the drag rule, previous/next enabling, and the state table of the
// controls (open, open failure, pause, resume, stop, end of file, drags and
// reports while stopped).

#include "PreviewPlayback.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

using TControls = TPreviewState::TControls;

std::string Enabled(const TControls &c) {
  std::string s;
  s += c.Play ? 'P' : '-';
  s += c.Pause ? 'A' : '-';
  s += c.Stop ? 'S' : '-';
  s += c.Snapshot ? 'N' : '-';
  s += c.Position ? 'B' : '-';
  return s;
}

} // namespace

TEST(PreviewRules, TimeTexts) {
  const struct {
    int64_t seconds;
    const char *text;
  } cases[] = {{3725, "1:02:05"}, {65, "0:01:05"},   {0, "0:00:00"},           {-3, "0:00:00"},
               {59, "0:00:59"},   {3600, "1:00:00"}, {36000 * 10, "100:00:00"}};
  for (const auto &c : cases)
    EXPECT_EQ(PreviewTimeText(c.seconds), c.text) << c.seconds;
  // Halves go to the even second.
  EXPECT_EQ(RoundedSeconds(2'500'000), 2);
  EXPECT_EQ(RoundedSeconds(3'500'000), 4);
  EXPECT_EQ(RoundedSeconds(2'500'001), 3);
  EXPECT_EQ(RoundedSeconds(499'999), 0);
}

TEST(PreviewRules, PositionBarMapsTimeBothWaysAndNeverDividesByNothing) {
  const struct {
    int64_t pts, duration;
    int max, position;
  } toBar[] = {
      {1'000'000, 2'000'000, 380, 190}, {0, 2'000'000, 380, 0},       {2'000'000, 2'000'000, 380, 380},
      {3'000'000, 2'000'000, 380, 380}, {-5, 2'000'000, 380, 0},      {1'000'000, 0, 380, 0},
      {1'000'000, -1, 380, 0},          {1'000'000, 2'000'000, 0, 0}, {INT64_MAX / 2, INT64_MAX, 380, 190},
  };
  for (const auto &c : toBar)
    EXPECT_EQ(PositionForTime(c.pts, c.duration, c.max), c.position) << c.pts << " of " << c.duration;

  const struct {
    int position, max;
    int64_t duration, time;
  } toTime[] = {
      {285, 380, 2'000'000, 1'500'000},
      {0, 380, 2'000'000, 0},
      {380, 380, 2'000'000, 2'000'000},
      {1, 3, 1'000'000, 333'333},
      {400, 380, 2'000'000, 2'000'000},
      {190, 380, 0, 0},
      {190, 380, -1, 0},
      {190, 0, 2'000'000, 0},
  };
  for (const auto &c : toTime)
    EXPECT_EQ(TimeForPosition(c.position, c.max, c.duration), c.time) << c.position << "/" << c.max;
}

TEST(PreviewRules, DragFollowsThePointerWithinTheBar) {
  // 380 wide, thumb 7: span 380 - 4 = 376.
  EXPECT_EQ(DragPosition(188, 380, 7, 380), 190);
  EXPECT_EQ(DragPosition(0, 380, 7, 380), 0);
  EXPECT_EQ(DragPosition(-20, 380, 7, 380), 0);
  EXPECT_EQ(DragPosition(376, 380, 7, 380), 380);
  EXPECT_EQ(DragPosition(500, 380, 7, 380), 380);
  // The volume: 81 wide, thumb 11, range 128.
  EXPECT_EQ(DragPosition(37.5, 81, 11, 128), 64);
  // A bar narrower than half its thumb maps nothing.
  EXPECT_EQ(DragPosition(3, 4, 11, 128), 0);
}

TEST(PreviewRules, PreviousAndNextFollowTheSelectedRow) {
  const struct {
    int selected, count;
    bool previous, next;
  } cases[] = {{-1, 0, false, false}, {-1, 3, false, true}, {0, 1, false, false},
               {0, 3, false, true},   {1, 3, true, true},   {2, 3, true, false}};
  for (const auto &c : cases) {
    const TNeighbourButtons b = NeighbourButtons(c.selected, c.count);
    EXPECT_EQ(b.Previous, c.previous) << c.selected << " of " << c.count;
    EXPECT_EQ(b.Next, c.next) << c.selected << " of " << c.count;
  }
}

TEST(PreviewState, ControlsThroughOpenPauseResumeStopAndFailure) {
  TPreviewState s;
  EXPECT_EQ(Enabled(s.Controls()), "P----");
  EXPECT_TRUE(s.IsStopped());

  s.Opening();
  EXPECT_EQ(Enabled(s.Controls()), "-----");
  s.FileOpened(3'725'400'000, 380);
  EXPECT_EQ(s.TotalText(), "1:02:05");
  s.Opened();
  EXPECT_EQ(Enabled(s.Controls()), "-ASNB");
  EXPECT_EQ(s.Mode(), TPreviewState::TMode::Playing);

  EXPECT_TRUE(s.Pause());
  EXPECT_EQ(Enabled(s.Controls()), "P-SNB");
  EXPECT_FALSE(s.Pause()); // already paused
  EXPECT_TRUE(s.IsPaused());
  s.Resume();
  EXPECT_EQ(Enabled(s.Controls()), "-ASNB");

  s.Position(1'862'700'000); // half way
  EXPECT_EQ(s.ElapsedText(), "0:31:03");
  EXPECT_EQ(s.SliderPosition(), 190);

  s.Stop();
  EXPECT_EQ(Enabled(s.Controls()), "P----");
  EXPECT_EQ(s.SliderPosition(), 0);
  EXPECT_EQ(s.ElapsedText(), "00:00:00");
  EXPECT_EQ(s.TotalText(), "00:00:00");
  // A report queued before the stop changes nothing.
  s.Position(1'000'000'000);
  EXPECT_EQ(s.ElapsedText(), "00:00:00");
  EXPECT_EQ(s.SliderPosition(), 0);

  // A failed open leaves the controls as a stop does, even after the
  // file-open report of an earlier file.
  s.Opening();
  s.OpenFailed();
  EXPECT_EQ(Enabled(s.Controls()), "P----");
  EXPECT_TRUE(s.IsStopped());
}

TEST(PreviewState, FilesWithoutALengthLeaveThePositionBarOff) {
  for (const int64_t duration : {int64_t{0}, int64_t{-1}}) {
    TPreviewState s;
    s.Opening();
    s.FileOpened(duration, 380);
    s.Opened();
    EXPECT_EQ(Enabled(s.Controls()), "-ASN-") << duration;
    EXPECT_EQ(s.TotalText(), "0:00:00");
    s.Position(5'000'000);
    EXPECT_EQ(s.ElapsedText(), "0:00:05");
    EXPECT_EQ(s.SliderPosition(), 0);
    EXPECT_EQ(s.Release(200), 0);
    EXPECT_EQ(s.Moved(100), 0);
  }
}

TEST(PreviewState, DraggingHoldsTheThumbAgainstReportsUntilItEnds) {
  TPreviewState s;
  s.Opening();
  s.FileOpened(2'000'000, 380);
  s.Opened();
  s.Position(500'000);
  EXPECT_EQ(s.SliderPosition(), 95);
  s.BeginDrag();
  s.DragTo(300);
  s.Position(600'000);
  EXPECT_EQ(s.SliderPosition(), 300);
  EXPECT_EQ(s.ElapsedText(), "0:00:01"); // the label still follows the player
  EXPECT_EQ(s.Release(285), 1'500'000);
  s.Position(700'000); // from before the seek
  EXPECT_EQ(s.SliderPosition(), 285);
  s.EndDrag();
  s.Position(1'520'000);
  EXPECT_EQ(s.SliderPosition(), 288);
  EXPECT_EQ(s.Moved(38), 200'000);
}
