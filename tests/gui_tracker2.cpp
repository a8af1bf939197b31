// The range track bar: position setters, clicks with and without Shift,
// dragging, keys, ticks, an empty range, thumb-only repaints, the vertical
// layout and what accessibility tools read.

#include "QtWidgetsEnvironment.h"
#include "Tracker2.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

// Sends one synthetic mouse event straight to the widget, so its effect is visible when the call
// returns. The default y of 20 is the vertical middle of a 40-high bar. The button field is empty
// on a move, and no buttons count as held after a release.
void Mouse(QWidget &w, QEvent::Type type, int x, int y = 20, Qt::KeyboardModifiers mods = {},
           Qt::MouseButton button = Qt::LeftButton) {
  const QPointF pos(x, y);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, pos, w.mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
  QApplication::sendEvent(&w, &e);
}

// Sends only the key press, with no release, so each call acts once.
void Key(QWidget &w, int key, Qt::KeyboardModifiers mods = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(&w, &e);
}

// 220 x 40 with 10 x 20 rectangle thumbs: half thumb 5, track length 200,
// offset 5; with Max 20 a position p puts the thumb at x = 10 p + 5.
std::unique_ptr<TTrackBar2> Bar(bool second, int lower, int upper) {
  auto bar = std::make_unique<TTrackBar2>();
  bar->resize(220, 40);
  bar->SetSecondThumb(second);
  bar->SetPositionU(upper);
  bar->SetPositionL(lower);
  return bar;
}

struct ChangeCounter {
  int count = 0;
  explicit ChangeCounter(TTrackBar2 &bar) {
    QObject::connect(&bar, &TTrackBar2::changed, [this] { ++count; });
  }
};

} // namespace

// With two thumbs the lower setter keeps lower strictly below upper: setting 9 under an upper of 6
// gives 5. A request that clamps back to the current value raises nothing. With one thumb the
// lower setter ignores upper, but the upper setter still keeps upper at lower + 1 or more. SetMax
// and SetMin move positions without a signal.
TEST(TrackBar2, SettersClampAndReportOnlyRealChanges) {
  struct Case {
    const char *what;
    bool second;
    int lower, upper;
    std::function<void(TTrackBar2 &)> act;
    int expectLower, expectUpper, changes;
  };
  const Case cases[] = {
      {"lower onto upper", true, 5, 6, [](TTrackBar2 &b) { b.SetPositionL(6); }, 5, 6, 0},
      {"upper onto lower", true, 5, 6, [](TTrackBar2 &b) { b.SetPositionU(5); }, 5, 6, 0},
      {"lower past upper", true, 2, 6, [](TTrackBar2 &b) { b.SetPositionL(9); }, 5, 6, 1},
      {"upper below lower", true, 5, 8, [](TTrackBar2 &b) { b.SetPositionU(3); }, 5, 6, 1},
      {"lower above max", false, 3, 10, [](TTrackBar2 &b) { b.SetPositionL(25); }, 20, 10, 1},
      {"lower below min", false, 3, 10, [](TTrackBar2 &b) { b.SetPositionL(-3); }, 0, 10, 1},
      {"upper above max", true, 3, 10, [](TTrackBar2 &b) { b.SetPositionU(99); }, 3, 20, 1},
      {"same value", false, 7, 10, [](TTrackBar2 &b) { b.SetPositionL(7); }, 7, 10, 0},
      {"upper kept above lower with one thumb", false, 12, 15, [](TTrackBar2 &b) { b.SetPositionU(4); }, 12, 13, 1},
      {"max lowers upper, silently", true, 2, 10, [](TTrackBar2 &b) { b.SetMax(8); }, 2, 8, 0},
      {"min raises lower, silently", true, 2, 10, [](TTrackBar2 &b) { b.SetMin(4); }, 4, 10, 0},
  };
  // Each case gets a fresh bar, so no case sees another's positions or connections.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto bar = Bar(c.second, c.lower, c.upper);
    ASSERT_EQ(bar->PositionL(), c.lower);
    ASSERT_EQ(bar->PositionU(), c.upper);
    ChangeCounter changes(*bar);
    c.act(*bar);
    EXPECT_EQ(bar->PositionL(), c.expectLower);
    EXPECT_EQ(bar->PositionU(), c.expectUpper);
    EXPECT_EQ(changes.count, c.changes);
  }
}

