#pragma once

#include <QImage>
#include <QString>

namespace pm {

// The picture of a bucket item: a rendering of its content, or the file's icon when none could be made.
// The image carries the device pixel ratio it was made for.
struct LoadedThumbnail {
  QImage image;
  bool isIcon = false;
  // The icon theme an icon was drawn from.
  QString iconTheme;
};

}  // namespace pm
