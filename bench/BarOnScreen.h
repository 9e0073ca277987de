#pragma once

#include <QList>
#include <QRect>

#include <optional>

namespace pm::bench {

class XScreen;

// The agent's bucket bar as the screen shows it, at the left edge where a new agent puts it, found from the
// agent's window and its pixels alone: the tiles in full view and where a hovered tile's label appears.
// The benchmark's files are not pictures, so each tile shows an icon on a light square.
class BarOnScreen final {
 public:
  // `screen` must outlive the bar.
  BarOnScreen(const XScreen& screen, qint64 agentPid) : screen_(screen), agentPid_(agentPid) {}

  // The agent's panel window, in the screen's pixels; none while it is not shown.
  std::optional<QRect> panel() const;
  // The tiles drawn at full size along the bar, top to bottom; none while the bar is hidden or its tiles
  // have no pictures yet.
  QList<QRect> wholeTiles() const;
  // Where the label of a hovered `tile` shows its first letters.
  static QRect labelArea(const QRect& tile);

 private:
  const XScreen& screen_;
  qint64 agentPid_;
};

}  // namespace pm::bench
