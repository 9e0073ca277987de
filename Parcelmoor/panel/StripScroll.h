#pragma once

#include <QObject>

#include "core/PanelEdge.h"
#include "panel/EasedScroll.h"
#include "panel/ScrollEdges.h"

class QScrollArea;
class QScrollBar;

namespace pm {

class MonotonicClock;
class StripFadeEffect;

// Where the bar's strip is scrolled to and how its ends show it: the strip glides to its end as new tiles
// arrive and just far enough to bring a chosen place into view, and each end with tiles beyond it fades.
//
// New tiles are followed while the end is in view. A move the program makes on its own (bringing a file
// that waits for consent into view) leaves that as it was: only the user's own scroll, or a place the user
// chose, takes the strip off the end for good, and their scroll back to the end brings following back.
class StripScroll final : public QObject {
  Q_OBJECT

 public:
  // Who asked for a move: the user (a selection they made) or the program on its own.
  enum class MoveBy { user, program };

  // `strip` and `clock` must outlive the scroll; the strip takes the fade.
  StripScroll(QScrollArea& strip, const MonotonicClock& clock);

  void setPanelEdge(PanelEdge edge);
  // Multiplies every glide's duration; 0 makes every change immediate.
  void setAnimationScale(double scale) { animationScale_ = scale; }
  // Which ends have tiles scrolled beyond them.
  const ScrollEdges& edges() const { return edges_; }
  // Whether new tiles are to be followed to the end: the end is in view, a glide there is on its way, or
  // only a move of the program's own took the strip off the end since new tiles were last followed.
  bool isFollowing() const { return !edges_.end || followingEnd_ || followsPastOwnMove_; }
  // Whether a glide is under way.
  bool isGliding() const { return scroll_.isRunning(); }

  // Glides to the strip's end once the strip has taken its new length.
  void followEnd();
  // Glides just far enough to bring the span from `start` to `end` of the content wholly into view and clear
  // of the fade at either end, from where a glide under way is heading. It wins over a follow of the end.
  // A move the user asked for that takes the strip anywhere stops following unless it ends at the end.
  void reveal(int start, int end, MoveBy by);
  // Reads which ends have tiles beyond them and fades those.
  void measureEdges();

 private:
  QScrollBar* bar() const;
  void glide(int to, int milliseconds);
  // The strip's length or its view changed: one that followed new tiles still does.
  void keepFollowing();
  // The user scrolled the strip themselves (wheel, keys): they take it over from any glide.
  void userScrolled();

  QScrollArea& strip_;
  StripFadeEffect* fade_;
  EasedScroll scroll_;
  PanelEdge edge_ = PanelEdge::left;
  double animationScale_ = 1.0;
  ScrollEdges edges_;
  bool followingEnd_ = false;
  // A move of the program's own, or a change of the strip's length or view, took the strip off the end while
  // new tiles were followed: they still are.
  bool followsPastOwnMove_ = false;
  // Counts the moves elsewhere (reveals, the user's scrolls), so that a follow of the end asked for before
  // one gives way to it.
  int movesElsewhere_ = 0;
};

}  // namespace pm
