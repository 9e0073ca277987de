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
// change to the full frame after the map drops it.
// While it grows, the window asks the compositing manager to show none of it until it has drawn at its
// full size: until then a reparenting window manager's own ground may stand where the window has not drawn
// (openbox's frame keeps a window of the theme's client colour, white by default, under the client, and a
// composed screen showed it in the panel's whole frame for a frame or two).
// Elsewhere, and without X11, nothing changes.
class GrowAfterMap final : public QObject {
  Q_OBJECT

 public:
  // `window` must outlive this; call from its show event, before Qt maps it.
  explicit GrowAfterMap(QWidget& window);

  // Shrinks the window to one pixel in the middle of its frame, to grow back once it is mapped.
  void shrinkBeforeMap();
  // Gives a shrunk window its frame now and lets it be seen as it is (it is hidden before it was mapped or
  // had drawn, say).
  void grow();
  // Whether the window waits to be mapped before it takes its frame.
  bool isShrunk() const { return frame_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void growMapped();
  void takeFrame();
  // Sets or clears the window's requested opacity (0 shows nothing; none asked shows it as drawn).
  void setUnseen(bool unseen);

  QWidget& window_;
  // The frame the window takes once mapped, while it waits.
  std::optional<QRect> frame_;
  bool unseen_ = false;
};

}  // namespace pm
