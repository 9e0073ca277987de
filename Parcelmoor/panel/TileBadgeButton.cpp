/*
 * Draws a tile's badge as a vector symbol. warningTriangle or crossedOctagon builds a path sized
 * from a fixed box centred in the button, and paintEvent lays a cached soft shadow under that
 * path, then strokes it in orange or red. The shadow image is remade only when there is none yet,
 * the kind has changed or the device pixel ratio differs. setKind repaints only on a real change.
 */
#include "panel/TileBadgeButton.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

#include "panel/SoftShadow.h"

namespace pm {

namespace {

constexpr qreal kSymbolSize = 25.2;
constexpr qreal kStroke = 2.4;  // a semibold outline at this size

QPainterPath warningTriangle(const QRectF& box) {
  QPainterPath path;
  // The triangle is 0.88 as tall as it is wide: 22.176 for the 25.2 box, centred on the box's
  // middle.
  const qreal height = box.width() * 0.88;
  const qreal top = box.center().y() - height / 2;
  path.moveTo(box.center().x(), top);
  path.lineTo(box.right(), top + height);
  path.lineTo(box.left(), top + height);
  path.closeSubpath();
  // The exclamation mark: a bar and a dot.
  const qreal x = box.center().x();
  // The bar runs from 38% to 58% of the height, and the dot sits at 82% with radius 0.6 × 2.4 =
  // 1.44.
  path.moveTo(x, top + height * 0.38);
  path.lineTo(x, top + height * 0.58);
  path.addEllipse(QPointF(x, top + height * 0.82), kStroke * 0.6, kStroke * 0.6);
  return path;
}

QPainterPath crossedOctagon(const QRectF& box) {
  QPainterPath path;
  const QPointF centre = box.center();
  // Dividing the half-width by cos(π/8) gives the radius at which the edge midpoints touch the box
  // (12.6 / 0.924 ≈ 13.64), and the 0.92 below pulls the corners inward. Starting at π/8 keeps
  // edges flat at top, bottom and sides.
  const qreal radius = box.width() / 2 / std::cos(std::numbers::pi / 8);
  for (int corner = 0; corner < 8; ++corner) {
    const qreal angle = std::numbers::pi / 8 + corner * std::numbers::pi / 4;
    const QPointF point(centre.x() + radius * std::cos(angle) * 0.92, centre.y() + radius * std::sin(angle) * 0.92);
    corner == 0 ? path.moveTo(point) : path.lineTo(point);
  }
  path.closeSubpath();
  // Each arm of the cross reaches 0.18 × 25.2 ≈ 4.5 from the centre along both diagonals.
  const qreal arm = box.width() * 0.18;
  path.moveTo(centre + QPointF(-arm, -arm));
  path.lineTo(centre + QPointF(arm, arm));
  path.moveTo(centre + QPointF(arm, -arm));
  path.lineTo(centre + QPointF(-arm, arm));
  return path;
}

}  // namespace

TileBadgeButton::TileBadgeButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  resize(sizeHint());
}

void TileBadgeButton::setKind(TileBadge kind) {
  if (kind == kind_) return;
  kind_ = kind;
  setAccessibleName(kind == TileBadge::sensitive ? tr("Sensitive file") : tr("Upload failed"));
  update();
}

QRectF TileBadgeButton::symbolRect() const {
  QRectF box(0, 0, kSymbolSize, kSymbolSize);
  box.moveCenter(QRectF(rect()).center());
  return box;
}

void TileBadgeButton::paintEvent(QPaintEvent*) {
  // With no badge nothing is painted, though the button keeps its size.
  if (kind_ == TileBadge::none) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = symbolRect();
  const bool sensitive = kind_ == TileBadge::sensitive;
  const QPainterPath symbol = sensitive ? warningTriangle(box) : crossedOctagon(box);
  const qreal ratio = devicePixelRatioF();
  // Remaking the shadow is costly, so it is redone only when the kind or the pixel ratio no longer
  // matches the cached image.
  if (shadow_.isNull() || shadowKind_ != kind_ || shadow_.devicePixelRatio() != ratio) {
    shadow_ = softShadow(symbol, size(), 3, QColor::fromRgbF(0, 0, 0, 0.5f), kStroke, ratio);
    shadowKind_ = kind_;
  }
  painter.drawImage(0, 0, shadow_);
  const QColor colour = sensitive ? QColor(0xff, 0x95, 0x00) : QColor(0xff, 0x3b, 0x30);
  painter.setPen(QPen(colour, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(symbol);
}

}  // namespace pm
