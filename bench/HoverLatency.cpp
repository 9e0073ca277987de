#include "HoverLatency.h"

#include <QColor>
#include <QImage>
#include <QThread>

#include <algorithm>

#include "BarOnScreen.h"
#include "XScreen.h"

namespace pm::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Whether `now` shows letters that `before` had not: the label is a dark capsule with light letters, and
// only the letters stand out from whatever lay there before.
bool showsLetters(const QImage& before, const QImage& now) {
  if (before.isNull() || now.isNull() || before.size() != now.size()) return false;
  int lit = 0;
  for (int y = 0; y < now.height(); ++y) {
    for (int x = 0; x < now.width(); ++x) {
      if (QColor(now.pixel(x, y)).lightness() - QColor(before.pixel(x, y)).lightness() > 80) ++lit;
    }
  }
  return lit >= 12;
}

// Polls `done` every millisecond until it holds or `bound` has passed; whether it held. A millisecond's
// sleep keeps the benchmark off the cores the agent needs, at a millisecond of resolution.
template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QThread::usleep(1000);
  }
  return true;
}

}  // namespace

double HoverLatencies::worst() const {
  return milliseconds.isEmpty() ? 0.0 : *std::max_element(milliseconds.begin(), milliseconds.end());
}

double HoverLatencies::median() const {
  if (milliseconds.isEmpty()) return 0.0;
  QList<double> sorted = milliseconds;
  std::sort(sorted.begin(), sorted.end());
  const qsizetype middle = sorted.size() / 2;
  return sorted.size() % 2 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2.0;
}

HoverLatencies measureHoverLatency(const XScreen& screen, const BarOnScreen& bar, int tries,
                                   std::chrono::milliseconds bound) {
  using namespace std::chrono_literals;
  const QPoint rest(screen.size().width() / 2, screen.size().height() / 2);
  HoverLatencies result;
  for (int attempt = 0; attempt < tries; ++attempt) {
    QList<QRect> tiles;
    if (!pollUntil([&] { return !(tiles = bar.wholeTiles()).isEmpty(); }, 10s)) {
      ++result.unseen;
      continue;
    }
    const QRect tile = tiles.at(attempt % tiles.size());
    const QRect area = BarOnScreen::labelArea(tile);
    const QImage before = screen.grab(area);
    const QPoint target = tile.center();
    XScreen::movePointer(target);
    // Timed from the server's having the pointer there: the time xdotool takes to start is not the agent's.
    Clock::time_point moved;
    const bool arrived = pollUntil([&] { return screen.pointer() == target; }, 5s);
    moved = Clock::now();
    const bool shown = arrived && pollUntil([&] { return showsLetters(before, screen.grab(area)); }, bound);
    if (shown)
      result.milliseconds.append(std::chrono::duration<double, std::milli>(Clock::now() - moved).count());
    else
      ++result.unseen;
    XScreen::movePointer(rest);
    pollUntil([&] { return screen.pointer() == rest && !showsLetters(before, screen.grab(area)); }, 5s);
    QThread::msleep(unsigned(80 + 45 * (attempt % 7)));
  }
  return result;
}

}  // namespace pm::bench