// A press off the thumbs jumps a position to the pointer; with Shift it steps that position one
// toward the pointer instead. A press on a thumb only starts dragging it. With two thumbs, the
// side of the midpoint between the thumbs picks which position moves.
TEST(TrackBar2, PressesJumpStepOrStartDragging) {
  struct Case {
    const char *what;
    bool second, ownerDrawn;
    int lower, upper, x;
    Qt::KeyboardModifiers mods;
    int expectLower, expectUpper;
    bool dragsLower, dragsUpper;
  };
  const auto shift = Qt::ShiftModifier;
  const Case cases[] = {
      // One thumb at 10: x 105..114.
      {"jump right", false, false, 10, 15, 175, {}, 17, 15, false, false},
      {"jump left", false, false, 10, 15, 30, {}, 2, 15, false, false},
      {"shift right steps up", false, false, 10, 15, 175, shift, 11, 15, false, false},
      {"shift left steps down", false, false, 10, 15, 30, shift, 9, 15, false, false},
      {"on the thumb drags", false, false, 10, 15, 110, {}, 10, 15, true, false},
      {"shift on the thumb drags", false, false, 10, 15, 110, shift, 10, 15, true, false},
      // Two thumbs at 5 (55..64) and 15 (155..164): the middle is x 110.
      {"right of middle moves upper", true, false, 5, 15, 120, {}, 5, 11, false, false},
      {"left of middle moves lower", true, false, 5, 15, 100, {}, 9, 15, false, false},
      {"shift right of middle steps upper down", true, false, 5, 15, 120, shift, 5, 14, false, false},
      {"shift left of middle steps lower up", true, false, 5, 15, 100, shift, 6, 15, false, false},
      {"upper thumb drags", true, false, 5, 15, 160, {}, 5, 15, false, true},
      // Owner-drawn thumbs have no hit rectangles: every press right of 0
      // goes to the upper position of a two-thumb bar; the jump is clamped
      // above the lower one. (Thumb 20 wide: half 10, offset 0.)
      {"owner-drawn two thumbs", true, true, 5, 15, 30, {}, 5, 6, false, false},
      {"owner-drawn one thumb", false, true, 5, 15, 110, {}, 10, 15, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto bar = Bar(c.second, c.lower, c.upper);
    if (c.ownerDrawn)
      bar->SetThumbStyle(TThumbStyle::tsUserDrawn);
    int lowerAtMouseDown = -1;
    QObject::connect(bar.get(), &TTrackBar2::mouseDown, [&] { lowerAtMouseDown = bar->PositionL(); });
    Mouse(*bar, QEvent::MouseButtonPress, c.x, 20, c.mods);
    EXPECT_EQ(lowerAtMouseDown, c.lower); // raised before the press acts
    EXPECT_EQ(bar->PositionL(), c.expectLower);
    EXPECT_EQ(bar->PositionU(), c.expectUpper);
    EXPECT_EQ(bar->TrackingL(), c.dragsLower);
    EXPECT_EQ(bar->TrackingU(), c.dragsUpper);
  }
}

// The lower thumb at 5 spans x 55..64, so a press at 60 hits it. A move to 300, past the track's
// end, stops at 14, one below the upper position. Only the two moves that changed the position
// raise `changed`; the press on the thumb and the move after the release raise nothing.
TEST(TrackBar2, DraggingFollowsThePointerUntilTheRelease) {
  auto bar = Bar(true, 5, 15);
  ChangeCounter changes(*bar);
  Mouse(*bar, QEvent::MouseButtonPress, 60); // on the lower thumb
  ASSERT_TRUE(bar->TrackingL());
  Mouse(*bar, QEvent::MouseMove, 95);
  EXPECT_EQ(bar->PositionL(), 9);
  Mouse(*bar, QEvent::MouseMove, 300); // held below the upper thumb
  EXPECT_EQ(bar->PositionL(), 14);
  Mouse(*bar, QEvent::MouseButtonRelease, 300);
  EXPECT_FALSE(bar->TrackingL());
  Mouse(*bar, QEvent::MouseMove, 20);
  EXPECT_EQ(bar->PositionL(), 14);
  EXPECT_EQ(changes.count, 2);

  // A right-button press does nothing but report itself.
  int downs = 0;
  QObject::connect(bar.get(), &TTrackBar2::mouseDown, [&] { ++downs; });
  // At x 20 a left press would jump the lower position. The right button only raises mouseDown.
  Mouse(*bar, QEvent::MouseButtonPress, 20, 20, {}, Qt::RightButton);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(bar->PositionL(), 14);
  EXPECT_FALSE(bar->TrackingL());
}

// Right and Up step by +1, Left and Down by -1, PageUp by +2 and PageDown by -2. Home changes
// nothing. Shift moves the upper position only when the second thumb is on.
TEST(TrackBar2, KeysStepTheLowerOrWithShiftTheUpperPosition) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    bool second;
    int expectLower, expectUpper;
  };
  const auto shift = Qt::ShiftModifier;
  const Case cases[] = {
      {Qt::Key_Right, {}, false, 11, 15},    {Qt::Key_Up, {}, false, 11, 15},
      {Qt::Key_Left, {}, false, 9, 15},      {Qt::Key_Down, {}, false, 9, 15},
      {Qt::Key_PageUp, {}, false, 12, 15},   {Qt::Key_PageDown, {}, false, 8, 15},
      {Qt::Key_Right, shift, false, 11, 15}, // Shift without a second thumb: lower
      {Qt::Key_Right, shift, true, 10, 16},  {Qt::Key_PageDown, shift, true, 10, 13},
      {Qt::Key_Left, shift, true, 10, 14},   {Qt::Key_Home, {}, false, 10, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.second);
    auto bar = Bar(c.second, 10, 15);
    int lowerAtKeyDown = -1;
    QObject::connect(bar.get(), &TTrackBar2::keyDown, [&] { lowerAtKeyDown = bar->PositionL(); });
    Key(*bar, c.key, c.mods);
    EXPECT_EQ(bar->PositionL(), c.expectLower);
    EXPECT_EQ(bar->PositionU(), c.expectUpper);
    // Comparing with the expected position shows that keyDown comes after the position has moved,
    // the opposite of mouseDown.
    EXPECT_EQ(lowerAtKeyDown, c.expectLower); // raised after the key acted
  }
}

