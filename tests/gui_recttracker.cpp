// The rectangle tracker: dragging each handle and the inside, the minimum
// size, presses that change nothing, the wrapped control, the drawing and
// what accessibility tools read.

#include "QtWidgetsEnvironment.h"
#include "RectTracker.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <memory>
#include <vector>

namespace {

using TZone = TCustomRectTracker::TZone;

// A shown parent with a tracker at (50, 40), 100 x 60, and a pointer that
// moves in the parent's coordinates (the tracker gets them in its own, as
// it moves under the pointer).
struct Scene {
  QWidget parent;
  TRectTracker *tracker = new TRectTracker(&parent);
  std::vector<QRect> changes;
  Scene() {
    parent.resize(400, 300);
    tracker->setGeometry(50, 40, 100, 60);
    QObject::connect(tracker, &TRectTracker::changed, [this](const QRect &r) { changes.push_back(r); });
    parent.show();
  }
  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF local = at - tracker->pos();
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, tracker->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(tracker, &e);
  }
  // Press at a point of the tracker (its own coordinates), move by each step
  // in turn, release where the pointer ends.
  void Drag(QPoint local, const std::vector<QPoint> &steps) {
    QPoint at = tracker->pos() + local;
    Send(QEvent::MouseButtonPress, at);
    for (const QPoint &step : steps)
      Send(QEvent::MouseMove, at += step);
    Send(QEvent::MouseButtonRelease, at);
  }
};

} // namespace

TEST(RectTracker, EachZoneMovesItsEdges) {
  // 100 x 60: middle handles at x 47..51 and y 27..31.
  struct Case {
    const char *what;
    QPoint press;
    TZone zone;
    Qt::CursorShape cursor;
    QRect after; // after a drag of (+7, +5) in two steps
  };
  const Case cases[] = {
      {"top-left", {2, 2}, TZone::TopLeft, Qt::SizeFDiagCursor, {57, 45, 93, 55}},
      {"top", {49, 2}, TZone::Top, Qt::SizeVerCursor, {50, 45, 100, 55}},
      {"top-right", {97, 2}, TZone::TopRight, Qt::SizeBDiagCursor, {50, 45, 107, 55}},
      {"right", {97, 29}, TZone::Right, Qt::SizeHorCursor, {50, 40, 107, 60}},
      {"bottom-right", {97, 57}, TZone::BottomRight, Qt::SizeFDiagCursor, {50, 40, 107, 65}},
      {"bottom", {49, 57}, TZone::Bottom, Qt::SizeVerCursor, {50, 40, 100, 65}},
      {"bottom-left", {2, 57}, TZone::BottomLeft, Qt::SizeBDiagCursor, {57, 40, 93, 65}},
      {"left", {2, 29}, TZone::Left, Qt::SizeHorCursor, {57, 40, 93, 60}},
      {"inside", {30, 20}, TZone::Inside, Qt::SizeAllCursor, {57, 45, 100, 60}},
      {"border between handles", {1, 20}, TZone::None, Qt::ArrowCursor, {50, 40, 100, 60}},
      {"frame line", {30, 1}, TZone::None, Qt::ArrowCursor, {50, 40, 100, 60}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    EXPECT_EQ(s.tracker->ZoneAt(c.press), c.zone);
    s.Send(QEvent::MouseMove, s.tracker->pos() + c.press); // hovering sets the cursor
    EXPECT_EQ(s.tracker->cursor().shape(), c.cursor);
    s.Drag(c.press, {{4, 3}, {3, 2}});
    EXPECT_EQ(s.tracker->geometry(), c.after);
    if (c.zone == TZone::None) {
      EXPECT_TRUE(s.changes.empty());
    } else {
      ASSERT_EQ(s.changes.size(), 1u);
      EXPECT_EQ(s.changes[0], c.after.adjusted(2, 2, -2, -2));
    }
  }
}

TEST(RectTracker, LeftHandleStopsAtWidthTenAndComesBack) {
  Scene s;
  // One long jump right: the right edge stays where it was.
  s.Drag({1, 29}, {{200, 0}, {30, 0}, {-230 - 20, 0}});
  EXPECT_EQ(s.tracker->geometry(), QRect(30, 40, 120, 60));
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0], QRect(32, 42, 116, 56));

  Scene t;
  t.Drag({1, 29}, {{200, 0}});
  EXPECT_EQ(t.tracker->geometry(), QRect(140, 40, 10, 60));
}

