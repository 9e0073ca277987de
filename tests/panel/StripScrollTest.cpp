#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "panel/StripScroll.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// A follow of the end that new tiles asked for, still waiting for its turn when a place is revealed,
// gives way to the reveal: a held-back file brought into view in the same turn as a new tile stays there.
TEST(StripScrollTest, AFollowOfTheEndStillOnItsWayGivesWayToAReveal) {
  QScrollArea strip;
  strip.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->resize(80, 2000);
  strip.setWidget(content);
  strip.resize(80, 300);
  test::ManualClock clock;
  StripScroll scroll(strip, clock);
  scroll.setAnimationScale(0);
  QScrollBar* bar = strip.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  scroll.followEnd();
  scroll.reveal(0, 60);
  // The follow waits for a later turn; a turn asked for after it comes once it has had its own.
  bool turned = false;
  QMetaObject::invokeMethod(&scroll, [&] { turned = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(test::runUntil([&] { return turned; }));
  EXPECT_EQ(bar->value(), bar->minimum());

  scroll.followEnd();
  turned = false;
  QMetaObject::invokeMethod(&scroll, [&] { turned = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(test::runUntil([&] { return turned; }));
  EXPECT_EQ(bar->value(), bar->maximum()) << "a follow with no reveal after it still reaches the end";
}

}  // namespace
}  // namespace pm