// With an interval of 5 on 0..20 the expected count is 5, one tick for every fifth position. With
// an interval of 1 there is one tick per position, 21 in all. The top side calls back with y 2;
// the bottom side with y 32, which is 40 - 6 - 2.
TEST(TrackBar2, TicksOnTheChosenSides) {
  struct Case {
    TTickOrientation sides;
    int max, interval;
    int top, bottom; // ticks expected on each side
  };
  const Case cases[] = {
      {TTickOrientation::toBoth, 20, 1, 21, 21},
      {TTickOrientation::toTopLeft, 20, 1, 21, 0},
      {TTickOrientation::toBottomRight, 20, 5, 0, 5},
      {TTickOrientation::toBoth, 20, 0, 21, 21}, // an interval below 1 counts as 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << "/" << c.interval);
    TTrackBar2 bar;
    bar.resize(220, 40);
    bar.SetMax(c.max);
    bar.SetTickInterval(c.interval);
    bar.SetTickOrientation(c.sides);
    // The user-drawn tick style sends every tick through OnDrawTick, so the test counts them
    // without reading pixels.
    bar.SetTickStyle(TTickStyle::tiUserDrawn);
    std::map<int, int> perSide;
    std::vector<std::pair<int, int>> topTicks; // x, position
    bar.OnDrawTick = [&](TTrackBar2 *, QPainter &, int x, int y, int position) {
      ++perSide[y];
      if (y == 2)
        topTicks.push_back({x, position});
    };
    // grab() paints the widget at once, so the callbacks have all run when it returns.
    bar.grab();
    std::map<int, int> expected; // y of the side -> ticks
    if (c.top)
      expected[2] = c.top;
    if (c.bottom)
      expected[40 - 6 - 2] = c.bottom;
    EXPECT_EQ(perSide, expected);
    if (!topTicks.empty()) {
      EXPECT_EQ(topTicks.front(), std::make_pair(10, 0));  // under the thumb's centre at the minimum
      EXPECT_EQ(topTicks.back(), std::make_pair(210, 20)); // and at the maximum
    }
  }
}

