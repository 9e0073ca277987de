/*
 * Computes the relative luminance of sRGB colours and the contrast ratio between two of them,
 * flattens a translucent colour onto what lies under it, and shifts a colour's lightness until it
 * reaches a contrast target. readableOn first makes the background opaque over white and draws the
 * hue over it. Only when that falls short does it step lightness away from the background, ending
 * at pure black or white.
 */
#include "ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace pm {

namespace {

// Undoes the sRGB gamma curve, which is a straight line below 0.04045. Example: 0.5 gives ((0.5 +
// 0.055) / 1.055)^2.4, about 0.214.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double relativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double first = relativeLuminance(a);
  const double second = relativeLuminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor composited(const QColor& colour, const QColor& background) {
  const QColor top = colour.toRgb();
  const QColor bottom = background.toRgb();
  const double alpha = top.alphaF();
  // Alpha 1 keeps the top colour and alpha 0 the bottom one. Example: 1.0 at alpha 0.5 over 0.0
  // gives 0.5. The result is opaque.
  auto mix = [alpha](double over, double under) { return over * alpha + under * (1.0 - alpha); };
  return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                          float(mix(top.blueF(), bottom.blueF())));
}

QColor readableOn(const QColor& hue, const QColor& background, double ratio) {
  const QColor opaqueBackground = composited(background, Qt::white);
  QColor candidate = composited(hue, opaqueBackground);
  // The composited candidate is returned, not `hue`, so a translucent hue comes back opaque.
  if (contrastRatio(candidate, opaqueBackground) >= ratio) return candidate;
  // Away from the background's side: a light background asks for a darker text, a dark one for a lighter.
  const bool darken = contrastRatio(Qt::black, opaqueBackground) >= contrastRatio(Qt::white, opaqueBackground);
  float h = 0, s = 0, l = 0, a = 0;
  candidate.getHslF(&h, &s, &l, &a);
  constexpr float kStep = 0.005f;
  // Each step moves lightness by 0.005, so the loop ends within about 200 steps.
  while (contrastRatio(candidate, opaqueBackground) < ratio) {
    l = darken ? l - kStep : l + kStep;
    if (l <= 0.0f || l >= 1.0f) return darken ? QColor(Qt::black) : QColor(Qt::white);
    candidate = QColor::fromHslF(h, s, l).toRgb();
  }
  return candidate;
}

}  // namespace pm
