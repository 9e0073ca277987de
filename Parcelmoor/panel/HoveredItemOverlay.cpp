#include "panel/HoveredItemOverlay.h"

#include "panel/HoveredItemLabel.h"

namespace pm {

namespace {

constexpr double kInset = 106;
constexpr double kTopBoxWidth = 240;
// The gap between the label and the finish button it moved off.
constexpr double kClearance = 2;

}  // namespace

QRectF hoveredItemLabelFrame(const HoveredItem& item, PanelEdge edge, const QSizeF& overlay, const QSizeF& label,
                             const QRectF& keepClear) {
  const double height = HoveredItemLabel::kHeight;
  QRectF frame;
  switch (edge) {
    case PanelEdge::top: {
      const double box = item.midX - kTopBoxWidth / 2;
      frame = QRectF(box + (kTopBoxWidth - label.width()) / 2, kInset, label.width(), height);
      break;
    }
    case PanelEdge::right:
      frame = QRectF(overlay.width() - kInset - label.width(), item.midY - height / 2, label.width(), height);
      break;
    case PanelEdge::left:
      frame = QRectF(kInset, item.midY - height / 2, label.width(), height);
      break;
  }
  if (keepClear.isEmpty() || !frame.intersects(keepClear)) return frame;
  // Off the button along the bar, away from the corner it stands on: a tile scrolled up under the fade
  // keeps its label just below the button, still beside the tile's visible part.
  if (edge != PanelEdge::top) {
    frame.moveTop(keepClear.bottom() + kClearance);
  } else if (keepClear.center().x() >= frame.center().x()) {
    frame.moveRight(keepClear.left() - kClearance);
  } else {
    frame.moveLeft(keepClear.right() + kClearance);
  }
  return frame;
}

HoveredItemOverlay::HoveredItemOverlay(QWidget* parent) : QWidget(parent), label_(new HoveredItemLabel(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  label_->hide();
}

void HoveredItemOverlay::setHoveredItem(const std::optional<HoveredItem>& item, PanelEdge edge) {
  item_ = item;
  edge_ = edge;
  place();
}

void HoveredItemOverlay::setKeepClear(const QRectF& area) {
  if (area == keepClear_) return;
  keepClear_ = area;
  place();
}

void HoveredItemOverlay::resizeEvent(QResizeEvent*) { place(); }

void HoveredItemOverlay::place() {
  if (!item_) {
    label_->hide();
    return;
  }
  label_->setItem(*item_);
  const QSize size = label_->sizeHint();
  label_->setGeometry(
      hoveredItemLabelFrame(*item_, edge_, QSizeF(this->size()), QSizeF(size), keepClear_).toRect());
  label_->show();
  label_->raise();
}

}  // namespace pm
