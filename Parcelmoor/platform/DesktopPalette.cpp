#include "DesktopPalette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace pm {

namespace {

// Qt tells every window of the application of a theme change, shown or not: a window that is never shown
// hears of each one, also while the program has no other window (the agent between two buckets).
class PaletteFollower final : public QWindow {
 public:
  explicit PaletteFollower(std::function<QPalette()> styles) : styles_(std::move(styles)) {
    setObjectName(QStringLiteral("desktopPaletteFollower"));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ThemeChange && !pending_) {
      pending_ = true;
      // Once Qt has finished its own handling of the change, which rebuilds the application palette from
      // the one the platform theme made at start-up.
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        const QPalette current = styles_();
        if (current != QGuiApplication::palette()) QGuiApplication::setPalette(current);
      });
    }
    return QWindow::event(event);
  }

 private:
  std::function<QPalette()> styles_;
  bool pending_ = false;
};

}  // namespace

void followDesktopPalette(std::function<QPalette()> styles) {
  static QPointer<PaletteFollower> follower;
  if (follower || !qGuiApp) return;
  // A theme whose palette is its own (a desktop's colour scheme) keeps it, and Qt follows it as it is.
  if (QGuiApplication::palette() != styles()) return;
  follower = new PaletteFollower(std::move(styles));
  QObject::connect(qGuiApp, &QObject::destroyed, follower, [] { delete follower; });
}

void chooseDesktopTheme() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME")) return;
  // GTK ends the program where it finds no display to open: off screen, the theme follows nothing anyway.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool x11 = qEnvironmentVariableIsSet("DISPLAY");
  const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  const bool onDesktop = platform.isEmpty() ? x11 || wayland
                                            : (platform.startsWith("xcb") && x11) ||
                                                  (platform.startsWith("wayland") && wayland);
  if (!onDesktop) return;
  // Desktops whose own Qt theme follows their settings.
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toUpper();
  for (const char* own : {"KDE", "LXQT"}) {
    if (desktop.contains(own)) return;
  }
  qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
}

}  // namespace pm
