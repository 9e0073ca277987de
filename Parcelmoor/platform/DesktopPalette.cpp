#include "DesktopPalette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "platform/ColorSchemePortal.h"
#include "platform/DesktopColorScheme.h"
#include "platform/DesktopSettingsSources.h"
#include "platform/ReadableColour.h"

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

namespace {

// Desktops whose own Qt theme follows their settings, named as Qt finds the desktop's name: a session
// without XDG_CURRENT_DESKTOP names KDE by its older variables.
bool hasOwnQtTheme() {
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toUpper();
  if (desktop.isEmpty())
    return !qEnvironmentVariableIsEmpty("KDE_FULL_SESSION") ||
           (qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID") &&
            qgetenv("DESKTOP_SESSION").split('/').last() == "kde");
  for (const char* own : {"KDE", "LXQT"}) {
    if (desktop.contains(own)) return true;
  }
  return false;
}

// The theme named on the command line, which Qt prefers to the variable's: the value after the last
// "-platformtheme" or "--platformtheme" ("-platformtheme=gtk3" is no option to Qt).
QByteArray themeOnCommandLine(const std::vector<char*>& arguments) {
  QByteArray theme;
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    const QByteArray argument(arguments[i]);
    if (argument == "-platformtheme" || argument == "--platformtheme") theme = arguments[++i];
  }
  return theme;
}

// Whether the user chose a theme: in the variable (an empty one is none, as in Qt) or on the command line.
bool userChoseTheme(const std::vector<char*>& arguments) {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME") || !themeOnCommandLine(arguments).isEmpty();
}

// Names `theme` to Qt as the last option of the command line, where the user's choice would stand before
// it. The choice goes by argument and not by the environment: the programs started from ours (the
// settings program, the browser a link opens, the desktop's notification settings) inherit the
// environment, and would take the variable for the user's choice.
void chooseThemeByArgument(std::vector<char*>& arguments, char* theme) {
  static char option[] = "-platformtheme";
  arguments.push_back(option);
  arguments.push_back(theme);
}

// Whether Qt will draw on an X or Wayland display. QT_QPA_PLATFORM may list platforms to try in turn
// ("wayland;xcb", a common setting for every session): Qt takes the first whose display it reaches.
bool onDesktopDisplay() {
  const bool x11 = qEnvironmentVariableIsSet("DISPLAY");
  const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  if (platforms.isEmpty()) return x11 || wayland;
  for (const QByteArray& platform : platforms.split(';')) {
    if (platform.isEmpty()) continue;
    if (platform.startsWith("xcb")) {
      if (x11) return true;
    } else if (platform.startsWith("wayland")) {
      if (wayland) return true;
    } else {
      // Off screen, or a platform of its own (a framebuffer, VNC): Qt takes it and the theme follows nothing.
      return false;
    }
  }
  return false;
}

}  // namespace

bool chooseDesktopTheme(std::vector<char*>& arguments) {
  if (userChoseTheme(arguments)) return false;
  // GTK ends the program where it finds no display to open: off screen, the theme follows nothing anyway.
  if (!onDesktopDisplay() || hasOwnQtTheme()) return false;
  static char gtk3[] = "gtk3";
  chooseThemeByArgument(arguments, gtk3);
  return true;
}

bool chooseToolkitFreeTheme(std::vector<char*>& arguments) {
  // An empty choice is none: Qt then picks as it would unset. A choice on the command line (an autostart
  // entry's, say) comes before this option, which Qt would take instead, being the last.
  if (userChoseTheme(arguments) || hasOwnQtTheme()) return false;
  // Qt tries a theme plugin for the name given and then for the names it has for the desktop ("gtk3" on
  // GNOME, Xfce, MATE, Cinnamon and their kin) before any built-in theme, so the name alone would still
  // load GTK there. Not taking the desktop's settings from Qt leaves only the name given; the agent
  // follows the desktop's light or dark choice itself, and nothing in the environment changes.
  QGuiApplication::setDesktopSettingsAware(false);
  static char gnome[] = "gnome";
  chooseThemeByArgument(arguments, gnome);
  return true;
}

namespace {

// The dark palette's text, on its grounds and on the accent alike.
const QColor kDarkText(0xf0, 0xf0, 0xf0);

// The style's accent, its hue kept, dark enough for a selected row's text to read on it: the light
// palette's white and the dark one's near-white alike, so that either palette made from the other has the
// same accent.
void makeAccentReadable(QPalette& palette, const QPalette& from) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::Highlight,
                     readableOn(from.color(group, QPalette::Highlight), kDarkText));
}

}  // namespace

