#pragma once

#include <QList>

#include <chrono>

namespace pm::bench {

class BarOnScreen;
class XScreen;

// How long a hovered tile took to show its label, try by try, as a user meets it: from the moment the X
// server has the pointer on the tile to the moment the label's letters are on the screen.
struct HoverLatencies {
  QList<double> milliseconds;
  // Tries whose label did not show within the bound.
  int unseen = 0;

  double worst() const;
  double median() const;
};

// Moves the pointer onto `tries` tiles of the bar in turn, each from a rest off the bar, and times each
// label; between tries the pointer rests until the label has gone and a little longer, a different while
// each time, so the tries meet the agent at different moments of its work.
HoverLatencies measureHoverLatency(const XScreen& screen, const BarOnScreen& bar, int tries,
                                   std::chrono::milliseconds bound);

}  // namespace pm::bench
