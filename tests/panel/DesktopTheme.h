#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <cstdlib>

#include "DesktopOnX11.h"
#include "support/XSettingsManager.h"

namespace pm::test {

// The desktop's theme as its settings manager publishes it (XSETTINGS, as GNOME's or Xfce's does), and the
// composed screen the tests judge it on and point at.
enum class Theme { dark, light };

inline const char* themeName(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

inline XSettingsManager& desktopSettings() {
  static XSettingsManager manager;
  return manager;
}

inline void useTheme(Theme theme) {
  desktopSettings().set("Net/ThemeName", theme == Theme::dark ? "Adwaita-dark" : "Adwaita");
}

inline QImage grabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool near(QRgb pixel, const QColor& colour, int tolerance = 16) {
  return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
         std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

inline void movePointer(QPoint to) {
  runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

// The share of `area`'s pixels that differ between two views.
inline double changedShare(const QImage& before, const QImage& after, const QRect& area) {
  int changed = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!before.rect().contains(x, y)) continue;
      ++all;
      if (!near(before.pixel(x, y), QColor(after.pixel(x, y)), 24)) ++changed;
    }
  }
  return all ? double(changed) / all : 0.0;
}

}  // namespace pm::test