QPalette darkPalette(const QPalette& light) {
  QPalette dark = light;
  makeAccentReadable(dark, light);
  // The grey and the texts the style's palette takes from a dark desktop theme, and the shades the style
  // derives from its ground: the dark look the programs had under the GTK theme.
  const QColor window(0x32, 0x32, 0x32);
  const QColor& text = kDarkText;
  const QColor disabledText(0x82, 0x82, 0x82);
  const QColor mid = window.darker(130);
  const QColor shade = window.darker(150);
  const QColor base = window.darker(140);
  QColor placeholder = text;
  placeholder.setAlpha(128);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    dark.setColor(group, QPalette::Window, window);
    dark.setColor(group, QPalette::Button, window);
    dark.setColor(group, QPalette::Light, window.lighter(150));
    dark.setColor(group, QPalette::Midlight, mid.lighter(110));
    dark.setColor(group, QPalette::Mid, mid);
    dark.setColor(group, QPalette::Dark, shade);
    dark.setColor(group, QPalette::Shadow, disabled ? shade.darker(135).lighter(150) : shade.darker(135));
    dark.setColor(group, QPalette::Base, disabled ? window : base);
    dark.setColor(group, QPalette::AlternateBase, base.lighter(120));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      dark.setColor(group, role, disabled ? disabledText : text);
    dark.setColor(group, QPalette::HighlightedText, text);
    dark.setColor(group, QPalette::PlaceholderText, placeholder);
    // The light palette's links are drawn for a white ground: the accent, lightened to read on the grey
    // ground, which is lighter than the fields'.
    dark.setColor(group, QPalette::Link,
                  readableOn(dark.color(QPalette::Active, QPalette::Highlight), window));
  }
  return dark;
}

QPalette lightPalette(const QPalette& dark) {
  QPalette light = dark;
  makeAccentReadable(light, dark);
  // The style's own light palette, shaded from its ground as the style shades it.
  const QColor window(0xef, 0xef, 0xef);
  const QColor disabledText(0xbe, 0xbe, 0xbe);
  const QColor mid = window.darker(130);
  const QColor shade = window.darker(150);
  QColor placeholder(Qt::black);
  placeholder.setAlpha(128);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    light.setColor(group, QPalette::Window, window);
    light.setColor(group, QPalette::Button, window);
    light.setColor(group, QPalette::Light, Qt::white);
    light.setColor(group, QPalette::BrightText, Qt::white);
    light.setColor(group, QPalette::Midlight, mid.lighter(110));
    light.setColor(group, QPalette::Mid, mid);
    light.setColor(group, QPalette::Dark, disabled ? disabledText : shade);
    light.setColor(group, QPalette::Shadow, disabled ? shade.darker(135).lighter(150) : shade.darker(135));
    light.setColor(group, QPalette::Base, disabled ? window : QColor(Qt::white));
    light.setColor(group, QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      light.setColor(group, role, disabled ? disabledText : QColor(Qt::black));
    light.setColor(group, QPalette::HighlightedText, Qt::white);
    light.setColor(group, QPalette::PlaceholderText, placeholder);
    light.setColor(group, QPalette::Link, Qt::blue);
  }
  return light;
}

bool isDarkPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void followDesktopColorScheme(std::function<QPalette()> styles) {
  static QPointer<DesktopColorScheme> scheme;
  if (scheme || !qGuiApp) return;
  auto* portal = new ColorSchemePortal(QDBusConnection::sessionBus(), qGuiApp);
  scheme = new DesktopColorScheme(portal, desktopXSettings(), desktopGtkSettingsFile(), qGuiApp);
  // The same light and dark palettes in every program, whatever the style's palette is now: under GTK's
  // theme (the settings program's) it is GTK's theme's light or dark, which may not be the desktop's.
  const auto apply = [styles = std::move(styles)](bool dark) {
    const QPalette light = lightPalette(styles());
    const QPalette wanted = dark ? darkPalette(light) : light;
    if (wanted != QGuiApplication::palette()) QGuiApplication::setPalette(wanted);
  };
  apply(scheme->isDark());
  QObject::connect(scheme, &DesktopColorScheme::darkChanged, qGuiApp, apply);
}

}  // namespace pm
