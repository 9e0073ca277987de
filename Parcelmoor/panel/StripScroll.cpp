#include "panel/StripScroll.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "panel/BarEdgeFade.h"
#include "panel/StripFadeEffect.h"

namespace pm {

namespace {

constexpr int kFollowEndMs = 350;
constexpr int kRevealMs = 300;

}  // namespace

StripScroll::StripScroll(QScrollArea& strip, const MonotonicClock& clock)
    : strip_(strip), fade_(new StripFadeEffect(&strip)), scroll_(clock) {
  strip_.setGraphicsEffect(fade_);
  for (QScrollBar* each : {strip_.horizontalScrollBar(), strip_.verticalScrollBar()}) {
    connect(each, &QScrollBar::valueChanged, this, &StripScroll::measureEdges);
    // Before the edges are measured anew: they still tell where the strip stood.
    connect(each, &QScrollBar::rangeChanged, this, &StripScroll::keepFollowing);
    connect(each, &QScrollBar::rangeChanged, this, &StripScroll::measureEdges);
    // Only the user's wheel, keys or drag trigger a scroll bar's actions; the program sets its value.
    connect(each, &QScrollBar::actionTriggered, this, &StripScroll::userScrolled);
  }
  connect(&scroll_, &EasedScroll::finished, this, [this] { followingEnd_ = false; });
  connect(&scroll_, &EasedScroll::valueChanged, this, [this](int value) { bar()->setValue(value); });
}

void StripScroll::setPanelEdge(PanelEdge edge) {
  edge_ = edge;
  measureEdges();
}

QScrollBar* StripScroll::bar() const {
  return edge_ == PanelEdge::top ? strip_.horizontalScrollBar() : strip_.verticalScrollBar();
}

void StripScroll::measureEdges() {
  const QSize viewport = strip_.viewport()->size();
  const QSize content = strip_.widget()->size();
  const int value = bar()->value();
  const QPointF offset = edge_ == PanelEdge::top ? QPointF(value, 0) : QPointF(0, value);
  const ScrollEdges measured = ScrollEdges::measure({content, viewport, offset}, edge_);
  fade_->setFade(measured, edge_);
  edges_ = measured;
}

void StripScroll::followEnd() {
  // The scroll bars take the strip's new length with the stack's resize, which a hidden view gets late;
  // follow the end once they have.
  followingEnd_ = true;
  followsPastOwnMove_ = false;
  const int moves = movesElsewhere_;
  QMetaObject::invokeMethod(
      this,
      [this, moves] {
        // A place revealed meanwhile, or the user's own scroll, wins over the end.
        if (moves != movesElsewhere_) return;
        glide(bar()->maximum(), kFollowEndMs);
        if (!scroll_.isRunning()) followingEnd_ = false;
      },
      Qt::QueuedConnection);
}

void StripScroll::reveal(int start, int end, MoveBy by) {
  const int viewLength = edge_ == PanelEdge::top ? strip_.viewport()->width() : strip_.viewport()->height();
  // An end fades while tiles lie beyond it, which they do wherever the strip stops short of that end's
  // limit: the span keeps clear of it, or a selected tile would sit there darkened with its ring hidden.
  const int fade = int(std::ceil(viewLength * BarEdgeFade::kFadeLength));
  // Keys pressed in quick succession each go on from where the glide under way is heading.
  const int from = scroll_.isRunning() ? scroll_.target() : bar()->value();
  int to = from;
  if (start < to + fade)
    to = start - fade;
  else if (end > to + viewLength - fade)
    to = end - viewLength + fade;
  to = std::clamp(to, bar()->minimum(), bar()->maximum());
  // A place already in view, or on its way there, needs no move, and a click on it is no scroll.
  if (by == MoveBy::user && to == from) return;
  // The program's own move keeps following as it was; the user's leaves it to where the strip ends up.
  followsPastOwnMove_ = by == MoveBy::program && isFollowing();
  // A reveal wins over a follow of new tiles still on its way; it glides as that follow does.
  followingEnd_ = false;
  ++movesElsewhere_;
  glide(to, kRevealMs);
}

void StripScroll::keepFollowing() {
  if (sender() != bar()) return;
  // The end moved (the bar's frame settling, the strip growing or shrinking), not the user: a strip that
  // rested at its end, or was on its way there, still follows new tiles though it now stops short of it.
  if (!edges_.end || followingEnd_) followsPastOwnMove_ = true;
}

void StripScroll::userScrolled() {
  scroll_.stop();
  followingEnd_ = false;
  followsPastOwnMove_ = false;
  ++movesElsewhere_;
}

void StripScroll::glide(int to, int milliseconds) {
  scroll_.stop();
  const int duration = int(milliseconds * animationScale_);
  if (duration <= 0 || !strip_.isVisible()) {
    bar()->setValue(to);
    return;
  }
  scroll_.start(bar()->value(), to, std::chrono::milliseconds(duration));
}

}  // namespace pm
