/*
 * Applies the desktop's font, icon theme and input timings to the running Qt application.
 * DesktopLook records what Qt had when it was made. On each change signal from its settings
 * manager or GTK settings file, it reads every value afresh and falls back to those recorded
 * values where no source gives one. followDesktopLook makes a single instance, owned by the
 * application object.
 */
#include "platform/DesktopLook.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QStyleHints>

#include <optional>

#include "platform/DesktopSettingsSources.h"
#include "platform/GtkSettingsFile.h"
#include "platform/PangoFontDescription.h"
#include "platform/XSettings.h"

namespace pm {

// The start values are taken before update() first runs, so they hold Qt's own settings and serve
// as the fallbacks whenever a setting goes.
DesktopLook::DesktopLook(XSettings* xsettings, GtkSettingsFile* gtkSettings, QObject* parent)
    : QObject(parent),
      xsettings_(xsettings),
      gtkSettings_(gtkSettings),
      startFont_(QGuiApplication::font()),
      startIconTheme_(QIcon::themeName()),
      startDoubleClickInterval_(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
      startCursorFlashTime_(QGuiApplication::styleHints()->cursorFlashTime()),
      startDragDistance_(QGuiApplication::styleHints()->startDragDistance()) {
  if (xsettings_) connect(xsettings_, &XSettings::changed, this, &DesktopLook::update);
  if (gtkSettings_) connect(gtkSettings_, &GtkSettingsFile::changed, this, &DesktopLook::update);
  update();
}

void DesktopLook::update() {
  const GtkThemeSettings file = gtkSettings_ ? gtkSettings_->settings() : GtkThemeSettings();
  const auto text = [this](const char* name) -> std::optional<QString> {
    const std::optional<QByteArray> value = xsettings_ ? xsettings_->text(name) : std::nullopt;
    if (!value || value->isEmpty()) return std::nullopt;
    return QString::fromUtf8(*value);
  };
  // A time or a distance of none, or one that is no length at all, leaves Qt's.
  const auto positive = [this](const char* name, int otherwise) {
    const std::optional<qint32> value = xsettings_ ? xsettings_->integer(name) : std::nullopt;
    return value && *value > 0 ? int(*value) : otherwise;
  };

  // The manager's font name wins over the file's, and an empty manager value counts as none. A
  // name that does not parse keeps startFont_.
  const std::optional<QString> fontName = text("Gtk/FontName") ? text("Gtk/FontName") : file.fontName;
  const QFont font = (fontName ? fontFromPangoDescription(*fontName, startFont_) : std::nullopt)
                         .value_or(startFont_);
  if (font != QGuiApplication::font()) QGuiApplication::setFont(font);

  std::optional<QString> iconTheme = text("Net/IconThemeName");
  // An empty icon theme in the file is skipped; with neither source, the start theme comes back.
  if (!iconTheme && file.iconThemeName && !file.iconThemeName->isEmpty()) iconTheme = file.iconThemeName;
  if (iconTheme.value_or(startIconTheme_) != QIcon::themeName())
    QIcon::setThemeName(iconTheme.value_or(startIconTheme_));

  QStyleHints* hints = QGuiApplication::styleHints();
  hints->setMouseDoubleClickInterval(positive("Net/DoubleClickTime", startDoubleClickInterval_));
  // GTK's blink time is a whole on-and-off cycle, as Qt's flash time is; no blinking is Qt's flash time 0.
  const std::optional<qint32> blinks = xsettings_ ? xsettings_->integer("Net/CursorBlink") : std::nullopt;
  // A CursorBlink of 0 turns blinking off. Any other or missing value takes the blink time: 1200
  // gives 1200, while 0 or a negative value keeps the start flash time.
  hints->setCursorFlashTime(blinks == 0 ? 0 : positive("Net/CursorBlinkTime", startCursorFlashTime_));
  hints->setStartDragDistance(positive("Net/DndDragThreshold", startDragDistance_));
}

void followDesktopLook() {
  static QPointer<DesktopLook> look;
  // A live look, or no application yet, leaves things as they are.
  if (look || !qGuiApp) return;
  look = new DesktopLook(desktopXSettings(), desktopGtkSettingsFile(), qGuiApp);
}

}  // namespace pm