// With a maximum of 2000000000, one tick per position would be far too many to draw. The expected
// ticks fall on consecutive pixels from 10 to 210 instead. The two-second limit catches a loop
// that walks every position.
TEST(TrackBar2, HugeRangeDrawsAtMostOneTickPerPixel) {
  TTrackBar2 bar;
  bar.resize(220, 40);
  bar.SetMax(2000000000);
  bar.SetTickOrientation(TTickOrientation::toTopLeft);
  bar.SetTickStyle(TTickStyle::tiUserDrawn);
  std::vector<int> xs;
  bar.OnDrawTick = [&](TTrackBar2 *, QPainter &, int x, int, int) { xs.push_back(x); };
  const auto start = std::chrono::steady_clock::now();
  bar.grab();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(xs.size(), 201u); // 200-pixel track: each pixel once
  for (size_t i = 1; i < xs.size(); ++i)
    ASSERT_EQ(xs[i], xs[i - 1] + 1);
}

// A maximum of 0 or below leaves no range. Placing a thumb and mapping a point must then return
// fixed values (the offset 5, and position 0) instead of dividing by the range. Presses and keys
// are ignored. Raising the maximum again must bring input back.
TEST(TrackBar2, EmptyRangeHasThumbsAtTheMinimumAndTakesNoInput) {
  for (int max : {0, -5}) {
    SCOPED_TRACE(max);
    auto bar = Bar(false, 4, 10);
    bar->SetMax(max);
    EXPECT_FALSE(bar->HasRange());
    EXPECT_EQ(bar->ThumbPlace(bar->PositionL()).x(), 5); // the offset: no division
    EXPECT_EQ(bar->PositionAt(QPointF(150, 20)), 0);
    bar->grab(); // paints without dividing
    const int lower = bar->PositionL();
    Mouse(*bar, QEvent::MouseButtonPress, 150);
    Key(*bar, Qt::Key_Left);
    EXPECT_EQ(bar->PositionL(), lower);
    EXPECT_FALSE(bar->TrackingL());

    // The range opens again: input works.
    bar->SetMax(20);
    bar->SetPositionL(0);
    Mouse(*bar, QEvent::MouseButtonPress, 175);
    EXPECT_EQ(bar->PositionL(), 17);
  }
}

