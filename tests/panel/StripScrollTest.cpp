#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "panel/StripScroll.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using MoveBy = StripScroll::MoveBy;

// A vertical strip far longer than its view, as the bar's strip is with a long bucket.
class StripScrollTest : public ::testing::Test {
 protected:
  StripScrollTest() {
    strip.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->resize(80, 2000);
    strip.setWidget(content);
    strip.resize(80, 300);
    scroll.setAnimationScale(0);
    // Shown, the view over the strip takes its size, which what shows of the strip is measured by.
    strip.show();
  }

  // Lets what was posted before run: a turn asked for now comes once those have had theirs.
  static void afterPostedWork() {
    bool turned = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::runUntil([&] { return turned; }));
  }

  // One step of the user's wheel: away from the end with a positive `delta`, towards it with a negative one.
  void wheel(int delta) {
    const QPointF at = QRectF(strip.viewport()->rect()).center();
    QWheelEvent event(at, strip.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(strip.viewport(), &event);
  }

  QScrollArea strip;
  test::ManualClock clock;
  StripScroll scroll{strip, clock};
  QScrollBar* bar = strip.verticalScrollBar();
};

// A follow of the end that new tiles asked for, still waiting for its turn when a place is revealed,
// gives way to the reveal: a held-back file brought into view in the same turn as a new tile stays there.
TEST_F(StripScrollTest, AFollowOfTheEndStillOnItsWayGivesWayToAReveal) {
  ASSERT_GT(bar->maximum(), 0);
  scroll.followEnd();
  scroll.reveal(0, 60, MoveBy::program);
  ASSERT_NO_FATAL_FAILURE(afterPostedWork());
  EXPECT_EQ(bar->value(), bar->minimum());

  scroll.followEnd();
  ASSERT_NO_FATAL_FAILURE(afterPostedWork());
  EXPECT_EQ(bar->value(), bar->maximum()) << "a follow with no reveal after it still reaches the end";
}

// New tiles are followed while the end shows. A move the program makes on its own, or the end moving as
// the bar's frame settles, leaves that as it was, both ways; the user's own scroll, or a place they chose
// elsewhere, stops it, and their scroll back to the end brings it back.
TEST_F(StripScrollTest, OnlyTheUsersOwnMovesDecideWhetherNewTilesAreFollowed) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool following;
  };
  const auto toEnd = [&] {
    scroll.followEnd();
    afterPostedWork();
    ASSERT_EQ(bar->value(), bar->maximum());
  };
  const auto wheelBackToEnd = [&] {
    for (int step = 0; step < 100 && bar->value() < bar->maximum(); ++step) wheel(-120);
    ASSERT_EQ(bar->value(), bar->maximum());
  };
  const Step steps[] = {
      {"at the end", toEnd, true},
      {"the program brings the start into view", [&] { scroll.reveal(0, 60, MoveBy::program); }, true},
      {"and then a place further on", [&] { scroll.reveal(600, 660, MoveBy::program); }, true},
      {"the user picks a place already in view", [&] { scroll.reveal(620, 640, MoveBy::user); }, true},
      {"new tiles followed to the end", toEnd, true},
      {"the bar's frame settles shorter, leaving the end beyond the view", [&] { strip.resize(80, 280); }, true},
      {"the program brings the start into view", [&] { scroll.reveal(0, 60, MoveBy::program); }, true},
      {"new tiles followed to the end again", toEnd, true},
      {"the user's wheel steps back", [&] { wheel(120); }, false},
      {"the bar's frame settles taller", [&] { strip.resize(80, 300); }, false},
      {"the program brings the start into view", [&] { scroll.reveal(0, 60, MoveBy::program); }, false},
      {"the user's wheel goes back to the end", wheelBackToEnd, true},
      {"the user picks a place far from the end", [&] { scroll.reveal(0, 60, MoveBy::user); }, false},
  };
  for (const Step& step : steps) {
    step.act();
    ASSERT_FALSE(HasFailure()) << step.what;
    EXPECT_EQ(scroll.isFollowing(), step.following) << step.what << ", at " << bar->value();
  }
}

// The user's scroll while the strip glides to its end takes the strip over: the glide stops where it was,
// and the strip stays where the user put it.
TEST_F(StripScrollTest, TheUsersScrollTakesOverFromAGlideUnderWay) {
  scroll.setAnimationScale(1);
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum() / 2);
  scroll.followEnd();
  ASSERT_TRUE(test::runUntil([&] { return scroll.isGliding(); }));

  wheel(120);
  EXPECT_FALSE(scroll.isGliding());
  const int left = bar->value();
  EXPECT_LT(left, bar->maximum() / 2);
  clock.advance(std::chrono::seconds(1));
  ASSERT_NO_FATAL_FAILURE(afterPostedWork());
  EXPECT_EQ(bar->value(), left);
  EXPECT_FALSE(scroll.isFollowing());
}

}  // namespace
}  // namespace pm