TEST(RectTracker, EdgesStayUnderThePointerAfterHittingTheMinimum) {
  struct Case {
    const char *what;
    QPoint press, away;
  };
  const Case cases[] = {
      {"right", {97, 29}, {-200, 0}},
      {"bottom", {49, 57}, {0, -200}},
      {"top", {49, 2}, {0, 200}},
      {"bottom-right", {97, 57}, {-200, -200}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    // Far past the minimum and back to the start: the bounds are as before.
    s.Drag(c.press, {c.away, -c.away});
    EXPECT_EQ(s.tracker->geometry(), QRect(50, 40, 100, 60));
    EXPECT_TRUE(s.changes.empty());
  }
  Scene s;
  s.Drag({97, 29}, {{-200, 0}});
  EXPECT_EQ(s.tracker->geometry(), QRect(50, 40, 10, 60));
}

TEST(RectTracker, PressesThatChangeNothingRaiseNothing) {
  Scene s;
  std::vector<std::string> order;
  QObject::connect(s.tracker, &TRectTracker::mouseDown, [&] { order.push_back("down"); });
  QObject::connect(s.tracker, &TRectTracker::mouseUp, [&] { order.push_back("up"); });
  QObject::connect(s.tracker, &TRectTracker::changed, [&] { order.push_back("change"); });
  s.Drag({30, 20}, {});
  s.Drag({97, 29}, {{5, 0}, {-5, 0}});
  s.Drag({30, 20}, {{3, 3}});
  EXPECT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"down", "up", "down", "up", "down", "up", "change"}));

  // The right button neither drags nor reports a change.
  const QRect before = s.tracker->geometry();
  const QPoint at = before.topLeft() + QPoint(30, 20);
  s.Send(QEvent::MouseButtonPress, at, Qt::RightButton);
  s.Send(QEvent::MouseMove, at + QPoint(10, 10), Qt::RightButton);
  s.Send(QEvent::MouseButtonRelease, at + QPoint(10, 10), Qt::RightButton);
  EXPECT_EQ(s.tracker->geometry(), before);
  EXPECT_EQ(s.changes.size(), 1u);
}

TEST(RectTracker, WrappedControlFollowsFivePixelsInside) {
  Scene s;
  auto *label = new QLabel("picture", &s.parent);
  label->setGeometry(60, 50, 80, 40);
  s.tracker->SetAcControl(label);
  EXPECT_EQ(s.tracker->geometry(), QRect(55, 45, 90, 50));
  EXPECT_EQ(label->geometry(), QRect(60, 50, 80, 40));

  s.tracker->resize(100, 60);
  EXPECT_EQ(label->geometry(), QRect(60, 50, 90, 50));
  s.Drag({30, 20}, {{10, 5}});
  EXPECT_EQ(label->geometry(), QRect(70, 55, 90, 50));

  s.tracker->SetAcControl(s.tracker); // refused
  EXPECT_EQ(s.tracker->AcControl(), label);
  delete label;
  EXPECT_EQ(s.tracker->AcControl(), nullptr);
  s.tracker->resize(50, 50); // no control to place
  QWidget elsewhere;
  s.tracker->SetAcControl(&elsewhere); // another window
  EXPECT_EQ(s.tracker->AcControl(), nullptr);
}

TEST(RectTracker, FrameInvertsThePictureAndHandlesAreBlack) {
  Scene s;
  s.parent.setStyleSheet("background: white");
  s.tracker->setGeometry(50, 40, 100, 60);
  QImage shot = s.parent.grab().toImage();
  // Top frame line (y = 42) between the handles: dots inverted to black.
  int black = 0, white = 0;
  for (int x = 58; x < 95; ++x)
    (shot.pixelColor(x, 42) == Qt::black ? black : white) += 1;
  EXPECT_GT(black, 5);
  EXPECT_GT(white, 5);
  EXPECT_EQ(shot.pixelColor(50, 40), Qt::black);          // top-left handle
  EXPECT_EQ(shot.pixelColor(99, 42), Qt::black);          // top handle
  EXPECT_EQ(shot.pixelColor(100, 70), QColor(Qt::white)); // inside stays clear

  s.parent.setStyleSheet("background: black");
  shot = s.parent.grab().toImage();
  white = 0;
  for (int x = 58; x < 95; ++x)
    white += shot.pixelColor(x, 42) == Qt::white;
  EXPECT_GT(white, 5);
}

TEST(RectTracker, AccessibleNameAndRole) {
  Scene s;
  s.tracker->setAccessibleName("Crop area");
  QAccessibleInterface *a = QAccessible::queryAccessibleInterface(s.tracker);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Grouping);
  EXPECT_EQ(a->text(QAccessible::Name), "Crop area");
  EXPECT_EQ(a->text(QAccessible::Description), "50, 40, 100 x 60");
}
