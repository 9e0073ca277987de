#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "core/PanelEdge.h"

namespace pm {

// The side of its anchor a popover opens on: the side that faces into the screen from the panel's edge.
enum class PopoverSide { trailing, bottom, leading };

PopoverSide popoverSide(PanelEdge edge);

// The popover window's frame (global, top-left origin) for a bubble of `content` size whose arrow, `arrow`
// long, reaches from the bubble to the side of `anchor` that faces it; the arrow included, centred on the
// anchor along the other axis.
QRect popoverFrame(const QRect& anchor, const QSize& content, PopoverSide side, int arrow);

// How long the arrow must be for its tip to touch `anchor` while the bubble stays off `keepClear`, which
// holds the anchor (what the anchor lies on); never shorter than the usual arrow.
int popoverArrowLength(const QRect& anchor, const QRect& keepClear, PopoverSide side);

// A small window that holds a popover's content in a bubble whose arrow points at the anchor. It closes
// when the user clicks elsewhere or presses Escape, and is deleted when it closes. A press elsewhere only
// closes it, unless it lands on the anchor button, which it then presses too.
class PopoverWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kArrowLength = 9;

  PopoverWindow(QWidget* content, PanelEdge edge, QWidget* parent = nullptr);

  QWidget& content() const { return *content_; }
  PopoverSide side() const { return side_; }
  // Places the window beside `anchor` (global coordinates), the bubble off `keepClear` (nothing when
  // empty), and shows it.
  void showBeside(const QRect& anchor, const QRect& keepClear = {});
  // The length of the arrow, from the bubble to its tip.
  int arrowLength() const { return arrow_; }
  // The button a press means the same for with the popover open as without: the popover's text points
  // the user at it. None by default: a press on a button that opened the popover only closes it.
  void setAnchorButton(QAbstractButton* button) { anchorButton_ = button; }

 Q_SIGNALS:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Room beside the bubble, on the anchor's side, for the arrow.
  void setArrowMargin();

  QWidget* content_;
  PopoverSide side_;
  QRect anchor_;
  int arrow_ = kArrowLength;
  QPointer<QAbstractButton> anchorButton_;
};

}  // namespace pm
