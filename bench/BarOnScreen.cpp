#include "BarOnScreen.h"

#include <QColor>
#include <QImage>

#include "XScreen.h"

namespace pm::bench {

namespace {

// In points from the screen's left edge, which are pixels at the benchmark's scale of 1: the bar's tiles
// lie 18 + 10 in, 60 wide; a hovered tile's label begins 106 in and is 26 high.
constexpr int kTileLeft = 28;
constexpr int kTileSide = 60;
constexpr int kLabelLeft = 106;
constexpr int kLabelHeight = 26;
// The column looked down for tiles: inside their squares, clear of the icons in their middles.
constexpr int kColumn = kTileLeft + 8;

}  // namespace

std::optional<QRect> BarOnScreen::panel() const {
  const std::optional<QRect> window = screen_.windowOf(agentPid_);
  // The panel's window reaches past the screen's left edge by its shadow's margin.
  if (!window || window->left() > 0) return std::nullopt;
  return window;
}

QList<QRect> BarOnScreen::wholeTiles() const {
  const std::optional<QRect> window = panel();
  if (!window) return {};
  const QImage column = screen_.grab(QRect(kColumn, window->top(), 1, window->height()));
  QList<QRect> tiles;
  int runStart = -1;
  for (int y = 0; y <= column.height(); ++y) {
    // A tile's square is light; the bar around it and the gaps between tiles are dark.
    const bool light = y < column.height() && QColor(column.pixel(0, y)).lightness() > 100;
    if (light && runStart < 0) runStart = y;
    if (light || runStart < 0) continue;
    // Rounded corners shorten the run a little; a tile shrunk at the strip's end shortens it more.
    const int length = y - runStart;
    if (length >= kTileSide - 5 && length <= kTileSide + 1)
      tiles.append(
          QRect(kTileLeft, window->top() + runStart + length / 2 - kTileSide / 2, kTileSide, kTileSide));
    runStart = -1;
  }
  return tiles;
}

QRect BarOnScreen::labelArea(const QRect& tile) {
  return QRect(kLabelLeft, tile.center().y() - kLabelHeight / 2, 80, kLabelHeight);
}

}  // namespace pm::bench
