#pragma once

#include <QColor>

class QImage;

namespace pm::test {

// A text as a picture of it shows it: the ground it stands on (the picture's commonest pixel) and its
// ink (the pixel that stands out most from that ground, the text's own colour rather than a smoothed
// edge), for measuring what a reader sees rather than what a palette says.
struct TextOnGround {
  QColor ground;
  QColor ink;
};

TextOnGround textOnGround(const QImage& image);

}  // namespace pm::test
