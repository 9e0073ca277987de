#pragma once

#include <QObject>
#include <QRect>

#include <optional>

class QWidget;

namespace pm {

// Maps a translucent top-level window on X11 as a single pixel and gives it its frame once the window
// system has mapped it. A compositing manager may take the window for an opaque one until it is mapped
// (xcompmgr's state of a new window is unset until then, and window managers size their frames before
// they map them), and keeps the shadow it drew for it then until the window's size changes: the panel's
// whole frame showed as a dark box around the bar. A shadow made for a single pixel shows nothing, and the
// change to the full frame after the map drops it. Elsewhere, and without X11, nothing changes.
class GrowAfterMap final : public QObject {
  Q_OBJECT

 public:
  // `window` must outlive this; call from its show event, before Qt maps it.
  explicit GrowAfterMap(QWidget& window);

  // Shrinks the window to one pixel in the middle of its frame, to grow back once it is mapped.
  void shrinkBeforeMap();
  // Gives a shrunk window its frame now (it is hidden before it was mapped, say).
  void grow();
  // Whether the window waits to be mapped before it takes its frame.
  bool isShrunk() const { return frame_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:

  QWidget& window_;
  // The frame the window takes once mapped, while it waits.
  std::optional<QRect> frame_;
};

}  // namespace pm
