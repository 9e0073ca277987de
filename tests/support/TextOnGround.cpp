/*
 * Counts each pixel colour and takes the commonest as ground. Starting from the ground itself, it
 * takes the colour with the highest contrast ratio to the ground as ink, so a one-colour picture
 * gives ink equal to ground.
 */
#include "TextOnGround.h"

#include <QHash>
#include <QImage>

#include "platform/ReadableColour.h"

namespace pm::test {

TextOnGround textOnGround(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  TextOnGround shown;
  int most = 0;
  for (auto it = counts.keyValueBegin(); it != counts.keyValueEnd(); ++it) {
    if (it->second > most) {
      most = it->second;
      shown.ground = QColor::fromRgb(it->first);
    }
  }
  shown.ink = shown.ground;
  for (auto it = counts.keyValueBegin(); it != counts.keyValueEnd(); ++it) {
    const QColor pixel = QColor::fromRgb(it->first);
    if (contrastRatio(pixel, shown.ground) > contrastRatio(shown.ink, shown.ground)) shown.ink = pixel;
  }
  return shown;
}

}  // namespace pm::test
