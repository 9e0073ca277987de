/*
 * Paints the X test desktop's root window with a generated wallpaper and, when asked, publishes an
 * Xft.dpi resource, so windows under test are composed over a known background at a chosen
 * density. The constructor connects to the display, takes its first screen, draws the wallpaper,
 * sets the DPI, then flushes so the server has both before any window appears; the destructor only
 * disconnects.
 */
#include "DesktopGround.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/XAtom.h"

namespace pm::settings::test {

namespace {

// A wallpaper with colours no window has: a diagonal sweep from teal to plum with a few soft bands, so a
// window's edges and corners stand out against it, light or dark.
QImage wallpaper(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sweep(0, 0, width, height);
  sweep.setColorAt(0.0, QColor(22, 110, 120));
  sweep.setColorAt(0.55, QColor(70, 80, 140));
  sweep.setColorAt(1.0, QColor(130, 60, 110));
  painter.fillRect(image.rect(), sweep);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int band = 0; band < 6; ++band) {
    // Band alpha rises from 14 to 34, so later, smaller ellipses are a little brighter.
    painter.setBrush(QColor(255, 255, 255, 14 + 4 * band));
    // For 1920x1080, band 0 gets size 960 (radii 480 by 320) and band 5 gets 137.
    const int size = std::max(width, height) / (2 + band);
    painter.drawEllipse(QPoint(width * (band + 1) / 7, height * (6 - band) / 7), size / 2, size / 3);
  }
  return image;
}

}  // namespace

// A null display name makes xcb use the DISPLAY environment variable.
DesktopGround::DesktopGround(int dpi) : connection_(xcb_connect(nullptr, nullptr)) {
  if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display for the desktop");
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  putWallpaper();
  if (dpi > 0) putDpi(dpi);
  xcb_flush(connection_);
}

DesktopGround::~DesktopGround() {
  xcb_disconnect(connection_);
}

void DesktopGround::putWallpaper() {
  // Only a 24-bit root is painted; other depths keep the server's background.
  if (screen_->root_depth != 24) return;
  const QImage picture = wallpaper(screen_->width_in_pixels, screen_->height_in_pixels);
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root, screen_->width_in_pixels,
                    screen_->height_in_pixels);
  const xcb_gcontext_t context = xcb_generate_id(connection_);
  xcb_create_gc(connection_, context, pixmap, 0, nullptr);
  // In bands that fit one request each.
  const int rows =
      std::max(1, int(xcb_get_maximum_request_length(connection_) * 4 - 64) / int(picture.bytesPerLine()));
  // Request length is counted in 4-byte units, less 64 bytes for the header: at 65535 units and
  // 7680 bytes per row (1920 wide), each put carries 34 rows.
  for (int top = 0; top < picture.height(); top += rows) {
    // The last band takes what is left, e.g. 26 of 1080 rows.
    const int height = std::min(rows, picture.height() - top);
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, uint16_t(picture.width()),
                  uint16_t(height), 0, int16_t(top), 0, screen_->root_depth,
                  uint32_t(height * picture.bytesPerLine()), picture.constScanLine(top));
  }
  // The pixmap is not freed here: it stays the root's background and is named in the properties
  // below.
  xcb_free_gc(connection_, context);
  const uint32_t background = pixmap;
  xcb_change_window_attributes(connection_, screen_->root, XCB_CW_BACK_PIXMAP, &background);
  // Zero width and height clear the whole root, so it repaints with the new pixmap.
  xcb_clear_area(connection_, 0, screen_->root, 0, 0, 0, 0);
  // Where compositing managers and desktop programs look for the wallpaper's picture.
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root, pm::test::xAtom(connection_, name),
                        XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  }
}

void DesktopGround::putDpi(int dpi) {
  const QByteArray resources = "Xft.dpi:\t" + QByteArray::number(dpi) + "\n";
  // Replace mode overwrites the whole RESOURCE_MANAGER property, leaving Xft.dpi as its only
  // resource.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root, XCB_ATOM_RESOURCE_MANAGER,
                      XCB_ATOM_STRING, 8, uint32_t(resources.size()), resources.constData());
}

}  // namespace pm::settings::test