// Every part is user-drawn, so each callback counts one drawing of that part.
TEST(TrackBar2, PositionChangeRepaintsOnlyTheThumbs) {
  QWidget window;
  window.resize(300, 100);
  TTrackBar2 bar(&window);
  bar.setGeometry(10, 10, 220, 40);
  bar.SetMax(100);
  int tracks = 0, ticks = 0, paints = 0;
  std::vector<QPoint> thumbs;
  bar.SetTrackStyle(TTrackStyle::trUserDrawn);
  bar.SetThumbStyle(TThumbStyle::tsUserDrawn);
  bar.SetTickStyle(TTickStyle::tiUserDrawn);
  bar.OnPaint = [&](TTrackBar2 *) { ++paints; };
  bar.OnDrawTrack = [&](TTrackBar2 *, QPainter &) { ++tracks; };
  bar.OnDrawTick = [&](TTrackBar2 *, QPainter &, int, int, int) { ++ticks; };
  bar.OnDrawThumb = [&](TTrackBar2 *, QPainter &, int x, int y) { thumbs.push_back({x, y}); };
  window.show();
  // Several passes of the event loop let the window show and finish its first paint before the
  // counts are taken.
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  ASSERT_GE(tracks, 1);
  const int tracksDrawn = tracks, ticksDrawn = ticks, paintsDone = paints;
  thumbs.clear();

  // A position change must draw only the thumbs: the track, ticks and OnPaint counts stay as they
  // were. With Max 100 over a 200-pixel track, position 50 puts the thumb's left at x 100, and y
  // 10 centres a 20-high thumb in the 40-high bar.
  bar.SetPositionL(50);
  QApplication::processEvents();
  EXPECT_EQ(tracks, tracksDrawn);
  EXPECT_EQ(ticks, ticksDrawn);
  EXPECT_EQ(paints, paintsDone);
  // User-drawn thumbs are ThumbSize square: 20 x 20, half 10, offset 0.
  ASSERT_FALSE(thumbs.empty());
  EXPECT_EQ(thumbs.back(), QPoint(100, 10));

  // update() repaints everything, so track and OnPaint each run exactly once more.
  bar.update(); // the owner asks for a full repaint
  QApplication::processEvents();
  EXPECT_EQ(tracks, tracksDrawn + 1);
  EXPECT_EQ(paints, paintsDone + 1);
}

// A bar taller than it is wide is vertical, with the thumb picture turned to 20 x 10. The maximum
// is at the top, so Up raises the position and a higher position has a smaller y. Switching
// orientation swaps width and height.
TEST(TrackBar2, VerticalBarHasItsMaximumAtTheTop) {
  TTrackBar2 bar;
  bar.resize(40, 220);
  EXPECT_EQ(bar.Orientation(), TOrientation::toVertical);
  EXPECT_EQ(bar.ThumbPictureSize(), QSize(20, 10));
  Mouse(bar, QEvent::MouseButtonPress, 20, 20); // 199 from the bottom
  EXPECT_EQ(bar.PositionL(), 19);
  Key(bar, Qt::Key_Up);
  EXPECT_EQ(bar.PositionL(), 20);
  EXPECT_LT(bar.ThumbPlace(20).y(), bar.ThumbPlace(0).y());

  bar.SetOrientation(TOrientation::toHorizontal);
  EXPECT_EQ(bar.size(), QSize(220, 40));
  EXPECT_EQ(bar.Orientation(), TOrientation::toHorizontal);
}

TEST(TrackBar2, AccessibleSliderWithNameAndValue) {
  auto bar = Bar(false, 7, 15);
  bar->setAccessibleName("Volume");
  QAccessibleInterface *a = QAccessible::queryAccessibleInterface(bar.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Slider);
  EXPECT_EQ(a->text(QAccessible::Name), "Volume");
  EXPECT_EQ(a->text(QAccessible::Value), "7");
  QAccessibleValueInterface *v = a->valueInterface();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->currentValue().toInt(), 7);
  EXPECT_EQ(v->minimumValue().toInt(), 0);
  EXPECT_EQ(v->maximumValue().toInt(), 20);
  // A value above the maximum is clamped to 20 rather than refused.
  v->setCurrentValue(30);
  EXPECT_EQ(bar->PositionL(), 20);
  EXPECT_TRUE(a->state().focusable);

  // With the second thumb on, the Value text shows both positions as "lower - upper".
  bar->SetSecondThumb(true);
  bar->SetPositionL(3);
  EXPECT_EQ(a->text(QAccessible::Value), "3 - 15");
}
